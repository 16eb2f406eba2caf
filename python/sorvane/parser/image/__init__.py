"""Image parsers: one MIME type for embedded images, and a filter for plain and too small images."""

from sorvane.parser.image.image_mime_normalization_parser import ImageMIMENormalizationParser
from sorvane.parser.image.image_plain_small_filter_parser import ImagePlainSmallFilterParser

__all__ = ["ImageMIMENormalizationParser", "ImagePlainSmallFilterParser"]
