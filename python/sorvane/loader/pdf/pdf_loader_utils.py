"""Coordinates of elements on a PDF page, the containment measure between them, and the merge
of new elements (tables) into earlier elements by coordinates."""

from sorvane._native.loader.pdf.pdf_loader_utils import (
    _get_elements_inside_loaded_elements,
    _grouped_elements_by_page,
    _merge_element_with_duplicates,
    bbox_to_coordinates,
    calculate_object_intersection_over_box_area,
    is_object_inside_box,
    merge_loaded_elements_by_coordinates,
)
