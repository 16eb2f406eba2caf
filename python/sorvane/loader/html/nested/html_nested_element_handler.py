"""Element and link nodes of the nested content tree (without their content)."""

from sorvane._native.loader.html.nested.html_nested_element_handler import (
    _handle_a,
    _handle_common,
    get_element,
    get_handler,
)
