"""Merges the flat items of an element's children by the element's tag: links, paragraphs,
headings, lists, list items, table cells, rows and tables become merged elements."""

from sorvane._native.loader.html.flat.html_flat_merger import (
    TAG_HANDLERS,
    _combine_metadata,
    _extract_media_elements,
    _flatten_elements,
    _get_handler,
    _handle_a,
    _handle_h,
    _handle_list,
    _handle_list_item,
    _handle_other_tag,
    _handle_p,
    _handle_table,
    _handle_table_item,
    _handle_table_row,
    merge_html_elements,
)
