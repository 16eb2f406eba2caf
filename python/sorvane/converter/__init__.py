"""A document converter that a host provides."""

from sorvane.converter.base_converter import BaseConverter

__all__ = ["BaseConverter"]
