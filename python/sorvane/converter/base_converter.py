"""A document converter that a host provides."""

from sorvane._native.converter.base_converter import BaseConverter
