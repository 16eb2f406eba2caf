"""Where the flat walk stops: text runs and leaf elements, turned into flat items.

Loading the module prepares the process for the SVG renderer: the directory that
MINGW_BIN_PATH names (when it exists) goes in front of PATH, then the renderer is loaded.
"""

import logging

from sorvane._native.loader.html.flat.html_flat_base_handler import (
    TAG_HANDLERS,
    _create_text_dict,
    _handle_br,
    _handle_embed,
    _handle_iframe,
    _handle_img,
    _handle_input,
    _handle_media,
    _handle_source,
    _handle_svg,
    get_handler,
    handle_base_element,
    is_base_element,
    setup_mingw_path_for_cairosvg,
)

try:
    setup_mingw_path_for_cairosvg()
    from sorvane._native.loader.html.flat.html_flat_base_handler import svg2png

    CAIROSVG_AVAILABLE = True
except ImportError:
    svg2png = None
    CAIROSVG_AVAILABLE = False

logger = logging.getLogger(__name__)
