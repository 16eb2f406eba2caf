"""The steps of the HTML loaders through their own modules: the flat base-element handlers, the
flat element merger, the flat table builder and the nested walk's handlers; the renderer set-up
at module load; the nested page conversion; loggers of the HTML classes."""

import copy
import hashlib
import logging
import os
import subprocess
import sys

import pytest

from sorvane.loader.html import HTMLFlatLoader, HTMLNestedLoader
from sorvane.loader.html.flat import html_flat_base_handler as base
from sorvane.loader.html.flat import html_flat_merger as merger
from sorvane.loader.html.nested import html_nested_base_handler as nested_base
from sorvane.loader.html.nested import html_nested_element_handler as nested_element
from sorvane.loader.html.utils.flat_table_utils import FlatTableUtils
from sorvane.loader.html.utils.html_utils import extract_html_title_tag
from sorvane.loader.html.utils.removed_components import RemovedComponents
from sorvane.loader.html.utils.table_utils import TableUtils
from sorvane.model.element import Element
from sorvane.model.element_metadata import ElementMetadata
from sorvane.parser.html.nested.html_json_processor import HTMLJsonProcessor
from sorvane.platform.crawler import Selector

HEAD = {"source": "https://ex.org/articles/news/1", "source_type": "html", "loaded_datetime": "2024-01-01 00:00:00"}


def head():
    return ElementMetadata(**HEAD)


def item(text, **metadata):
    return Element(text=text, metadata=ElementMetadata(**HEAD, **metadata))


def image(url, *tags):
    media_id = "image_" + hashlib.sha256(url.encode()).hexdigest()[:16]
    record = {"media_type": "image", "media_content": url, "media_content_type": "url", "media_id": media_id}
    return Element(text=f"[{media_id}]", metadata=ElementMetadata(**HEAD, html_tags=list(tags or ["img"]),
                                                                  media=[record], alternate_text=""))


def select(markup, query):
    return Selector(text=f"<html><body>{markup}</body></html>").css(query)


def paths(elements):
    return [(e.text, e.metadata.model_dump().get("html_tags")) for e in elements]


# --- the merger on elements -----------------------------------------------------------------------


@pytest.mark.parametrize(
    "contents, separator, expected",
    [
        ([item("a"), item("b")], " ", "a b"),
        ([item("a"), item("b")], "\n", "a\nb"),
        ([item("a"), item("\n"), item("\n"), item("b")], " ", "a\nb"),
        ([item("x"), item("- a\n- b", html_tags=["ul"]), item("y")], " ", "x \n- a\n- b\ny"),
        ([], " ", ""),
    ],
)
def test_flatten_elements_joins_texts(contents, separator, expected):
    flat = merger._flatten_elements(contents, head(), separator)
    assert flat.text == expected and flat.structure == "uncategorized"
    assert flat.metadata.source == HEAD["source"]


def test_flatten_elements_combines_metadata_and_writes_a_carried_image_once():
    link = item("[Read](u)", html_tags=["a"], media=image("https://ex.org/i.png").metadata.media)
    picture = image("https://ex.org/i.png", "a", "img")
    flat = merger._flatten_elements([item("x", html_tags=["b"]), link, picture], head())
    assert flat.text == "x [Read](u)"
    assert flat.metadata.html_tags == ["b", "a"]
    # In the reverse order both count.
    assert merger._flatten_elements([picture, link], head()).text == f"{picture.text} [Read](u)"


@pytest.mark.parametrize(
    "combined, metadata, key, expected",
    [
        ({"html_tags": ["b"]}, {"html_tags": ["i"]}, "html_tags", ["b", "i"]),
        ({"alternate_text": "x"}, {"alternate_text": "y"}, "alternate_text", ["x", "y"]),
        ({"alternate_text": "x"}, {"alternate_text": ["y"]}, "alternate_text", ["x", "y"]),
        ({"alternate_text": ["x"]}, {"alternate_text": "y"}, "alternate_text", ["x", "y"]),
        ({"m": {"a": 1}}, {"m": {"a": 2, "b": 3}}, "m", {"a": 2, "b": 3}),
        ({"source": "u"}, {}, "source", ["u", HEAD["source"]]),
    ],
)
def test_combine_metadata_returns_a_new_mapping(combined, metadata, key, expected):
    before = copy.deepcopy(combined)
    out = merger._combine_metadata(combined, item("t", **metadata))
    assert out[key] == expected and combined == before


def test_extract_media_elements_changes_the_callers_items_in_place():
    first, twin, other = image("https://ex.org/a.png"), image("https://ex.org/a.png"), image("https://ex.org/b.png")
    no_media = item("[x]", html_tags=["img"], media=[])
    carried = item("p", html_tags=["p"], media=other.metadata.media)
    contents = [item("t"), first, no_media, twin, carried, other]
    found = merger._extract_media_elements(contents, "a", {"href": "u"})
    assert found == [first, other] and found[0] is first and found[1] is other
    assert first.metadata.html_tags == ["a", "img"] and first.metadata.href == "u"
    assert twin.metadata.html_tags == ["img"] and not hasattr(twin.metadata, "href")
    assert merger._extract_media_elements([item("t")]) == []


def test_paragraph_and_table_handlers_need_no_selection():
    picture = image("https://ex.org/i.png")
    contents = [item("See"), picture]
    paragraph, media = merger._handle_p(None, contents, head())
    assert paragraph.text == f"See {picture.text}" and paragraph.metadata.html_tags == ["p"]
    assert media is picture and picture.metadata.html_tags == ["p", "img"]
    assert merger._handle_p(None, [image("https://ex.org/i.png")], head())[0].metadata.html_tags == ["p", "img"]
    assert merger._handle_p(None, [], head()) == []

    cells = lambda *texts, tag="td": [item(t, html_tags=[tag]) for t in texts]  # noqa: E731
    rows = [item("", html_tags=["thead", "tr"], row_item=cells("Name", "Age", tag="th")),
            item("", html_tags=["tr"], row_item=cells("Bob", "5"))]
    caption = item("Staff", html_tags=["caption"])
    table, rest = merger._handle_table(None, rows + [caption], head())
    assert table.structure == "table" and table.metadata.raw_table == [["Name", "Age"], ["Bob", "5"]]
    assert table.text.splitlines()[0] == "| Name   |   Age |" and rest is caption


def test_handlers_that_read_the_element_take_a_selection():
    link = select('<a href="/docs/x.html">Read</a>', "a")
    [element] = merger._handle_a(link, [item("Read")], head())
    assert element.text == "[Read](https://ex.org/docs/x.html)" and element.metadata.href == "https://ex.org/docs/x.html"
    [heading] = merger._handle_h(select("<h3>Intro</h3>", "h3"), [item("Intro")], head())
    assert heading.metadata.html_tags == ["h3"]
    assert merger._handle_list(select("<ol></ol>", "ol"), [item("a\nb"), item("c")], head())[0].text == "1. a\n   b\n2. c"
    [cell] = merger._handle_table_item(select('<table><tr><td colspan="2">x</td></tr></table>', "td"),
                                       [item("x"), item("y")], head())
    assert cell.text == "x\ny" and cell.metadata.colspan == "2" and cell.metadata.html_tags == ["td"]
    contents = [item("a")]
    assert merger._handle_other_tag(select("<div>a</div>", "div"), contents)[0] is contents[0]
    assert contents[0].metadata.html_tags == ["div"]
    assert merger.merge_html_elements(select("<p>a</p>", "p"), [item("a"), item("b")], head())[0].text == "a b"
    assert merger._get_handler("h2") is merger._handle_h and merger._get_handler("P") is merger._handle_other_tag
    assert merger._get_handler(None) is merger._handle_other_tag
    assert sorted(merger.TAG_HANDLERS) == sorted(["a", "p", "ul", "ol", "li", "td", "th", "tr", "table"] +
                                                 [f"h{level}" for level in range(1, 7)])



@pytest.mark.parametrize("contents", [
    [],
    [item("a")],
    [item("a", html_tags=["span"]), item("\n", html_tags=["br"]), item("b")],
    [{"text": "a", "structure": "paragraph", "metadata": dict(HEAD, html_tags=["b"])}],
], ids=["empty", "one", "several", "dict"])
def test_other_tag_handling_changes_the_given_list_in_place(contents):
    items = list(contents)
    before = [list(e["metadata"].get("html_tags", [])) if isinstance(e, dict) else
              list(e.metadata.model_dump().get("html_tags", [])) for e in contents]
    result = merger._handle_other_tag(select("<section>a</section>", "section"), contents)
    assert result is contents
    assert len(result) == len(items) and all(a is b for a, b in zip(result, items))
    after = [e["metadata"]["html_tags"] if isinstance(e, dict) else e.metadata.html_tags for e in contents]
    assert after == [["section"] + tags for tags in before]

# --- the flat table builder ---------------------------------------------------------------------------


def test_a_table_without_rows_logs_its_failure(caplog):
    with caplog.at_level(logging.WARNING):
        assert FlatTableUtils().generate_tables([]) == []
    assert "Error in generate_elements: list index out of range" in caplog.messages
    caplog.clear()
    with caplog.at_level(logging.WARNING):
        elements = HTMLFlatLoader().load("<html><body><table><caption>Only</caption></table></body></html>")
    assert [e["text"] for e in elements] == ["Only"]
    assert [r.name for r in caplog.records if "generate_elements" in r.getMessage()] == [
        "sorvane.loader.html.utils.flat_table_utils"]


def test_flat_table_builder_on_elements():
    row = item("", html_tags=["tbody", "tr"], row_item=[item("A", html_tags=["td"]), item("B", html_tags=["td"])])
    picture = image("https://ex.org/i.png")
    before = row.model_copy(deep=True) if hasattr(row, "model_copy") else copy.deepcopy(row)
    builder = FlatTableUtils()
    assert builder.generate_tables([row]) == [[["Data 1", "Data 2"], ["A", "B"]]] and builder.colcount == 2
    assert row == before
    rows, others = FlatTableUtils.filter_table([row, picture, item("no path")])
    assert rows[0] is row and others[0] is picture and [e.text for e in others][1] == "no path"
    assert FlatTableUtils._extract_table_row_type([row]) == ["body"]
    assert FlatTableUtils._parse_table_data([["h"], ["b"], ["h2"]], ["header", "body", "header"]) == [
        [["h"], ["b"]], [["h2"]]]
    table = item(f"| {picture.text} |", html_tags=["table"])
    updated, images = FlatTableUtils.find_and_update_table_media(table, [picture, image("https://ex.org/j.png"), picture])
    assert images == [picture] and images[0] is picture
    assert updated.metadata.media == picture.metadata.media and not hasattr(table.metadata, "media")


@pytest.mark.parametrize("grid, row_types", [
    ([], ["body"]),
    ([], ["header"]),
    ([["h"]], ["header", "body"]),
    ([["b"]], ["body", "footer"]),
    ([["h"]], []),
])
def test_parse_table_data_needs_a_grid_row_for_every_row_type(grid, row_types):
    with pytest.raises(IndexError):
        FlatTableUtils._parse_table_data(grid, row_types)


# --- the flat base-element handlers and the renderer --------------------------------------------------


def test_base_handler_module_surface():
    assert base.logger.name == "sorvane.loader.html.flat.html_flat_base_handler"
    assert sorted(base.TAG_HANDLERS) == sorted(["br", "img", "input", "svg", "audio", "video", "iframe", "embed"])
    assert base.get_handler("video") is base._handle_media and base.get_handler("div") is None
    if base.CAIROSVG_AVAILABLE:
        png = base.svg2png(bytestring=b'<svg xmlns="http://www.w3.org/2000/svg" width="2" height="2"/>')
        assert png.startswith(b"\x89PNG\r\n\x1a\n")
    else:
        assert base.svg2png is None


def test_base_handlers_on_selections():
    [picture] = base.TAG_HANDLERS["img"](select('<img src="pic.png">', "img"), head())
    assert picture.metadata.media[0]["media_content"] == "https://ex.org/articles/news/pic.png"
    assert picture.metadata.alternate_text == ""
    assert base._handle_img(select('<img alt="x">', "img"), head()) == []
    [line] = base._handle_br(None, head())
    assert line.text == "\n" and "html_tags" not in line.metadata.model_dump()
    video = select('<video><track src="t.vtt" type="text/vtt"><source src="v.mp4" type="video/mp4"></video>', "video")
    assert base._handle_source(video.xpath("*")) == {"tag": "source", "src": "t.vtt", "type": "text/vtt"}
    assert base._handle_media(video, head())[0].text == "https://ex.org/articles/news/t.vtt"
    runs = select("<p>  two\t\twords </p>", "p").xpath("text()")
    assert base.is_base_element(runs[0], None) and [e.text for e in base.handle_base_element(runs[0], head(), None)] == [
        "two words"]
    assert base.is_base_element(None, None) and base.handle_base_element(None, head(), None) == []
    assert base.handle_base_element("  a \n b ", head(), None)[0].text == "a b"
    assert base._create_text_dict(" raw ", head()).text == " raw "
    script = select("<script>x()</script>", "script")
    assert base.is_base_element(script, RemovedComponents()) and base.handle_base_element(script, head(), RemovedComponents()) == []
    assert not base.is_base_element(select("<div>a</div>", "div"), RemovedComponents())


@pytest.mark.parametrize("handlers", [base, nested_base], ids=["flat", "nested"])
@pytest.mark.parametrize("rules", [None, RemovedComponents()], ids=["no rules", "rules"])
def test_an_empty_selection_is_no_base_element(handlers, rules):
    # No node: no tag, no class, so nothing removes it and it is no leaf; null still is one.
    assert handlers.is_base_element(select("<p>a</p>", "div"), rules) is False
    assert handlers.is_base_element([], rules) is False
    assert handlers.is_base_element(None, rules) is True


def test_flat_walk_on_a_selection():
    body = select("<div>Intro<p>Hello <b>big</b> world</p></div>", "body")
    assert paths(HTMLFlatLoader.extract_html_element(body, head(), RemovedComponents())) == [
        ("Intro", ["body", "div"]), ("Hello big world", ["body", "div", "p"])]


RENDERER_SETUP = """
import os, sys
os.environ["MINGW_BIN_PATH"] = sys.argv[1]
os.environ["PATH"] = "/usr/bin"
import sorvane, sorvane._native, sorvane.loader.txt, sorvane.parser.html
print(os.environ["PATH"])
import sorvane.loader.html.flat.html_flat_base_handler
print(os.environ["PATH"])
"""


def test_renderer_path_is_set_up_when_the_handler_module_loads(tmp_path):
    out = subprocess.run([sys.executable, "-c", RENDERER_SETUP, str(tmp_path)], capture_output=True, text=True,
                         env=dict(os.environ), check=True).stdout.splitlines()
    assert out == ["/usr/bin", f"{tmp_path}:/usr/bin"]


# --- the nested handlers ---------------------------------------------------------------------------------


def test_nested_handler_modules():
    assert nested_base.create_text_dict(" x ") == {"tag": "text", "content": " x "}
    assert nested_base._handle_br(None) == {"tag": "br", "content": "\n"}
    assert nested_base.get_handler("video") is nested_base._handle_media and nested_base.get_handler("div") is None
    assert nested_base._handle_img(select('<img alt="">', "img")) is None
    assert nested_base._handle_img(select('<img alt="" src="a.png">', "img")) == {"tag": "img", "alt": "", "src": "a.png"}
    video = select('<video><source src="v.mp4"><source src="w.mp4" type="video/mp4"></video>', "video")
    assert nested_base._handle_source(video.xpath("*")) is None and nested_base._handle_media(video) == {"tag": "video"}
    [table] = nested_base.handle_base_element(select("<table><tr><th>h</th></tr></table>", "table"), RemovedComponents())
    assert table["content"][0]["table_content"] == [["h"]] and table["class"] is None
    assert nested_base.get_element_content(select("<p class='c'>a <b>b</b></p>", "p"), RemovedComponents()) == [
        {"tag": "p", "class": "c", "content": [{"tag": "text", "content": "a"},
                                                {"tag": "b", "class": None, "content": [{"tag": "text", "content": "b"}]}]}]
    link = select('<a href="" class="k">x</a>', "a")
    assert nested_element.get_element(link) == {"tag": "a", "href": "", "class": "k"}
    assert nested_element._handle_a(link) == {"tag": "a", "href": ""}
    assert nested_element._handle_common(select("<span>x</span>", "span")) == {"tag": "span"}
    assert nested_element.get_handler("a") is nested_element._handle_a
    assert nested_element.get_handler("div") is nested_element._handle_common


def test_nested_table_grid_of_a_selection():
    table = select('<table><thead><tr><td>Item</td><td colspan="2">Price</td></tr></thead><tbody>'
                   '<tr><td rowspan="2">Apple</td><td>1</td><td>USD</td></tr><tr><td>2</td><td>EUR</td></tr>'
                   "</tbody></table>", "table")
    grid = TableUtils(table)
    assert grid.get_table() == {
        "table_meta": {"table_row_type": ["header", "body", "body"], "max_char_count_per_column": [5, 5, 5]},
        "table_content": [["Item", "Price", "Price"], ["Apple", "1", "USD"], ["Apple", "2", "EUR"]],
    }
    assert grid.colcount == 3 and grid.table_selector is table
    assert grid.get_table() == grid.get_table() and grid.extract_table_row_type() == ["header", "body", "body"]
    assert TableUtils.extract_max_char_count([["\u00e9\u00e9\u00e9", "a"]]) == [3, 1]


def test_nested_page_conversion_and_empty_rules():
    page = "<html><body><script>x()</script><p>a</p></body></html>"
    convert = HTMLNestedLoader()._load_from_html_string
    tree = convert("result", page)
    assert [node["tag"] for node in tree] == ["p"] and tree[0]["metadata"]["source"] == "result"
    for empty in ([], 0, "", False):
        assert [node["tag"] for node in HTMLNestedLoader().load(page, removed_components=empty)] == ["p"]
        assert [node["tag"] for node in convert("result", page, empty)] == ["p"]
    assert HTMLFlatLoader()._load_from_html_string("result", page)[0]["text"] == "a"


# --- pipe-table lines ------------------------------------------------------------------------------------


@pytest.mark.parametrize("writer", [TableUtils, HTMLJsonProcessor], ids=["table utils", "json processor"])
@pytest.mark.parametrize("row, widths, line", [
    (["a"], [-3], "| a |\n"),
    (["ab", "c"], [-1, 3], "| ab | c   |\n"),
    (["é"], [3], "| é   |\n"),
    (["long"], [2], "| long |\n"),
])
def test_row_line_pads_to_widths_and_a_negative_width_pads_nothing(writer, row, widths, line):
    assert writer.print_row(row, widths) == line


@pytest.mark.parametrize("writer", [TableUtils, HTMLJsonProcessor], ids=["table utils", "json processor"])
@pytest.mark.parametrize("widths, line", [
    ([-2], "||\n"), ([-5], "||\n"), ([-1], "|-|\n"), ([-3, 0, 1], "||--|---|\n"), ([], "||\n"),
])
def test_separator_runs_are_width_plus_two_hyphens_and_none_below(writer, widths, line):
    assert writer.print_table_separator(widths) == line


# --- helpers that never raise, loggers ----------------------------------------------------------------------


@pytest.mark.parametrize("metadata", [None, object(), 5, [1], {"title": "t"},
                                      ElementMetadata(**HEAD, title=5), {**HEAD, "title": object()}])
def test_title_tag_never_raises(metadata):
    assert extract_html_title_tag(metadata) == []


def test_html_json_processor_logs_under_its_own_class_name(caplog):
    class Mine(HTMLJsonProcessor):
        pass

    assert HTMLJsonProcessor().logger.name == "HTMLJsonProcessor" and Mine().logger.name == "Mine"
    with caplog.at_level(logging.ERROR):
        assert Mine().process_item([{"tag": "p", "metadata": {**HEAD, "title": "T"}}]) == []
    assert [r.name for r in caplog.records if r.levelno == logging.ERROR] == ["Mine"]
