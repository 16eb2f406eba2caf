"""Housekeeping of a working folder, provided by a host."""

from sorvane.housekeeping.base_housekeeping import BaseHouseKeeping

__all__ = ["BaseHouseKeeping"]
