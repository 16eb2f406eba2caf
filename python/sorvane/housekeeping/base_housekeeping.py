"""Housekeeping of a working folder, provided by a host."""

from sorvane._native.housekeeping.base_housekeeping import BaseHouseKeeping
