"""The walk that builds the nested content tree, and the leaf nodes of its base elements."""

from sorvane._native.loader.html.nested.html_nested_base_handler import (
    _handle_br,
    _handle_embed,
    _handle_iframe,
    _handle_img,
    _handle_input,
    _handle_media,
    _handle_source,
    _handle_svg,
    _handle_table,
    create_text_dict,
    get_element_content,
    get_handler,
    handle_base_element,
    is_base_element,
)
