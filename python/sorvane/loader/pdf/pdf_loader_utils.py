"""Coordinates of elements on a PDF page and the containment measure between them."""

from sorvane._native.loader.pdf.pdf_loader_utils import (
    bbox_to_coordinates,
    calculate_object_intersection_over_box_area,
    is_object_inside_box,
)
