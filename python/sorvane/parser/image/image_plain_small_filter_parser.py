"""Image elements with a plain or too small picture left out.

The parser's debug lines go to the module's logger below.
"""

import logging

from sorvane._native.parser.image.image_plain_small_filter_parser import ImagePlainSmallFilterParser

logger = logging.getLogger(__name__)
