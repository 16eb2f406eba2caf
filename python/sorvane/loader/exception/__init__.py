"""Errors of the loader framework."""

from sorvane.loader.exception.unsupported_file_extension_error import UnsupportedFileExtensionError
from sorvane.loader.exception.video_conversion_error import VideoConversionError

__all__ = ["UnsupportedFileExtensionError", "VideoConversionError"]
