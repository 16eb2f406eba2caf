"""The data generator contract."""

from sorvane._native.data_generator.base_data_generator import BaseDataGenerator

__all__ = ["BaseDataGenerator"]
