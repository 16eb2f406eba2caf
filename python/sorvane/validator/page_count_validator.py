"""Fails a PDF whose number of pages exceeds a limit."""

from sorvane._native.validator.page_count_validator import PageCountValidator

__all__ = ["PageCountValidator"]
