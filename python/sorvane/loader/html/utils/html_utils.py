"""Page helpers: the HTML test, the title element and relative-address resolution."""

from sorvane._native.loader.html.utils.html_utils import (
    extract_html_title_tag,
    is_html_content,
    resolve_relative_url,
)
