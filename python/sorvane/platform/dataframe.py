"""The table of text cells the table chunker hands its YAML step, read as a data frame."""

from sorvane._native.platform.dataframe import DataFrame

__all__ = ["DataFrame"]
