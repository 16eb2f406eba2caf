"""Where the flat walk stops: text runs and leaf elements, turned into flat items."""

from sorvane._native.loader.html.flat.html_flat_base_handler import (
    CAIROSVG_AVAILABLE,
    setup_mingw_path_for_cairosvg,
)
