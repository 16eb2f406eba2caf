"""Image elements with a plain or too small picture left out."""

from sorvane._native.parser.image.image_plain_small_filter_parser import ImagePlainSmallFilterParser, logger
