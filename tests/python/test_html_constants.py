import pytest

from sorvane.utils import html_constants
from sorvane.utils.html_constants import (
    FORMATTING_TAGS,
    SPACING,
    ContentDataKeys,
    ErrorMessage,
    HTMLTags,
    ItemDataKeys,
    MetaDataKeys,
    Structure,
    TableConstants,
)


def members(group):
    return {name: value for name, value in vars(group).items() if name.isupper()}


def test_groups_are_plain_namespace_classes():
    for group in (MetaDataKeys, ContentDataKeys, ItemDataKeys, HTMLTags, ErrorMessage, Structure, TableConstants):
        assert isinstance(group, type) and group.__bases__ == (object,)
        assert group.__module__ == "sorvane.utils.html_constants"
    assert not hasattr(html_constants, "__all__")


def test_key_groups_in_definition_order():
    assert list(members(MetaDataKeys).items()) == [
        ("CHARSET", "charset"), ("PROPERTY", "property"), ("CONTENT", "content"), ("NAME", "name"),
        ("HTTP_EQUIV", "http_equiv"), ("URL", "url"), ("TITLE", "title"), ("METADATA", "metadata"),
        ("SOURCE", "source"), ("SOURCE_TYPE", "source_type"), ("LOADED_DATETIME", "loaded_datetime")]
    assert list(members(ContentDataKeys).values()) == [
        "tag", "content", "source", "type", "src", "placeholder", "table", "href", "alt", "class", "value"]
    item_keys = members(ItemDataKeys)
    assert list(item_keys) == [
        "ELEMENTS", "TEXT", "STRUCTURE", "ELEMENT_ID", "INDEX", "LINK", "FORMATS", "COMBINE_PREV", "LIST_TYPE",
        "IS_LIST_FIRST_ITEM", "METADATA", "URL", "GROUP_ID", "PARENT_ID", "LINE_BREAK", "HTML_TAGS", "ROW_ITEM",
        "COLSPAN", "ROWSPAN"]
    assert all(value == name.lower() for name, value in item_keys.items())
    assert ContentDataKeys.SOURCE == MetaDataKeys.SOURCE == HTMLTags.SOURCE == "source"
    assert list(members(TableConstants).items()) == [
        ("TABLE_META_KEY", "table_meta"), ("TABLE_CONTENT_KEY", "table_content"),
        ("TABLE_ROW_TYPE_KEY", "table_row_type"), ("MAX_CHAR_COUNT_PER_COLUMN", "max_char_count_per_column"),
        ("HEADER", "header"), ("BODY", "body"), ("FOOTER", "footer")]


def test_html_tags():
    tags = members(HTMLTags)
    assert list(tags) == [
        "IMG", "INPUT", "SVG", "SOURCE", "TABLE", "A", "VIDEO", "AUDIO", "IFRAME", "EMBED", "TEXT", "UL", "OL", "LI",
        "P", "BR", "H", "HEADER", "TITLE", "FOOTER", "MEDIA_TAGS", "TR", "TD", "TH", "TBODY", "TFOOT", "THEAD",
        "IMAGE_TAGS"]
    assert all(value == name.lower() for name, value in tags.items() if isinstance(value, str))
    assert HTMLTags.H == (None, "h1", "h2", "h3", "h4", "h5", "h6")
    assert HTMLTags.MEDIA_TAGS == ("img", "video", "svg", "audio", "iframe", "embed")
    assert HTMLTags.IMAGE_TAGS == ("img", "svg")
    assert "source" not in HTMLTags.MEDIA_TAGS and "input" not in HTMLTags.IMAGE_TAGS


def test_error_messages():
    assert list(members(ErrorMessage).values()) == [
        "Failed to save to JSON", "Failed to save to CSV", "Failed to extract data", "Missing key in dictionary",
        "Failed to process item", "Failed to open spider", "unknown source"]


def test_formatting_templates_and_spacing():
    assert FORMATTING_TAGS == {
        "strong": "**{}**", "cite": "*{}*", "var": "*{}*", "em": "*{}*", "mark": "=={}==", "dfn": "*{}*",
        "q": '"{}"', "b": "**{}**", "code": "```{}```", "kbd": "```{}```", "sub": "~{}~", "sup": "^{}^",
        "s": "~~{}~~", "del": "~~{}~~", "samp": "```{}```", "blockquote": "> {}"}
    assert list(FORMATTING_TAGS)[0] == "strong" and list(FORMATTING_TAGS)[-1] == "blockquote"
    assert FORMATTING_TAGS["sub"].format("x") == "~x~"
    assert SPACING == "    "


@pytest.mark.parametrize("tag, structure", [
    ("h1", "heading 1"), ("h6", "heading 6"), ("img", "image"), ("svg", "image"), ("title", "title"),
    ("header", "header"), ("footer", "footer"), ("table", "table"), ("audio", "audio"), ("video", "video"),
    ("h7", None), ("h0", None), ("heading 1", None), ("H1", None), ("IMG", None), (" h1", None), ("h1 ", None),
    ("", None), ("p", None), ("ul", None), ("li", None), ("a", None), ("br", None), ("iframe", None),
    ("embed", None), ("source", None), ("input", None),
])
def test_get_structure(tag, structure):
    assert Structure.get_structure(tag) == structure
    assert Structure().get_structure(tag) == structure  # a static method, also through an instance
