"""Fails a file whose size in bytes exceeds a limit."""

from sorvane._native.validator.file_size_validator import FileSizeValidator

__all__ = ["FileSizeValidator"]
