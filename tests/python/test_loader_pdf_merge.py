"""merge_loaded_elements_by_coordinates of sorvane.loader.pdf.pdf_loader_utils, on the host's
own element objects."""

import copy

import pytest

from sorvane.loader.pdf import pdf_loader_utils
from sorvane.loader.pdf.pdf_loader_utils import (
    _get_elements_inside_loaded_elements,
    _grouped_elements_by_page,
    _merge_element_with_duplicates,
    merge_loaded_elements_by_coordinates,
)
from sorvane.model.element import Element


def element(text, coordinates=None, structure="uncategorized", page=1, **metadata):
    fields = {"source": "doc.pdf", "source_type": "pdf", "loaded_datetime": "2024-01-01 00:00:00"}
    if page is not None:
        fields["page_number"] = page
    if coordinates is not None:
        fields["coordinates"] = coordinates
    fields.update(metadata)
    return Element(text=text, structure=structure, metadata=fields)


def table(coordinates, page=1, text="table", **metadata):
    return element(text, coordinates, "table", page, **metadata)


def texts(elements):
    return [e.text for e in elements]


def five_lines():
    # T1..T5 stacked down the page; T2..T4 lie in the band 20..50.
    return [
        element("T1", [0, 100, 10, 0], font_size=10, font_family="Helvetica"),
        element("T2 long", [0, 100, 30, 20], font_size=12, font_family="Helvetica-Bold"),
        element("T3", [0, 100, 40, 32], font_size=10, font_family="Helvetica"),
        element("T4", [0, 100, 50, 42], font_size=10, font_family="Helvetica"),
        element("T5", [0, 100, 90, 80], font_size=10, font_family="Helvetica"),
    ]


def test_functions_belong_to_the_module():
    for function in (merge_loaded_elements_by_coordinates, _get_elements_inside_loaded_elements,
                     _grouped_elements_by_page, _merge_element_with_duplicates):
        assert function.__module__ == "sorvane.loader.pdf.pdf_loader_utils"
        assert getattr(pdf_loader_utils, function.__name__) is function


def test_table_takes_the_place_of_the_text_it_covers():
    earlier = five_lines()
    tab = table([0, 100, 55, 15])
    new = [tab]
    result = merge_loaded_elements_by_coordinates(new, earlier)
    assert texts(result) == ["T1", "table", "T5"]
    assert result[0] is earlier[0] and result[1] is tab and result[2] is earlier[4]
    # T2 (7 characters, size 12) outweighs T3 and T4 (2 + 2 characters, size 10).
    assert (tab.metadata.font_size, tab.metadata.font_family) == (12, "Helvetica-Bold")
    assert new == [tab]
    assert not hasattr(tab.metadata, "font_color") and not hasattr(tab.metadata, "links")


@pytest.mark.parametrize("duplicates, expected_size", [
    ([("fives", 12), ("tw", 10)], 12),          # totals 5 and 2
    ([("tw", 10), ("fives", 12)], 12),
    ([("ab", 12), ("cd", 10)], 12),             # a tie: the value met first
    ([("ab", 10), ("cd", 12)], 10),
    ([("a", 10), ("bc", 12), ("d", 10)], 10),   # 1 + 1 against 2: the first met wins the tie
    ([("", 14)], 14),                           # empty text still enters with weight 0
    ([("abc", None), ("d", 9)], 9),             # a null value counts as none
])
def test_font_size_is_weighted_by_text_length(duplicates, expected_size):
    new = table([0, 100, 100, 0], font_size=99)
    dups = [element(text, [0, 1, 1, 0], font_size=size) for text, size in duplicates]
    assert _merge_element_with_duplicates(new, dups) is new
    assert new.metadata.font_size == expected_size


@pytest.mark.parametrize("duplicate_links, before, after", [
    ([["a"], None, ["b", "c"]], ["old"], ["a", "b", "c"]),
    ([None, None], ["old"], ["old"]),
    ([[], []], ["old"], ["old"]),
    ([("t1", "t2")], None, ["t1", "t2"]),
])
def test_links_of_the_duplicates_are_concatenated(duplicate_links, before, after):
    extra = {} if before is None else {"links": before}
    new = table([0, 10, 10, 0], **extra)
    dups = []
    for links in duplicate_links:
        dups.append(element("x", [0, 1, 1, 0]) if links is None else element("x", [0, 1, 1, 0], links=links))
    _merge_element_with_duplicates(new, dups)
    assert getattr(new.metadata, "links", None) == after


def test_font_colour_is_combined_and_absent_keys_stay():
    new = table([0, 10, 10, 0], font_color="#000000", font_family="Keep")
    _merge_element_with_duplicates(new, [element("abc", [0, 1, 1, 0], font_color="#ff0000"),
                                         element("d", [0, 1, 1, 0], font_color="#00ff00")])
    assert new.metadata.font_color == "#ff0000"
    assert new.metadata.font_family == "Keep"


@pytest.mark.parametrize("threshold, expected", [
    (None, ["half", "table"]),   # default 1: only wholly inside elements are covered
    (1, ["half", "table"]),
    (0.5, ["table"]),
    (0.6, ["half", "table"]),
])
def test_threshold_decides_partial_cover(threshold, expected):
    earlier = [element("half", [0, 10, 10, 0]), element("inside", [6, 9, 9, 1])]
    options = {} if threshold is None else {"is_object_inside_box_threshold": threshold}
    result = merge_loaded_elements_by_coordinates([table([5, 20, 20, 0])], earlier, **options)
    assert texts(result) == expected


def test_pages_tables_order_and_overlaps():
    earlier = [
        element("p1 a", [0, 10, 10, 0], page=1, font_size=7),
        element("p1 b", [50, 60, 10, 0], page=1),
        element("p2 a", [0, 10, 10, 0], page=2),   # inside the page 1 table's box, but page 2
        element("p2 b", [50, 60, 10, 0], page=2),
    ]
    left, right = table([0, 20, 20, 0], text="left"), table([40, 70, 20, 0], text="right")
    overlapping = table([-5, 25, 25, -5], text="overlapping")  # covers only what "left" took
    result = merge_loaded_elements_by_coordinates([left, right, overlapping], earlier)
    assert texts(result) == ["left", "right", "p2 a", "p2 b"]
    # The overlapping table was still combined with the text it covers.
    assert overlapping.metadata.font_size == 7


def test_table_over_no_text_is_placed_in_reading_order():
    earlier = [
        element("top", [0, 100, 10, 0], page=1),
        element("bottom", [0, 100, 90, 80], page=1),
        element("page 3", [0, 100, 10, 0], page=3),
    ]
    middle = table([0, 100, 50, 40], text="middle")
    below_all = table([0, 100, 200, 150], text="below all")
    page_two = table([0, 100, 50, 40], page=2, text="page two")
    page_four = table([0, 100, 50, 40], page=4, text="page four")
    result = merge_loaded_elements_by_coordinates([page_four, below_all, middle, page_two], earlier)
    assert texts(result) == ["top", "middle", "bottom", "below all", "page two", "page 3", "page four"]


def test_without_earlier_elements_tables_come_in_page_order():
    tables = [table([0, 10, 30, 20], page=2, text="b"), table([0, 10, 30, 20], page=1, text="a")]
    assert texts(merge_loaded_elements_by_coordinates(tables, [])) == ["a", "b"]


def test_without_new_elements_the_earlier_ones_come_back():
    earlier = five_lines()
    result = merge_loaded_elements_by_coordinates([], earlier)
    assert result == earlier and result is not earlier
    assert all(a is b for a, b in zip(result, earlier))


def test_non_text_elements_are_never_duplicates():
    earlier = [element("image", [1, 2, 2, 1], "image", font_size=30), element("word", [3, 4, 4, 3], font_size=8)]
    tab = table([0, 10, 10, 0])
    assert _get_elements_inside_loaded_elements([tab], earlier, 1) == [[earlier[1]]]
    result = merge_loaded_elements_by_coordinates([tab], earlier)
    assert texts(result) == ["table"] and tab.metadata.font_size == 8
    outside = [element("image", [50, 60, 60, 50], "image")]
    # A table over no text goes in reading order, here above the image.
    assert texts(merge_loaded_elements_by_coordinates([table([0, 10, 10, 0])], outside)) == ["table", "image"]


def test_new_element_without_page_matches_page_zero_only():
    earlier = [element("zero", [1, 2, 2, 1], page=0), element("one", [1, 2, 2, 1], page=1)]
    new = element("n", [0, 10, 10, 0], "table", page=None)
    assert _get_elements_inside_loaded_elements([new], earlier, 1) == [[]]
    assert texts(merge_loaded_elements_by_coordinates([new], earlier)) == ["n", "one"]


def test_grouping_keeps_first_met_page_order():
    a, b, c = element("a", page=2), element("b", page=1), element("c", page=2)
    assert _grouped_elements_by_page([a, b, c]) == {2: [a, c], 1: [b]}
    assert list(_grouped_elements_by_page([a, b, c])) == [2, 1]


def test_python_combiner_result_replaces_the_new_element():
    earlier = five_lines()
    tab = table([0, 100, 55, 15])
    replacement = table([0, 100, 55, 15], text="replacement")
    calls = []

    def combine(new_element, duplicates):
        calls.append((new_element, texts(duplicates)))
        return replacement

    new = [tab]
    result = merge_loaded_elements_by_coordinates(new, earlier, merge_element_with_duplicates=combine,
                                                  unrelated_option="ignored")
    assert calls == [(tab, ["T2 long", "T3", "T4"])]
    assert new[0] is replacement and result[1] is replacement
    assert texts(result) == ["T1", "replacement", "T5"]


@pytest.mark.parametrize("earlier, new, options, error", [
    ([element("no page", [0, 1, 1, 0], page=None)], [table([0, 10, 10, 0])], {}, AttributeError),
    ([element("short", [0, 1, 1])], [table([0, 10, 10, 0])], {}, IndexError),
    ([element("none", None)], [table([0, 10, 10, 0])], {}, IndexError),
    ([element("word", [0, 1, 1, 0])], [table([0, 10, 10])], {}, IndexError),
    ([element("word", [0, 1, 1, 0], links="not a list")], [table([0, 10, 10, 0])], {}, TypeError),
    ([element("word", [0, "a", 1, 0])], [table([0, 10, 10, 0])], {}, TypeError),
    ([element("word", [0, 1, 1, 0])], [table([0, 10, 10, 0])], {"merge_element_with_duplicates": 3}, TypeError),
    ([element("word", [0, 1, 1, 0])], [table([0, 10, 10, 0])], {"is_object_inside_box_threshold": "x"}, TypeError),
])
def test_bad_input_raises_and_changes_nothing(earlier, new, options, error):
    before = [copy.deepcopy(e.metadata.model_dump()) for e in earlier + new]
    new_list = list(new)
    with pytest.raises(error):
        merge_loaded_elements_by_coordinates(new_list, earlier, **options)
    assert [e.metadata.model_dump() for e in earlier + new] == before
    assert all(a is b for a, b in zip(new_list, new))


def test_unmeasured_elements_need_no_coordinates():
    # An element on a page without new elements is never measured.
    earlier = [element("no box", None, page=5), element("word", [1, 2, 2, 1])]
    assert texts(merge_loaded_elements_by_coordinates([table([0, 10, 10, 0])], earlier)) == ["no box", "table"]


def test_failing_combiner_keeps_earlier_replacements():
    earlier = [element("a", [1, 2, 2, 1]), element("b", [21, 22, 22, 21])]
    first, second = table([0, 10, 10, 0], text="first"), table([20, 30, 30, 20], text="second")
    replacement = table([0, 10, 10, 0], text="r")

    def combine(new_element, duplicates):
        if new_element is second:
            raise RuntimeError("refused")
        return replacement

    new = [first, second]
    with pytest.raises(RuntimeError, match="refused"):
        merge_loaded_elements_by_coordinates(new, earlier, merge_element_with_duplicates=combine)
    assert new[0] is replacement and new[1] is second
