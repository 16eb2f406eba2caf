"""The flat HTML loader and the shared HTML helpers, through the Python surface."""

import copy
import hashlib
import json
import pathlib
import re
import sys
import time

import pytest
from tabulate import tabulate

from sorvane.loader.html import HTMLBaseLoader, HTMLFlatLoader, HTMLNestedLoader
from sorvane.loader.html.exception import HtmlLoadException
from sorvane.loader.html.flat import html_flat_base_handler
from sorvane.loader.html.utils.html_utils import extract_html_title_tag, is_html_content, resolve_relative_url
from sorvane.loader.html.utils.removed_components import RemovedComponents
from sorvane.loader.html.utils.string_utils import StringUtils
from sorvane.model.element_metadata import ElementMetadata
from sorvane.parser.html import HTMLFlatParser

FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "fixtures" / "html"
METADATA = {
    "source": "https://ex.org/articles/news/1",
    "source_type": "html",
    "loaded_datetime": "2024-01-01 00:00:00",
    "lang": "en",
}


def load(page, **options):
    return HTMLFlatLoader().load(page, **options)


def texts(elements):
    return [(e["text"], e["metadata"].get("html_tags")) for e in elements]


def image_id(url):
    return "image_" + hashlib.sha256(url.encode()).hexdigest()[:16]


def page(body, head=""):
    return f"<html><head>{head}</head><body>{body}</body></html>"


# --- whole pages ---------------------------------------------------------------------------


def test_flat_load_of_a_page_with_metadata():
    html = page(
        '<div>Intro<p>Hello <b>big</b> world</p></div><p><a href="../x.html">Read</a></p><script>x</script>',
        head='<meta charset="utf-8"><meta name="description" content="D"><title> My Page \n</title>',
    )
    elements = load(html, element_metadata=METADATA)
    assert texts(elements) == [
        ("My Page", ["title"]),
        ("Intro", ["body", "div"]),
        ("Hello big world", ["body", "div", "p"]),
        ("[Read](https://ex.org/articles/x.html)", ["body", "p"]),
    ]
    assert elements[0]["structure"] == "title"
    assert all(e["structure"] == "uncategorized" for e in elements[1:])
    metadata = elements[1]["metadata"]
    assert list(metadata)[:7] == ["source", "source_type", "loaded_datetime", "lang", "charset", "description", "title"]
    assert metadata["source"] == METADATA["source"] and metadata["lang"] == "en"
    assert elements[3]["metadata"]["href"] == "https://ex.org/articles/x.html"

    plain = load(html)
    assert plain[3]["text"] == "[Read](../x.html)"
    assert {e["metadata"]["source"] for e in plain} == {"result"}
    assert plain[0]["metadata"]["source_type"] == "html"
    time.strptime(plain[0]["metadata"]["loaded_datetime"], "%Y-%m-%d %H:%M:%S")


@pytest.mark.parametrize("extra", [{}, {"authors": ["a", "b"]}, {"extra": {"k": [1]}}, {"href": "caller"}])
def test_elements_own_their_metadata(extra):
    """Every element's metadata, and each list or mapping in it, is its own object: changing
    one element leaves the others, and a second load, as they were."""
    html = page('<p>One <a href="x.html">link</a></p><ul><li>a</li><li>b</li></ul><p>Two</p>',
                head="<title>T</title>")
    options = {"element_metadata": {**METADATA, **extra}}
    elements = load(html, **options)
    expected = json.dumps(elements)
    assert len(elements) == 4
    for element in elements:
        for value in element["metadata"].values():
            if isinstance(value, list):
                value.append("changed")
            elif isinstance(value, dict):
                value["changed"] = True
        element["metadata"]["source"] = "changed"
        element["metadata"]["new"] = 1
    fresh = load(html, **options)
    assert json.dumps(fresh) == expected
    assert [len(e["metadata"]["html_tags"]) for e in elements] == [len(e["metadata"]["html_tags"]) + 1 for e in fresh]
    for key, value in extra.items():
        if isinstance(value, (list, dict)):
            assert all(len(e["metadata"][key]) == len(value) + 1 for e in elements), key


@pytest.mark.parametrize("loader", [HTMLFlatLoader, HTMLNestedLoader])
@pytest.mark.parametrize("words", ["plain words", "caf\u00e9 \u2014 na\u00efve", "lone \ud800 half"])
def test_load_leaves_the_page_str_as_it_was(loader, words):
    """A page is read from the caller's str without leaving a UTF-8 copy of it on the str."""
    html = page(f"<p>{words}</p>", head="<title>T</title>")
    size = sys.getsizeof(html)
    result = loader().load(html)
    assert sys.getsizeof(html) == size
    assert words in json.dumps(result, ensure_ascii=False)


@pytest.mark.parametrize("repeats", [1, 20_000])
@pytest.mark.parametrize("words", ["caf\u00e9 na\u00efve \u00ff", "\u2014 \u4e2d\u6587 \ufb01",
                                   "\U0001f600 \u00e9 \U0010ffff", "lone \ud800 \udfff \ud83d\ude00 halves"])
def test_every_width_of_str_is_read_as_its_characters(words, repeats):
    """Pages in str of one, two and four bytes a character, short and long (a long one is
    encoded without the interpreter lock), give back the characters the caller wrote."""
    html = page("".join(f"<p>{words} {i}</p>" for i in range(repeats)))
    flat = HTMLFlatLoader().load(html)
    assert [e["text"] for e in flat] == [f"{words} {i}" for i in range(repeats)]
    nested = HTMLNestedLoader().load(html)
    assert [item["content"][0]["content"] for item in nested] == [f"{words} {i}" for i in range(repeats)]


@pytest.mark.parametrize("odd", ["\u00e9", "\u2014", "\U0001f600", "\ud800"])
def test_a_character_beyond_ascii_is_read_wherever_it_falls_in_a_run_of_ascii(odd):
    """The ASCII between tags is encoded many characters at a time: one character beyond it, at
    every place in and around such a run, still comes back as written."""
    texts = ["a" * before + odd + "b" * (40 - before) for before in range(41)]
    texts += [odd * count + "c" * 20 for count in range(1, 20)]
    html = page("".join(f"<p>{text}</p>" for text in texts))
    assert [e["text"] for e in HTMLFlatLoader().load(html)] == texts


def test_fixture_article():
    html = (FIXTURES / "article.html").read_text()
    elements = load(html)
    assert texts(elements) == [
        ("Sample Article", ["title"]),
        ("Main heading", ["body", "h1"]),
        ("Intro text", ["body", "div"]),
        ("with a span", ["body", "div", "span"]),
        ("Hello big world, see [the docs](/docs/x.html) .", ["body", "p"]),
        ("- A \n  - B\n  - C\n- D", ["body", "ul"]),
        ("1. First line\n   second\n2. Next", ["body", "ol"]),
        ("Line one\nLine two", ["body", "p"]),
        ("Advertisement", ["body", "div"]),
        ("inside", ["body", "div", "p"]),
        ("Kept", ["body", "div"]),
    ]
    head = elements[0]["metadata"]
    assert head["charset"] == "utf-8" and head["og:title"] == "Article & more"
    assert "keywords" not in head and "refresh" not in head


def test_head_metadata_rules():
    head = (
        '<meta name="a" content="1"><meta charset="x" name="b" content="2">'
        '<meta property="p" name="n" content="3"><meta name="a" content="4"><title>T</title>'
    )
    metadata = load(page("<p>x</p><meta name='body-meta' content='no'>", head))[1]["metadata"]
    assert metadata["a"] == "4" and metadata["charset"] == "x" and metadata["p"] == "3"
    assert "b" not in metadata and "n" not in metadata and "body-meta" not in metadata
    assert list(metadata).index("a") < list(metadata).index("charset")

    with_source = load(page("<p>x</p>", '<meta name="source" content="meta-src"><title>T</title>'), element_metadata=METADATA)
    assert with_source[1]["metadata"]["source"] == "meta-src"
    without = load(page("<p>x</p>", '<meta name="source" content="meta-src">'))
    assert without[0]["metadata"]["source"] == "result"


def test_page_without_title_and_empty_body():
    assert load(page("   ")) == []
    assert texts(load(page("  ", "<title>Only</title>"))) == [("Only", ["title"])]
    blank_title = load(page("<p>x</p>", "<title>   </title>"))
    assert blank_title[0]["text"] == "" and blank_title[0]["structure"] == "title"
    assert load("<html><body><!-- c --></body></html>") == []
    upper = load("<HTML><BODY><P>Up</P></BODY></HTML>")
    assert texts(upper) == [("Up", ["body", "p"])]


# --- lists -----------------------------------------------------------------------------------


def test_nested_and_numbered_lists():
    assert load(page("<ul><li>A<ul><li>B</li><li>C</li></ul></li><li>D</li></ul>"))[0]["text"] == "- A \n  - B\n  - C\n- D"
    items = "".join(f"<li>item {i}<br>more</li>" for i in range(1, 13))
    text = load(page(f"<ol>{items}</ol>"))[0]["text"]
    lines = text.split("\n")
    assert lines[0] == "1. item 1" and lines[1] == "   more"
    assert lines[18] == "10. item 10" and lines[19] == "    more"
    assert load(page("<ul><li>a<br><br>b</li></ul>"))[0]["text"] == "- a\n  b"
    assert load(page("<ul><li>one</li><li></li><li>two</li></ul>"))[0]["text"] == "- one\n- two"
    empty = load(page("<ul></ul>"))
    assert empty[0]["text"] == "" and empty[0]["metadata"]["html_tags"] == ["body", "ul"]


def test_list_item_image():
    url = "a.png"
    elements = load(page(f'<ul><li><img src="{url}"></li></ul>'))
    assert elements[0]["text"] == f"- [{image_id(url)}]"
    assert elements[0]["metadata"]["media"][0]["media_id"] == image_id(url)
    assert elements[1]["text"] == f"[{image_id(url)}]"
    assert elements[1]["metadata"]["html_tags"] == ["body", "ul", "li", "img"]
    assert len(elements) == 2


# --- links, paragraphs, media ------------------------------------------------------------------


def test_links_and_images_resolve_against_the_page():
    meta = dict(METADATA, source="https://ex.org/d/p.html")
    html = page('<div><p>Hello <b>world</b></p></div><img src="a.png" alt="A"><iframe src="/v"></iframe>')
    elements = load(html, element_metadata=meta)
    assert texts(elements)[0] == ("Hello world", ["body", "div", "p"])
    image = elements[1]
    record = image["metadata"]["media"][0]
    assert record == {
        "media_type": "image",
        "media_content": "https://ex.org/d/a.png",
        "media_content_type": "url",
        "media_id": image_id("https://ex.org/d/a.png"),
    }
    assert image["text"] == f"[{record['media_id']}]" and image["metadata"]["alternate_text"] == "A"
    assert elements[2]["text"] == "(https://ex.org/v)" and elements[2]["metadata"]["html_tags"] == ["body", "iframe"]


def test_link_and_paragraph_media_rules():
    url = "c.png"
    marker = f"[{image_id(url)}]"
    only_image = load(page(f'<p><a href="page.html"><img src="{url}"></a></p>'))
    assert texts(only_image) == [(marker, ["body", "p", "a", "img"])]
    assert only_image[0]["metadata"]["href"] == "page.html"

    # A link holding text and an image keeps its text.
    mixed = load(page(f'<p><a href="x">Read <img src="{url}"></a></p>'))
    assert mixed[0]["text"] == f"[Read {marker}](x)"
    assert mixed[1]["text"] == marker and mixed[1]["metadata"]["html_tags"] == ["body", "p", "a", "img"]

    see = load(page(f'<p>See <img src="{url}"></p>'))
    assert see[0]["text"] == f"See {marker}" and see[1]["metadata"]["html_tags"] == ["body", "p", "img"]
    assert load(page("<a href='x'> </a><p></p><h2></h2>")) == []
    heading = load(page("<h3>Intro</h3>"))[0]
    assert heading["metadata"]["html_tags"] == ["body", "h3"] and heading["structure"] == "uncategorized"


def test_unparsable_link_is_kept_as_written():
    elements = load(page('<p><a href="http://[x">bad</a></p>'), element_metadata=METADATA)
    assert elements[0]["text"] == "[bad](http://[x)"


def test_inputs_media_and_frames_fixture():
    elements = load((FIXTURES / "media.html").read_text(), element_metadata=dict(METADATA, source="https://ex.org/m/"))
    by_tag = {}
    for e in elements:
        by_tag.setdefault(e["metadata"]["html_tags"][-1], []).append(e["text"])
    assert by_tag["input"] == ["Search", "Only value"]
    assert by_tag["iframe"] == ["(https://ex.org/v)"]
    assert by_tag["embed"] == ["(https://ex.org/m/movie.swf)"]
    assert by_tag["video"] == ["https://ex.org/m/clip.mp4"]
    assert by_tag["audio"] == ["https://ex.org/m/sound.mp3"]
    svgs = [e for e in elements if e["metadata"]["html_tags"][-1] == "svg"]
    if html_flat_base_handler.CAIROSVG_AVAILABLE:
        assert len(svgs) == 2
        import base64
        import struct

        png = base64.b64decode(svgs[0]["metadata"]["media"][0]["media_content"])
        assert png[:8] == b"\x89PNG\r\n\x1a\n"
        assert struct.unpack(">II", png[16:24]) == (20, 10)
        assert svgs[0]["metadata"]["media"][0]["media_content_type"] == "base64"
    else:
        assert svgs == []


def test_content_after_an_unclosed_embed_is_kept():
    elements = load(page('<embed src="m.swf"><p>after</p><div>more</div>'))
    assert texts(elements) == [("(m.swf)", ["body", "embed"]), ("after", ["body", "p"]), ("more", ["body", "div"])]


def test_svg_failures_are_logged_not_raised(caplog):
    huge = '<svg width="100000" height="100000"><rect width="10" height="10"/></svg>'
    with caplog.at_level("WARNING"):
        elements = load(page(f"<p>before</p>{huge}<p>after</p>"))
    assert [e["text"] for e in elements] == ["before", "after"]
    if html_flat_base_handler.CAIROSVG_AVAILABLE:
        assert any("Failed to convert SVG to PNG" in r.getMessage() for r in caplog.records)


# --- tables --------------------------------------------------------------------------------------


def pipe(rows):
    return tabulate(rows[1:], headers=rows[0], tablefmt="pipe")


def test_tables_fixture():
    elements = load((FIXTURES / "tables.html").read_text())
    tables = [e for e in elements if e["structure"] == "table"]
    raw = [t["metadata"]["raw_table"] for t in tables]
    assert raw[0] == [["Name", "Age"], ["Bob", "5"]]
    assert raw[1] == [["Data 1", "Data 2"], ["Data one", "Data two"], ["x", "y"]]
    assert raw[2] == [["Item", "Price", "Price"], ["Apple", "1", "USD"], ["Apple", "2", "EUR"], ["Total", "3", ""]]
    assert raw[3] == [["Data 1", "Data 2"], ["a1", "a2"]]
    assert raw[4] == [["H1", "H2"], ["b1", "b2"]]
    for table in tables[:5]:
        assert table["text"] == pipe(table["metadata"]["raw_table"])
        assert table["metadata"]["html_tags"] == ["body", "table"]
        assert not {"row_item", "rowspan", "colspan"} & set(table["metadata"])
    # The caption's text stands in no cell: it follows its table.
    assert elements[elements.index(tables[0]) + 1]["text"] == "People"
    # A cell image: its record on the table, the image item right after it.
    image_table = tables[5]
    marker = f"[{image_id('cell.png')}]"
    assert image_table["metadata"]["raw_table"] == [["Pic"], [marker]]
    assert image_table["metadata"]["media"][0]["media_id"] == image_id("cell.png")
    following = elements[elements.index(image_table) + 1]
    assert following["text"] == marker and following["metadata"]["html_tags"] == ["body", "img"]


def test_table_cells_are_verbatim_and_multiline():
    elements = load(page("<table><tr><th>v</th><th>w</th></tr><tr><td>19.999999</td><td>Hello <b>world</b></td></tr></table>"))
    table = elements[0]
    assert table["metadata"]["raw_table"] == [["v", "w"], ["19.999999", "Hello\nworld"]]
    assert "19.999999" in table["text"] and "| Hello" in table["text"] and "| world" in table["text"]


def test_caption_standing_in_a_cell_is_kept():
    elements = load(page("<table><caption>Bob</caption><tr><th>Name</th></tr><tr><td>Bob</td></tr></table>"))
    assert [e["text"] for e in elements][1:] == ["Bob"]
    assert elements[0]["structure"] == "table" and "media" not in elements[0]["metadata"]


def test_rows_and_cells_outside_tables_and_empty_tables():
    assert load(page("<table></table>")) == []
    assert load(page("<table><caption>Only</caption></table>"))[0]["text"] == "Only"


def nested_tables(depth, inner="x"):
    return "<table><tr><td>" * depth + inner + "</td></tr></table>" * depth


def test_layout_table_page_keeps_headings_and_renders_its_data_table_once():
    elements = load((FIXTURES / "layout_page.html").read_text())
    by_text = {e["text"]: e for e in elements}
    headings = [(e["text"], e["metadata"]["html_tags"][-1]) for e in elements if e["metadata"]["html_tags"][-1][0] == "h"]
    assert headings == [("Field notes", "h1"), ("Spring", "h2"), ("Summer", "h2"), ("Method", "h3")]
    [table] = [e for e in elements if e["structure"] == "table"]
    assert table["metadata"]["raw_table"] == [["Species", "Count"], ["Swallow", "42"], ["Heron", "3"]]
    assert table["text"] == pipe(table["metadata"]["raw_table"])
    # Page content is not a table: no other element is rendered as one or padded.
    assert all("|" not in e["text"] for e in elements if e is not table)
    order = [e["text"] for e in elements]
    assert order.index("Spring") < order.index(table["text"]) < order.index("Summer")
    assert by_text["Dry weeks kept the herons near the weir."]["metadata"]["html_tags"][-3:] == ["tr", "td", "p"]
    nav = next(i for i, e in enumerate(elements) if "- [Home](/home.html)" in e["text"])
    assert elements[nav + 1]["metadata"]["html_tags"][-1] == "h1"
    assert order[-1] == "Written by the river group."
    assert sum(e["text"].startswith("[image_") for e in elements) == 1
    # The page parser sees headings, paragraphs and one table.
    structures = {e["text"]: e["structure"] for e in HTMLFlatParser().parse(copy.deepcopy(elements))}
    assert [structures[t] for t in ("Spring", "Method", "Dry weeks kept the herons near the weir.")] == [
        "heading 2",
        "heading 3",
        "paragraph",
    ]
    assert structures[table["text"]] == "table"


@pytest.mark.parametrize("depth", [2, 3, 800])
def test_nested_tables_are_each_rendered_once(depth):
    elements = load(page(nested_tables(depth)))
    [table] = elements
    assert table["metadata"]["raw_table"] == [["Data 1"], ["x"]]
    assert table["text"] == pipe([["Data 1"], ["x"]])
    tags = table["metadata"]["html_tags"]
    assert tags[0] == "body" and tags[-1] == "table" and tags.count("table") == 1 and tags.count("td") == depth - 1


def test_text_beside_a_nested_table_stays_in_document_order():
    inner = "<table><tr><th>H</th></tr><tr><td>v</td></tr></table>"
    elements = load(page(f"<table><tr><td>Before<br>{inner}After</td><td>side</td><td></td></tr><tr><td>next row</td></tr></table>"))
    assert [(e["text"], e["structure"]) for e in elements] == [
        ("Before", "uncategorized"),
        ("\n", "uncategorized"),
        (pipe([["H"], ["v"]]), "table"),
        ("After", "uncategorized"),
        ("side", "uncategorized"),
        ("next row", "uncategorized"),
    ]
    assert [e["metadata"]["html_tags"] for e in elements][-2:] == [["body", "tr", "td"], ["body", "tr", "td"]]
    assert not any({"colspan", "rowspan", "row_item"} & set(e["metadata"]) for e in elements)


# --- hostile pages -----------------------------------------------------------------------------


@pytest.mark.wall_clock
@pytest.mark.parametrize(
    "body, check",
    [
        ("<div>" * 100000 + "x" + "</div>" * 100000, lambda e: len(e[0]["metadata"]["html_tags"]) == 100001),
        (
            '<table><tr><td colspan="100000000">a</td><td>b</td></tr><tr><td>c</td><td>d</td></tr></table>',
            lambda e: e[0]["metadata"]["raw_table"][1][-1] == "b" and e[0]["metadata"]["raw_table"][2][:2] == ["c", "d"],
        ),
        (
            '<table><tr><td rowspan="abc">a</td><td>b</td></tr><tr><td>c</td><td>d</td></tr></table>',
            lambda e: e[0]["metadata"]["raw_table"] == [["Data 1", "Data 2"], ["a", "b"], ["c", "d"]],
        ),
        (
            '<table><tr><td rowspan="2" colspan="2">A</td></tr><tr><td>B</td><td>C</td></tr></table>',
            lambda e: e[0]["metadata"]["raw_table"][2] == ["A", "A", "B", "C"],
        ),
        (
            '<table><tr><td>a</td><td>b</td><td>c</td></tr><tr><td colspan="0">X</td><td>Y</td></tr></table>',
            lambda e: e[0]["metadata"]["raw_table"][2] == ["X", "Y", ""],
        ),
    ],
)
def test_hostile_pages_load_quickly_without_losing_cells(body, check):
    start = time.time()
    elements = load(page(body))
    assert time.time() - start < 2
    assert check(elements)
    # What a span or a depth asks for is bounded: it never multiplies into a result out of all
    # proportion to the page (a colspan of 10**8 taken at its word would be 10**8 cells).
    assert sum(len(row) for e in elements for row in e["metadata"].get("raw_table") or []) < 10_000
    assert sum(len(e["text"]) for e in elements) < 1_000_000


WIDE_ROW = "<table><tr>" + '<td colspan="1000">a</td>' * 1000 + "</tr></table>"
LONG_SPAN = '<table><tr><td colspan="1000">' + "x" * 20000 + "</td><td>b</td></tr></table>"


@pytest.mark.parametrize("loader_class", [HTMLFlatLoader, HTMLNestedLoader])
@pytest.mark.parametrize(
    "body, size, limit",
    [
        (WIDE_ROW, "999001 cells", "262144 cells"),
        (LONG_SPAN, "20000001 bytes", "8388608 bytes"),
        ("<table>" + '<tr><td rowspan="65534" colspan="1000">a</td></tr>' + "<tr><td>b</td></tr>" * 300 + "</table>", "301301 cells", "262144 cells"),
    ],
    ids=["wide_row", "long_spanning_text", "tall_wide_span"],
)
def test_spans_past_the_grid_limit_are_refused_naming_the_page(loader_class, body, size, limit):
    with pytest.raises(ValueError) as info:
        loader_class().load(page(body))
    assert not isinstance(info.value, HtmlLoadException)
    message = str(info.value)
    assert message.startswith("HTML string: ") and size in message and limit in message
    with pytest.raises(ValueError, match="^https://ex.org/articles/news/1: .*" + size):
        loader_class().load(page(body), element_metadata=METADATA)


def attributes(prefix, count):
    return "".join(f" {prefix}{i:x}" for i in range(count))


@pytest.mark.parametrize("loader_class", [HTMLFlatLoader, HTMLNestedLoader])
@pytest.mark.parametrize(
    "body",
    [
        f"<p{attributes('a', 40000)}>x</p>",
        # Repeats of a name are compared with every name kept before the one they match.
        f"<p{attributes('a', 5000)}{' a1387' * 100000}>x</p>",
    ],
    ids=["distinct_names", "repeats_of_a_late_name"],
)
def test_a_tag_of_costly_attributes_is_refused_before_it_is_parsed(loader_class, body):
    # The parser compares every attribute of a tag with the names kept before it: 40,000 names took seconds.
    hostile = page(body)
    with pytest.raises(ValueError) as info:
        loader_class().load(hostile)
    assert not isinstance(info.value, HtmlLoadException)
    assert re.fullmatch(
        rf"HTML string: the start tags of the page hold attributes that the HTML parser would compare \d+ times, "
        rf"more than the limit of \d+ for a page of {len(hostile.encode())} bytes",
        str(info.value),
    )
    with pytest.raises(ValueError, match="^https://ex.org/articles/news/1: the start tags of the page .* would compare"):
        loader_class().load(hostile, element_metadata=METADATA)


@pytest.mark.parametrize("loader_class", [HTMLFlatLoader, HTMLNestedLoader])
@pytest.mark.parametrize("repeats", [5000, 100000])
def test_text_the_parser_reads_as_repeated_attributes_loads(loader_class, repeats):
    # "x<y " opens a tag whose attributes are one name, repeated: cheap for the parser.
    text = json.dumps(loader_class().load(page("<p>before</p><pre>" + "x<y " * repeats + "</pre><p>after</p>")))
    assert "before" in text and "after" in text


@pytest.mark.parametrize("loader_class", [HTMLFlatLoader, HTMLNestedLoader])
def test_pages_with_tags_at_the_attribute_limit_load(loader_class):
    lines = "".join(f"<p{attributes('a', 1000)}>line {i}</p>" for i in range(50))
    # Attribute-like words where the parser reads no start tag are not counted.
    hidden = (
        f"<script>if (a<b{attributes('s', 5000)}) f();</script><!-- <q{attributes('c', 5000)} -->"
        f"<p title='<q{attributes('e', 5000)}'>hidden</p>"
    )
    text = json.dumps(loader_class().load(page(lines + hidden)))
    assert all(f"line {i}" in text for i in range(50)) and "hidden" in text


PAGE_TEXT = "<html><head>{meta}<title>Café</title></head><body><p>Crème brûlée – “quoted” ½</p></body></html>"


@pytest.mark.parametrize("loader_class", [HTMLFlatLoader, HTMLNestedLoader])
@pytest.mark.parametrize(
    "meta, codec, encoding",
    [
        ('<meta charset="iso-8859-1">', "latin-1", None),
        ('<meta http-equiv="Content-Type" content="text/html; charset=windows-1252">', "cp1252", None),
        ("", "utf-16", None),  # the byte order mark tells
        ("", "utf-16-be", "UTF-16BE"),
        ("", "cp1252", "cp1252"),
        ("", "utf-8-sig", None),
        ('<meta charset="iso-8859-1">', "utf-8", "utf-8"),  # the caller's encoding wins
    ],
    ids=["latin1_meta", "cp1252_http_equiv", "utf16_bom", "utf16be_given", "cp1252_given", "utf8_bom", "utf8_given"],
)
def test_page_files_are_read_in_their_character_set(tmp_path, loader_class, meta, codec, encoding):
    text = PAGE_TEXT.format(meta=meta)
    if codec == "latin-1":
        text = text.replace("–", "-").replace("“", '"').replace("”", '"')
    path = tmp_path / "page.html"
    path.write_bytes(text.encode(codec))
    options = {} if encoding is None else {"encoding": encoding}
    loaded = json.dumps(loader_class().load(path, **options), ensure_ascii=False)
    assert "Crème brûlée" in loaded and "½" in loaded
    assert ("“quoted”" in loaded) == (codec != "latin-1")


# A <meta> element found in bytes read as ASCII cannot truly name UTF-16: the page is UTF-8
# whatever it declares. Only a byte order mark makes a page UTF-16.
@pytest.mark.parametrize("loader_class", [HTMLFlatLoader, HTMLNestedLoader])
@pytest.mark.parametrize(
    "meta, codec",
    [
        ('<meta charset="utf-16">', "utf-8"),
        ('<meta charset="UTF-16LE">', "utf-8"),
        ("<meta charset='utf-16be'>", "utf-8"),
        ('<meta http-equiv="Content-Type" content="text/html; charset=utf-16">', "utf-8"),
        ('<meta charset="unicode">', "utf-8"),
        ('<meta charset="x-user-defined">', "cp1252"),
        ('<meta charset="utf-16">', "utf-16"),  # with its byte order mark: truly UTF-16
        ('<meta charset="utf-16be">', "utf-16-be-bom"),
    ],
    ids=["utf16", "utf16le_upper", "utf16be", "utf16_http_equiv", "unicode", "x_user_defined", "utf16_bom",
         "utf16be_bom"],
)
def test_a_page_declaring_utf16_without_a_byte_order_mark_is_read_as_utf8(tmp_path, loader_class, meta, codec):
    text = PAGE_TEXT.format(meta=meta)
    path = tmp_path / "page.html"
    path.write_bytes(b"\xfe\xff" + text.encode("utf-16-be") if codec == "utf-16-be-bom" else text.encode(codec))
    loaded = json.dumps(loader_class().load(path), ensure_ascii=False)
    assert "Crème brûlée – “quoted” ½" in loaded


@pytest.mark.parametrize("loader_class", [HTMLFlatLoader, HTMLNestedLoader])
@pytest.mark.parametrize(
    "data, options, message",
    [
        ("<html><body><p>caf\xe9</p></body></html>".encode("latin-1"), {}, r"page\.html: the page's bytes are not UTF-8 \(at byte 18\)"),
        (b'<html><head><meta charset="no-such-set"></head></html>', {}, r"page\.html: the page's character set 'no-such-set' is not known"),
        (b"<html><body>\x81</body></html>", {"encoding": "shift_jis"}, r"page\.html: the page's bytes do not decode as shift_jis"),
        (b'<html><head><meta charset="utf-16"></head><body>caf\xe9</body></html>', {},
         r"page\.html: the page's bytes are not UTF-8 \(at byte 51\), which its declared character set 'utf-16' is read as"),
    ],
    ids=["undeclared_latin1", "unknown_declared", "undecodable", "utf16_declared_latin1"],
)
def test_page_files_that_do_not_decode_are_refused_naming_the_file(tmp_path, loader_class, data, options, message):
    path = tmp_path / "page.html"
    path.write_bytes(data)
    with pytest.raises(ValueError, match=message) as info:
        loader_class().load(path, **options)
    assert not isinstance(info.value, UnicodeDecodeError) and str(path) in str(info.value)


def test_an_encoding_that_is_no_text_is_refused(tmp_path):
    path = tmp_path / "page.html"
    path.write_bytes(b"<html><body><p>x</p></body></html>")
    with pytest.raises(TypeError, match="^encoding must be str or None, not int$"):
        HTMLFlatLoader().load(path, encoding=8859)


def test_meta_names_of_item_keys_are_ignored():
    head = "".join(f'<meta name="{n}" content="100000000">' for n in ("colspan", "media", "rowspan", "html_tags", "href"))
    elements = load(page("<table><tr><td>a</td><td>b</td></tr></table>", head))
    assert elements[0]["metadata"]["raw_table"] == [["Data 1", "Data 2"], ["a", "b"]]
    assert not {"colspan", "media", "rowspan", "href"} & set(elements[0]["metadata"])


# --- removal rules -----------------------------------------------------------------------------


class AdRules(RemovedComponents):
    def get_partial_class(self):
        return ["ad"]


def test_removed_components_subclass():
    elements = load((FIXTURES / "article.html").read_text(), removed_components=AdRules())
    found = [e["text"] for e in elements]
    assert "Advertisement" not in found and "inside" not in found and "Kept" in found

    class KeepScripts(RemovedComponents):
        def get_html_tags(self):
            return []

    kept = load(page("<script>var x = 1;</script>"), removed_components=KeepScripts())
    assert kept[0]["text"] == "var x = 1;"


def test_failing_rules_raise_chained_html_load_exception():
    class Broken(RemovedComponents):
        def get_full_class(self):
            raise RuntimeError("boom")

    with pytest.raises(HtmlLoadException) as info:
        load(page('<div class="x">t</div>'), removed_components=Broken())
    error = info.value
    assert str(error) == error.message == "Failed to process HTML tag <body>: Failed to process HTML tag <div>: boom"
    assert isinstance(error.__cause__, HtmlLoadException)
    assert error.__cause__.message == "Failed to process HTML tag <div>: boom"
    assert isinstance(error.__cause__.__cause__, RuntimeError)


def test_removed_components_rules():
    rules = RemovedComponents()
    assert rules.get_html_tags() == ["script", "style"] and rules.get_partial_class() == [] == rules.get_full_class()
    assert RemovedComponents.is_removed_component("script", None, rules)
    assert not RemovedComponents.is_removed_component("script", None, None)
    assert not RemovedComponents.is_removed_component("SCRIPT", None, rules)

    class Rules(RemovedComponents):
        def get_partial_class(self):
            return ["ad", "a b"]

        def get_full_class(self):
            return ["box wide", ""]

    assert RemovedComponents.is_removed_component("div", "x\tad", Rules())
    assert RemovedComponents.is_removed_component("div", "box wide", Rules())
    assert RemovedComponents.is_removed_component("div", "", Rules())
    assert not RemovedComponents.is_removed_component("div", "a b", RemovedComponents())
    assert not RemovedComponents.is_removed_component("div", "ad-x", Rules())
    assert RemovedComponents.check_list_in_substring(" a\u00a0b ", ["b"])
    assert not RemovedComponents.check_list_in_substring("   ", ["", " "])


# --- helpers -------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "text, expected",
    [(None, ""), ("", ""), (" \t\n ", ""), ("a \u00a0\r\n\t b", "a b"), ("  x  y ", "x y"), ("a\u2003b\x1cc", "a b c"),
     # Every ASCII separator the host's str.split() cuts at, and the control bytes it keeps.
     ("a\x0bb\x0cc\x1fd\x08e\x7ff\x00g", "a b c d\x08e\x7ff\x00g")],
)
def test_clean_text(text, expected):
    assert StringUtils.clean_text(text) == expected


@pytest.mark.parametrize("separator", [" ", "  ", "\t", " \n", "\x1f", "\u00a0", "\u3000", "\u00e9", "\x00", "\x08", "\x7f"])
def test_clean_text_joins_words_wherever_a_separator_falls(separator):
    """Long runs of words are cleaned as a whole: a separator at any place in them, and blanks
    at either end, are cleaned as they are anywhere else."""
    words = "lorem ipsum dolor sit amet consectetur adipiscing elit " * 3
    for at in range(len(words)):
        for text in (words[:at] + separator + words[at:], separator + words[:at], words[:at] + separator):
            assert StringUtils.clean_text(text) == " ".join(text.split()), (at, text)


def test_clean_text_cuts_at_the_hosts_white_space_and_nowhere_else_in_all_of_unicode():
    """Every code point but the surrogates, each between two letters: the text is cut exactly
    where the host's str.split() cuts it."""
    text = "x".join(chr(cp) for cp in range(0x110000) if not 0xD800 <= cp < 0xE000)
    assert StringUtils.clean_text(text) == " ".join(text.split())


def test_string_helpers():
    assert StringUtils.remove_extension("a.b.c") == "a.b"
    assert StringUtils.remove_extension(".env") == ""
    assert StringUtils.remove_extension("dir.d/file") == "dir"
    assert StringUtils.remove_extension("name") == "name"
    assert StringUtils.append_character("x\n", "*") == "x *\n"
    assert StringUtils.append_character("x\n\n", "*") == "x\n *\n"
    assert StringUtils.append_character("", "*") == " *"


@pytest.mark.parametrize(
    "url, base, expected",
    [
        ("x.html", "https://ex.org/articles/news/1", "https://ex.org/articles/news/x.html"),
        ("../x.html", "https://ex.org/articles/news/1", "https://ex.org/articles/x.html"),
        ("/x.html", "https://ex.org/articles/news/1", "https://ex.org/x.html"),
        ("//cdn.org/a", "https://ex.org/", "//cdn.org/a"),
        ("mailto:a@b", "https://ex.org/", "mailto:a@b"),
        ("x.html", "result", "x.html"),
        ("x.html", "", "x.html"),
        ("", "https://ex.org/a", "https://ex.org/a"),
        ("http://[x", "https://ex.org/", "http://[x"),
    ],
)
def test_resolve_relative_url(url, base, expected):
    assert resolve_relative_url(url, base) == expected


@pytest.mark.parametrize(
    "source, accepted",
    [
        ("<HTML><BODY>x</BODY></HTML >", True),
        ("<html><body>x</body></html\n>", True),
        ("<html><body>x</body></HTML\t\r\n>", True),
        ("<html><body>x</body></html/>", True),
        ('<html><body>x</body></html lang="en">', True),
        ("<html><body>x</body></htmlx>", False),
        ("<html><body>x</body></ html>", False),
        ("<html><body>x</body></html", False),
        ("<html><body>x</body></html ", False),
        ("<div></div></html>", False),
    ],
)
def test_every_end_tag_form_of_html_is_accepted(source, accepted):
    assert is_html_content(source) is accepted
    if accepted:
        assert load(source)[0]["text"] == "x"
    else:
        with pytest.raises(ValueError, match="does not appear to be HTML"):
            load(source)


def test_manual_page_closing_with_a_line_break_in_its_end_tag():
    elements = load((FIXTURES / "manual_page.html").read_text())
    found = texts(elements)
    assert found[0] == ("Installing the tools", ["title"])
    assert ("Chapter 2. Installing the tools", ["body", "div", "h1"]) in found
    assert ("2.1. Requirements", ["body", "div", "h2"]) in found
    assert any(e["structure"] == "table" and e["metadata"]["raw_table"][0] == ["Tools Guide"] * 3 for e in elements)


def test_is_html_content_and_title_tag():
    assert is_html_content("</HTML> then <html")
    assert is_html_content("<htmlx></html>")
    assert not is_html_content("<div></div>") and not is_html_content("<html>")
    metadata = ElementMetadata(source="s", source_type="html", loaded_datetime="d", title="T")
    [title] = extract_html_title_tag(metadata)
    assert title.text == "T" and title.structure == "title" and title.metadata.html_tags == ["title"]
    assert not hasattr(metadata, "html_tags") or "html_tags" not in metadata.model_dump()
    assert extract_html_title_tag(ElementMetadata(source="s", source_type="html", loaded_datetime="d")) == []


# --- the base loader and bad input ---------------------------------------------------------------


def test_base_loader_hands_the_page_to_its_conversion():
    calls = []

    def conversion(url, html, removed, metadata):
        calls.append((url, html, removed, metadata))
        return ["done"]

    loader = HTMLBaseLoader(conversion)
    rules = RemovedComponents()
    assert loader.load("<html></html>", [{"old": 1}], removed_components=rules, original_source="x") == ["done"]
    assert calls == [("result", "<html></html>", rules, None)]
    assert HTMLBaseLoader.URL_INDEX == 0 and HTMLBaseLoader.CONTENT_INDEX == 1
    assert issubclass(HTMLFlatLoader, HTMLBaseLoader)


# Long enough for the page check to run without the GIL.
LONG_BODY = "<p>x</p>" * 10_000


@pytest.mark.parametrize(
    "source",
    ["", "plain text", "<div>x</div>", "<html><body>", "/tmp/page.html",
     pytest.param("<html><body>" + LONG_BODY, id="long page without its end tag")],
)
@pytest.mark.parametrize("loader", [HTMLFlatLoader, HTMLNestedLoader])
def test_not_html_is_refused(source, loader):
    with pytest.raises(ValueError, match=r"^The provided source does not appear to be HTML\.$"):
        loader().load(source)


def test_a_long_page_is_checked_and_loaded_by_both_loaders():
    source = "<html><body>" + LONG_BODY + "</body></html>"
    assert len(HTMLFlatLoader().load(source)) == 10_000
    assert len(HTMLNestedLoader().load(source)) == 10_000


def test_bad_arguments():
    with pytest.raises(TypeError):
        HTMLFlatLoader().load(b"<html></html>")
    with pytest.raises(HtmlLoadException) as info:
        load(page("<p>x</p>"), element_metadata={"source": "s", "source_type": "html"})
    assert info.value.message == (
        "Failed to get metadata from response: element_metadata should contain source_type, source, and loaded_datetime"
    )
    assert isinstance(info.value.__cause__, ValueError)
    with pytest.raises(HtmlLoadException, match="^Failed to get metadata from response: "):
        load(page("<p>x</p>"), element_metadata=dict(METADATA, source=5))
    assert load(page("<p>x</p>"), element_metadata={})[0]["metadata"]["source"] == "result"


def test_exception_classes():
    error = HtmlLoadException("m")
    assert error.message == "m" and str(error) == "m" and isinstance(error, Exception)
    assert HtmlLoadException.__module__ == "sorvane.loader.html.exception.html_load_exception"
    assert HTMLFlatLoader.__module__ == "sorvane.loader.html.flat.html_flat_loader"
    assert RemovedComponents.__module__ == "sorvane.loader.html.utils.removed_components"
    # The result is plain JSON data: it reads back from its JSON text unchanged (no tuples, no
    # records, no keys that are not strings).
    elements = load(page("<p>x</p>"))
    assert elements and json.loads(json.dumps(elements)) == elements


def test_renderer_path_setup_joins_with_colon(tmp_path, monkeypatch):
    monkeypatch.setenv("MINGW_BIN_PATH", str(tmp_path))
    monkeypatch.setenv("PATH", "/usr/bin")
    html_flat_base_handler.setup_mingw_path_for_cairosvg()
    import os

    assert os.environ["PATH"] == f"{tmp_path}:/usr/bin"
    monkeypatch.delenv("PATH")
    html_flat_base_handler.setup_mingw_path_for_cairosvg()
    assert os.environ["PATH"] == str(tmp_path)
    monkeypatch.setenv("PATH", "/usr/bin")
    monkeypatch.setenv("MINGW_BIN_PATH", str(tmp_path / "missing"))
    html_flat_base_handler.setup_mingw_path_for_cairosvg()
    assert os.environ["PATH"] == "/usr/bin"


def test_page_conversion_takes_text_or_bytes():
    convert = HTMLFlatLoader()._load_from_html_string
    from_bytes = convert("https://ex.org/a/", "<html><body><p>é</p></body></html>".encode())
    assert from_bytes == convert("https://ex.org/a/", "<html><body><p>é</p></body></html>")
    assert from_bytes[0]["text"] == "é" and from_bytes[0]["metadata"]["source"] == "https://ex.org/a/"
