"""The nested HTML loader, its table items and their text rendering, through Python."""

import json

import pytest

from sorvane.loader.html import HTMLNestedLoader
from sorvane.loader.html.exception import HtmlLoadException
from sorvane.loader.html.nested.dictionary_utils import DictionaryUtils
from sorvane.loader.html.utils.removed_components import RemovedComponents
from sorvane.loader.html.utils.table_utils import TableUtils

METADATA = {"source": "https://ex.org/p", "source_type": "html", "loaded_datetime": "2024-01-01 00:00:00"}


def load(body, head="<title>T</title>", **options):
    return HTMLNestedLoader().load(f"<html><head>{head}</head><body>{body}</body></html>", **options)


def table_item(body):
    [node] = [n for n in load(body) if n["tag"] == "table"]
    return node["content"][0]


def test_tree_shape_and_metadata():
    tree = load('Hello <b>big</b> <a href="/x" class="c">link</a><a>no href</a><img src="a.png"><div class=""></div>',
                element_metadata=METADATA)
    assert json.dumps(tree) == json.dumps([
        {"tag": "text", "content": "Hello",
         "metadata": {"source": "https://ex.org/p", "source_type": "html", "loaded_datetime": "2024-01-01 00:00:00",
                      "title": "T"}},
        {"tag": "b", "class": None, "content": [{"tag": "text", "content": "big"}]},
        {"tag": "a", "href": "/x", "class": "c", "content": [{"tag": "text", "content": "link"}]},
        {"tag": "a", "class": None, "content": [{"tag": "text", "content": "no href"}]},
        {"tag": "img", "src": "a.png", "class": None},
        {"tag": "div", "class": "", "content": []},
    ])


def test_metadata_goes_last_on_an_element_first_node():
    tree = load("<p>x</p>")
    assert list(tree[0]) == ["tag", "class", "content", "metadata"]
    assert tree[0]["metadata"]["source"] == "result"
    assert all("metadata" not in node for node in tree[1:])


def test_leaf_nodes():
    tree = load(
        '<br class="k"><img alt="" src="i.png"><img alt="x" src=""><video src=""><source src="v.mp4" type="video/mp4"></video>'
        '<audio><track src="t.vtt" type="text/vtt"></audio><video><source src="s.mp4"><source src="t.mp4" type="video/mp4"></video>'
        '<iframe src=""></iframe><embed><input placeholder="" value=""><input placeholder=" a\t"><input>'
        '<svg width="2"\n   height="2"><rect/></svg>'
    )
    assert tree[0] == {"tag": "br", "content": "\n", "class": "k", "metadata": tree[0]["metadata"]}
    assert tree[1:] == [
        {"tag": "img", "alt": "", "src": "i.png", "class": None},
        {"tag": "video", "src": "", "class": None},
        {"tag": "audio", "src": "t.vtt", "class": None},
        {"tag": "video", "class": None},
        {"tag": "iframe", "src": "", "class": None},
        {"tag": "embed", "class": None},
        {"tag": "input", "content": [{"tag": "text", "content": ""}], "class": None},
        {"tag": "input", "content": [{"tag": "text", "content": " a\t"}], "class": None},
        {"tag": "svg", "content": '<svg width="2" height="2"><rect></rect></svg>', "class": None},
    ]


def test_removed_components_and_whitespace():
    class Ads(RemovedComponents):
        def get_partial_class(self):
            return ["ad"]

    tree = load('<div> a \n\t b <script>x</script></div><div class="box ad"><p>gone</p></div><div class="ad-x">k</div>',
                removed_components=Ads())
    assert tree[0]["content"] == [{"tag": "text", "content": "a b"}]
    assert [n["class"] for n in tree] == [None, "ad-x"]


def test_table_items():
    item = table_item('<table><thead><tr><th>Item</th><th colspan="2">Price</th></tr></thead><tbody>'
                      '<tr><td rowspan="2">Apple</td><td>1</td><td>USD</td></tr><tr><td>2</td><td>EUR</td></tr></tbody></table>')
    assert item == {"table_meta": {"table_row_type": ["header", "body", "body"], "max_char_count_per_column": [5, 5, 5]},
                    "table_content": [["Item", "Price", "Price"], ["Apple", "1", "USD"], ["Apple", "2", "EUR"]]}
    # Ragged rows keep their table; uncovered positions are empty.
    ragged = table_item("<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>")
    assert ragged["table_content"] == [["a", "b"], ["c", ""]]
    assert ragged["table_meta"]["max_char_count_per_column"] == [1, 1]
    # Cell text: the children's text in order, white space between them kept, references decoded.
    cells = table_item("<table><tr><td>Hello <b>world</b> &amp; <i>a&amp;b</i></td><td>a&lt;b and c&gt;d</td></tr></table>")
    assert cells["table_content"] == [["Hello world & a&b", "a<b and c>d"]]
    nested = table_item("<table><tr><td>x<table><tr><td>in</td></tr></table></td></tr></table>")
    assert nested["table_content"][0][0].startswith("x<table>") and "<td>in</td>" in nested["table_content"][0][0]
    assert table_item("<table></table>") == {"table_meta": {"table_row_type": [], "max_char_count_per_column": []},
                                             "table_content": []}
    types = table_item("<table><tfoot><tr><th>f</th></tr></tfoot><tr><th>h</th><td>b</td></tr><tr><th>h</th></tr></table>")
    assert types["table_meta"]["table_row_type"] == ["footer", "body", "header"]


def test_hostile_tables():
    huge = table_item('<table><tr><td colspan="100000000">a</td><td>b</td></tr><tr><td rowspan="abc">c</td><td>d</td></tr></table>')
    assert huge["table_content"][0][-1] == "b" and huge["table_content"][1][:2] == ["c", "d"]
    assert len(huge["table_content"][0]) == 1001


def test_convert_to_texts():
    item = {"table_meta": {"table_row_type": ["header", "body"], "max_char_count_per_column": [4, 3]},
            "table_content": [["Name", "Age"], ["Al", "30"]]}
    assert TableUtils.convert_to_texts(item) == ["| Name | Age |\n|------|-----|\n| Al   | 30  |\n"]
    body_only = {"table_meta": {"table_row_type": ["body"], "max_char_count_per_column": [2, 2]},
                 "table_content": [["ab", "cd"]]}
    assert TableUtils.convert_to_texts(body_only) == ["| Data 1 | Data 2 |\n|--------|--------|\n| ab     | cd     |\n"]
    assert body_only["table_meta"]["max_char_count_per_column"] == [2, 2]  # the caller's list is kept
    blocks = {"table_meta": {"table_row_type": ["header", "footer", "body", "header", "body"],
                             "max_char_count_per_column": [1]},
              "table_content": [["H"], ["F"], ["b"], ["G"], ["c"]]}
    assert TableUtils.convert_to_texts(blocks) == ["| H |\n|---|\n| b |\n| F |\n", "| G |\n|---|\n| c |\n"]
    empty = {"table_meta": {"table_row_type": [], "max_char_count_per_column": []}, "table_content": []}
    assert TableUtils.convert_to_texts(empty) == [""]
    with pytest.raises(KeyError):
        TableUtils.convert_to_texts({"table_meta": {}, "table_content": []})
    assert TableUtils.print_row(["a", "bb"]) == "| a | bb |\n"
    assert TableUtils.print_row(["a", "bb", "c"], [3, 1]) == "| a   | bb | c |\n"
    assert TableUtils.print_table_separator([0, 1]) == "|--|---|\n"


def item(types, widths, grid):
    return {"table_meta": {"table_row_type": types, "max_char_count_per_column": widths}, "table_content": grid}


@pytest.mark.parametrize("table, error, message", [
    ([], TypeError, "the table item must be a dict, not list"),
    ({"table_meta": [], "table_content": []}, TypeError, "table_meta must be a dict, not list"),
    (item(["header"], [1], {"a": 1}), TypeError, "table_content must be a list, not dict"),
    (item("header", [1], [["a"]]), TypeError, "table_row_type must be a list, not str"),
    (item([1], [1], [["a"]]), TypeError, r"table_row_type\[0\] must be a str, not int"),
    (item(["header"], 3, [["a"]]), TypeError, "max_char_count_per_column must be a list, not int"),
    (item(["header"], [1, "3"], [["a"]]), TypeError, r"max_char_count_per_column\[1\] must be an int, not str"),
    (item(["header"], [1.5], [["a"]]), TypeError, r"max_char_count_per_column\[0\] must be an int, not float"),
    (item(["header", "body"], [1], [["a"], "b"]), TypeError, "row 1 of table_content must be a list, not str"),
    (item(["header", "body"], [1], [["a"], ["b", 2]]), TypeError, "cell 1 of row 1 of table_content must be a str, not int"),
    (item(["header"], [1], [[b"a"]]), TypeError, "cell 0 of row 0 of table_content must be a str, not bytes"),
    (item(["header", "body"], [-1], [["a"], ["b"]]), None, ["| a |\n|-|\n| b |\n"]),
    (item(["header"], [True], [["\udc80"]]), None, ["| \udc80 |\n"]),
    *[(item(["header", "body"], [width], [["a"], ["b"]]), ValueError, "more than the limit of 268435456 bytes")
      for width in (2**40, 2**63, 2**64 - 1, 10**30)],
])
def test_convert_to_texts_names_the_part_of_the_item_it_cannot_read(table, error, message):
    if error is None:
        assert TableUtils.convert_to_texts(table) == message
        return
    with pytest.raises(error, match=message) as raised:
        TableUtils.convert_to_texts(table)
    assert "json" not in str(raised.value) and "basic_string" not in str(raised.value)


def test_loader_errors():
    with pytest.raises(HtmlLoadException) as info:
        load("<script>x</script>  ")
    assert info.value.message == "Failed to get info from response: list index out of range"
    assert isinstance(info.value.__cause__, IndexError)

    class Keep(RemovedComponents):
        def get_html_tags(self):
            return []

    assert load("<script>x</script>", removed_components=Keep())[0]["content"] == [{"tag": "text", "content": "x"}]
    with pytest.raises(HtmlLoadException) as info:
        load("<p>x</p>", element_metadata={"source": "s", "source_type": "html"})
    assert info.value.message == ("Failed to get info from response: Failed to get metadata from response: "
                                  "element_metadata should contain source_type, source, and loaded_datetime")

    class Broken(RemovedComponents):
        def get_full_class(self):
            raise RuntimeError("boom")

    with pytest.raises(HtmlLoadException) as info:
        load('<div><p class="x">t</p></div>', removed_components=Broken())
    assert info.value.message == "Failed to get info from response: " + "Failed to get element content: " * 3 + "boom"
    with pytest.raises(ValueError):
        HTMLNestedLoader().load("<p>not html</p>")


def test_deep_page():
    tree = load("<div>" * 20000 + "x" + "</div>" * 20000)
    node, depth = tree[0], 1
    while node["content"] and node["content"][0]["tag"] == "div":
        node, depth = node["content"][0], depth + 1
    assert depth == 20000


def test_dictionary_utils():
    d = {"a": None}
    assert DictionaryUtils.add_or_skip_value(d, "b", None) is d and d == {"a": None}
    assert DictionaryUtils.add_or_skip_value(d, "b", "") == {"a": None, "b": ""}
    assert DictionaryUtils.append_value(d, "a", 1) == {"a": [1], "b": ""}
    assert DictionaryUtils.append_value(d, "a", 2)["a"] == [1, 2]
    assert list(DictionaryUtils.put_key_to_bottom(d, "a")) == ["b", "a"]
    assert DictionaryUtils.put_key_to_bottom(d, "zz") == d


def test_load_writes_the_same_tree_as_the_page_conversion():
    # load writes the page's tree to Python directly; the page conversion goes through the
    # core's own values. Both must agree on every kind of node, on text that is not ASCII or
    # not even valid UTF-8, and on a page nested deeper than any recursion could follow.
    class Tag:
        pass

    held = Tag()
    body = ('Grüße <a href="/ü?q=1" class="k">ссылка</a><a>x</a> \ud800 lone <br><img alt="" src="i.png">'
            '<table><tr><th>h</th></tr><tr><td>1</td></tr></table><input placeholder="p">'
            + "<div>" * 200 + "deep" + "</div>" * 200 + "<p class=''>tail</p>" * 50)
    page = f"<html><head><title>T</title></head><body>{body}</body></html>"
    deep_page = page.replace("<div>" * 200, "<div>" * 3000).replace("</div>" * 200, "</div>" * 3000)
    metadata = dict(METADATA, extra=held, big=2**80)
    loader = HTMLNestedLoader()
    direct = loader.load(page, element_metadata=metadata)
    converted = loader._load_from_html_string("result", page, None, metadata)
    assert direct == converted
    assert direct[0]["metadata"]["extra"] is held and direct[0]["metadata"]["big"] == 2**80
    assert direct[0]["content"] == "Grüße" and "\ud800 lone" in [n.get("content") for n in direct]
    assert [list(n) for n in direct[:2]] == [["tag", "content", "metadata"], ["tag", "href", "class", "content"]]
    # Python's own comparison recurses: the deep page is checked level by level.
    node, depth = next(n for n in loader.load(deep_page) if n["tag"] == "div"), 0
    while node["tag"] == "div":
        node, depth = node["content"][0], depth + 1
    assert (depth, node) == (3000, {"tag": "text", "content": "deep"})
