"""Fails a text or delimited-text file that holds more characters than a limit."""

from sorvane._native.validator.character_count_validator import CharacterCountValidator
from sorvane.loader.csv.pandas_loader import CSV_VARIANTS

__all__ = ["CharacterCountValidator"]
