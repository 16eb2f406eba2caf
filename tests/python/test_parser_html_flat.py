"""The flat HTML parser: structure from the recorded tag path, in place."""

import pytest

from sorvane.parser.html import HTMLFlatParser

META = {"source": "page.html", "source_type": "html", "loaded_datetime": "2024-01-01 00:00:00"}


def el(tags=None, structure="uncategorized", **extra):
    metadata = dict(META, **extra)
    if tags is not None:
        metadata["html_tags"] = tags
    return {"text": "t", "structure": structure, "metadata": metadata}


@pytest.mark.parametrize(
    "tags, expected",
    [
        (["header", "h1"], "header"),
        (["h1", "header"], "heading 1"),
        (["h2", "a"], "heading 2"),
        (["title"], "title"),
        (["table", "tbody", "tr", "td"], "table"),
        (["table", "tr", "td", "h3"], "table"),
        (["table", "img"], "image"),
        (["p", "img"], "image"),
        (["svg"], "image"),
        (["footer", "audio"], "audio"),
        (["footer", "video"], "video"),
        (["video", "source"], "video"),
        (["div", "img", "span"], "image"),
        (["h6"], "heading 6"),
        (["div", "span", "a"], "paragraph"),
        (["IMG"], "paragraph"),
        (["H1"], "paragraph"),
        ([], "paragraph"),
        (None, "paragraph"),
    ],
)
def test_structure_from_tag_path(tags, expected):
    out = HTMLFlatParser().parse([el(tags)])
    assert out[0]["structure"] == expected


def test_same_list_and_mappings_come_back_changed_in_place_and_others_untouched():
    given = [el(["header", "h1"], extra_key=1), el(["table"], structure="table"), el(["div"], structure="table")]
    items = list(given)
    tags_before = list(given[0]["metadata"]["html_tags"])
    out = HTMLFlatParser().parse(given, ignored_option=True)
    assert out is given
    assert all(a is b for a, b in zip(out, items))
    assert [e["structure"] for e in given] == ["header", "table", "paragraph"]
    assert given[0]["metadata"]["html_tags"] == tags_before
    assert given[0]["metadata"]["extra_key"] == 1
    assert given[0]["text"] == "t"
    assert list(given[0]) == ["text", "structure", "metadata"]


def test_empty_list_is_returned_as_is():
    given = []
    assert HTMLFlatParser().parse(given) is given


def test_missing_metadata_is_a_value_error_naming_the_element_after_earlier_elements_were_set():
    first = el(["h1"])
    broken = {"text": "x", "structure": "table"}
    with pytest.raises(ValueError, match="^element 1 has no 'metadata' key"):
        HTMLFlatParser().parse([first, broken, el(["h2"])])
    assert first["structure"] == "heading 1"
    assert broken["structure"] == "paragraph"


@pytest.mark.parametrize("item", ["text", 3, ("a", "b"), ["x"]])
def test_non_mapping_item_is_a_type_error(item):
    with pytest.raises(TypeError):
        HTMLFlatParser().parse([item])


def test_subclass_can_override_parse_and_module_path():
    class Mine(HTMLFlatParser):
        def parse(self, loaded_elements, **kwargs):
            return super().parse(loaded_elements, **kwargs)[:1]

    assert Mine().parse([el(["h3"]), el(["h4"])])[0]["structure"] == "heading 3"
    assert HTMLFlatParser.__module__ == "sorvane.parser.html.flat.html_flat_parser"


def test_flat_package_exports_nothing():
    import sorvane.parser.html.flat as flat

    assert not hasattr(flat, "HTMLFlatParser")
    assert getattr(flat, "__all__", []) == []
