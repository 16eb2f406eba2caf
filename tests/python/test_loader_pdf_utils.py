"""The coordinate functions of sorvane.loader.pdf.pdf_loader_utils as the host calls them."""

import pytest

from sorvane.loader.pdf import pdf_loader_utils
from sorvane.loader.pdf.pdf_loader_utils import (
    bbox_to_coordinates,
    calculate_object_intersection_over_box_area,
    is_object_inside_box,
)


def test_functions_belong_to_the_module():
    for function in (bbox_to_coordinates, calculate_object_intersection_over_box_area, is_object_inside_box):
        assert function.__module__ == "sorvane.loader.pdf.pdf_loader_utils"
        assert getattr(pdf_loader_utils, function.__name__) is function


@pytest.mark.parametrize("bbox, coordinates", [
    ((10.4, 20.5, 110.6, 40.5), [10, 111, 40, 20]),
    ([0.5, 1.5, 2.5, 3.5], [0, 2, 4, 2]),
    ([1, 2, 3, 4, "ignored"], [1, 3, 4, 2]),
    ([10**20, 0, 1, 2], [10**20, 1, 2, 0]),
])
def test_bbox_to_coordinates(bbox, coordinates):
    result = bbox_to_coordinates(bbox)
    assert result == coordinates
    assert all(type(value) is int for value in result)
    assert result == [round(bbox[0]), round(bbox[2]), round(bbox[3]), round(bbox[1])]


def test_short_or_non_numeric_input_fails_as_indexing_and_arithmetic_do():
    with pytest.raises(IndexError):
        bbox_to_coordinates([1, 2, 3])
    with pytest.raises(TypeError):
        bbox_to_coordinates([1, "2", 3, 4])
    with pytest.raises(IndexError):
        calculate_object_intersection_over_box_area([0, 1, 1], [0, 1, 1, 0])
    with pytest.raises(IndexError):
        is_object_inside_box([0, 1, 1, 0], [])
    with pytest.raises(TypeError):
        is_object_inside_box([0, "1", 1, 0], [0, 1, 1, 0])
    with pytest.raises(TypeError):
        is_object_inside_box([0, 1, 1, 0], [0, 1, 1, 0], "half")


def test_containment_measure():
    assert calculate_object_intersection_over_box_area([0, 10, 10, 0], [5, 20, 20, 0]) == 0.5
    assert calculate_object_intersection_over_box_area([0, 10, 10, 0], [2, 4, 4, 2]) == pytest.approx(0.04)
    assert calculate_object_intersection_over_box_area((5, 5, 10, 0), (0, 10, 5, 0)) == 0.5
    assert type(calculate_object_intersection_over_box_area([0, 1, 1, 0], [0, 1, 1, 0])) is float
    assert is_object_inside_box([0, 10, 10, 0], [5, 20, 20, 0], threshold=0.5)
    assert not is_object_inside_box([0, 10, 10, 0], [5, 20, 20, 0])
    assert is_object_inside_box([0, 10, 10, 0], [50, 60, 60, 50], 0)
