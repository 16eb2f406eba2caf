"""Embedded images brought to one target MIME type."""

from sorvane._native.parser.image.image_mime_normalization_parser import (
    SUPPORTED_TARGET_MIME_TYPES,
    ImageMIMENormalizationParser,
)
