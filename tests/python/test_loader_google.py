import base64
import collections
import copy
import hashlib
import http.server
import json
import logging
import pickle
import re
import sys
import threading
import time

import pytest

import sorvane.loader.google as google_package
from sorvane.loader import PipelineLoader
from sorvane.loader.exception import UnsupportedFileExtensionError
from sorvane.loader.google import GoogleDocsJSONLoader
from sorvane.loader.google import google_docs_json_loader as module
from sorvane.model.element import Element
from sorvane.model.element_metadata import ElementMetadata
from sorvane.parser.document import GoogleDocsJSONParser

LOGGER = "sorvane.loader.google.google_docs_json_loader"


# --- a loopback image server ------------------------------------------------------------------


class ImageServer:
    """Serves fixed bodies by path on 127.0.0.1 and records every path asked for."""

    def __init__(self):
        self.bodies = {}
        self.requests = []
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                server.requests.append(self.path)
                if self.path == "/stream-too-large":
                    # No Content-Length: the size shows only while reading.
                    self.send_response(200)
                    self.send_header("Connection", "close")
                    self.end_headers()
                    block = b"\0" * (1 << 20)
                    try:
                        for _ in range(60):
                            self.wfile.write(block)
                    except (BrokenPipeError, ConnectionResetError):
                        pass
                    return
                body = server.bodies.get(self.path)
                if body is None:
                    self.send_error(404, "Not Found")
                    return
                self.send_response(200)
                self.send_header("Content-Type", "image/png")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.base = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        self.thread = threading.Thread(target=self.httpd.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)
        self.thread.start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


@pytest.fixture
def server(fixtures):
    instance = ImageServer()
    for name in ("red.png", "blue.png"):
        instance.bodies[f"/images/{name}"] = (fixtures / "google_docs" / "images" / name).read_bytes()
    yield instance
    instance.close()


def media_id_of(data):
    encoded = base64.b64encode(data).decode()
    return "image_" + hashlib.sha256(encoded.encode()).hexdigest()[:16]


# --- small documents written by hand --------------------------------------------------------


def run(content, link=None):
    node = {"content": content}
    if link is not None:
        node["textStyle"] = {"link": link}
    return {"textRun": node}


def para(*elements, **fields):
    node = {"elements": list(elements)}
    node.update(fields)
    return {"paragraph": node}


def text_para(text, **fields):
    return para(run(text + "\n"), **fields)


def cell(text="", **style):
    node = {"content": [text_para(text)] if text else []}
    if style:
        node["tableCellStyle"] = style
    return node


def table(*rows, header=None, **fields):
    node = {"rows": len(rows), "tableRows": []}
    for index, cells in enumerate(rows):
        row = {"tableCells": list(cells)}
        if header == index:
            row["tableRowStyle"] = {"tableHeader": True}
        node["tableRows"].append(row)
    node.update(fields)
    return {"table": node}


def image_object(url, **fields):
    return {"inlineObjectProperties": {"embeddedObject": {"imageProperties": {"contentUri": url}, **fields}}}


@pytest.fixture
def load(tmp_path):
    counter = iter(range(1000))

    def load_document(document, *args, **kwargs):
        path = tmp_path / f"doc{next(counter)}.json"
        path.write_text(json.dumps(document), encoding="utf-8")
        return GoogleDocsJSONLoader().load(str(path), *args, **kwargs)

    return load_document


def body(*content, **tab_fields):
    return {"body": {"content": list(content)}, **tab_fields}


def texts(elements):
    return [element["text"] for element in elements]


# --- package surface --------------------------------------------------------------------------


def test_package_exports_the_loader_and_its_module_constants():
    assert google_package.__all__ == ["GoogleDocsJSONLoader"]
    assert GoogleDocsJSONLoader.__module__ == "sorvane.loader.google.google_docs_json_loader"
    assert module._REQUEST_TIMEOUT_SECONDS == 30
    assert module._DEFAULT_NAMED_STYLE == "NORMAL_TEXT"
    assert (module._SECTION_VARIANT_DEFAULT, module._SECTION_VARIANT_FIRST_PAGE,
            module._SECTION_VARIANT_EVEN_PAGE) == ("default", "first_page", "even_page")
    assert module._PLACEHOLDER_EQUATION == "[EQUATION]"
    assert module._SHEETS_CHART_BASE_URL.startswith("https://")
    assert module._SHEETS_CHART_BASE_URL.endswith("/spreadsheets/d/{spreadsheet_id}")
    assert module._UNORDERED_GLYPH_TYPES == {"", "GLYPH_TYPE_UNSPECIFIED", "NONE"}
    assert module.logger.name == LOGGER
    assert not hasattr(GoogleDocsJSONLoader, "_REQUEST_TIMEOUT_SECONDS")


# --- the acceptance document ------------------------------------------------------------------


@pytest.fixture
def acceptance(fixtures, server, tmp_path):
    text = (fixtures / "google_docs" / "acceptance.json").read_text(encoding="utf-8")
    path = tmp_path / "acceptance.json"
    path.write_text(text.replace("http://IMAGE_SERVER", server.base), encoding="utf-8")
    return str(path)


def test_acceptance_document_loads_in_reading_order(acceptance, server, fixtures, caplog):
    caplog.set_level(logging.WARNING, logger=LOGGER)
    earlier = [{"text": "earlier", "structure": "uncategorized", "metadata": {"source": "x"}}]
    snapshot = copy.deepcopy(earlier)
    result = GoogleDocsJSONLoader().load(acceptance, earlier)

    assert result[0] is earlier[0] and earlier == snapshot and len(earlier) == 1
    elements = result[1:]
    red = (fixtures / "google_docs" / "images" / "red.png").read_bytes()
    blue = (fixtures / "google_docs" / "images" / "blue.png").read_bytes()
    red_id, blue_id = media_id_of(red), media_id_of(blue)

    guide = [e for e in elements if e["metadata"].get("tab_title") == "Guide"]
    assert [(e["structure"], e["text"]) for e in guide] == [
        ("header", "Company Confidential"),
        ("header", "First page header"),
        ("uncategorized", "Field Guide"),
        ("uncategorized", "Overview"),
        ("uncategorized", "See the [project site](https://example.org/project) and ask "
                          "Ada Lovelace <ada@example.org> about [EQUATION] first.[^1:  Measured in 2024.]"),
        ("uncategorized", "1. Prepare"),
        ("uncategorized", "  1. Collect samples"),
        ("uncategorized", "  2. Label them"),
        ("uncategorized", "2. Measure"),
        ("uncategorized", "    \u25e6 loose note"),
        ("table", guide[10]["text"]),
        ("uncategorized", f"Before [{red_id}] after"),
        ("image", f"[{red_id}] Title: Red square Description: A small red square"),
        ("uncategorized", f"Floating picture\n[{blue_id}]"),
        ("image", f"[{blue_id}] Description: A blue square"),
        ("uncategorized", "Broken picture here"),
        ("footer", "Page footer"),
    ]
    assert [e["metadata"].get("section_variant") for e in guide[:2]] == ["default", "first_page"]
    assert guide[-1]["metadata"]["section_variant"] == "default"
    assert all("section_variant" not in e["metadata"] for e in guide[2:-1])

    base_keys = ["source", "source_type", "loaded_datetime", "document_title", "document_id", "tab_title"]
    overview = guide[3]["metadata"]
    assert list(overview) == base_keys + ["named_style_type", "heading_id"]
    assert (overview["source"], overview["source_type"]) == ("acceptance.json", "google_docs")
    assert (overview["document_title"], overview["document_id"]) == ("Field Guide", "1AbCdEfGhIjKlMnOp")
    assert (overview["named_style_type"], overview["heading_id"]) == ("HEADING_1", "h.overview")
    assert guide[4]["metadata"]["links"] == ["https://example.org/project"]
    assert (guide[6]["metadata"]["list_id"], guide[6]["metadata"]["list_nesting_level"]) == ("kix.list1", 1)

    merged = guide[10]["metadata"]["raw_table"]
    assert merged == [["Name", "Size", "Colour"], ["Alpha", "3", "red"], ["Alpha", "5", "blue"]]
    assert guide[10]["text"] == ("|    | Name   |   Size | Colour   |\n|---:|:-------|-------:|:---------|\n"
                                 "|  0 | Alpha  |      3 | red      |\n|  1 | Alpha  |      5 | blue     |")

    inline_media = guide[11]["metadata"]["media"]
    assert inline_media == [guide[12]["metadata"]["media"][0]]
    assert list(inline_media[0]) == ["media_type", "media_content", "media_content_type", "media_id",
                                     "image_title", "image_description"]
    assert inline_media[0]["media_type"] == "image" and inline_media[0]["media_content_type"] == "base64"
    assert base64.b64decode(inline_media[0]["media_content"]) == red
    assert (inline_media[0]["image_title"], inline_media[0]["image_description"]) == ("Red square",
                                                                                       "A small red square")
    assert "named_style_type" not in guide[12]["metadata"] and guide[12]["metadata"]["tab_title"] == "Guide"
    assert guide[14]["metadata"]["media"][0]["image_title"] == ""

    details = [e for e in elements if e["metadata"].get("tab_title") == "Details"]
    assert texts(details) == [
        "Details",
        "1. Child step",
        "Chart: [Sales by month](https://docs.google.com/spreadsheets/d/sheet123)",
        "Back to the [overview](#h.overview)",
    ]
    assert "media" not in details[2]["metadata"] and "links" not in details[2]["metadata"]
    appendix = [e for e in elements if e["metadata"].get("tab_title") == "Appendix"]
    assert texts(appendix) == ["1. Appendix step", "---"]
    assert len(guide) + len(details) + len(appendix) == len(elements)
    assert texts(elements) == texts(guide) + texts(details) + texts(appendix)
    assert len({e["metadata"]["loaded_datetime"] for e in elements}) == 1
    assert "stale top-level body" not in texts(elements)

    # One request per image object; the linked chart's address is never fetched.
    assert sorted(server.requests) == ["/images/blue.png", "/images/missing.png", "/images/red.png"]
    warnings = [r for r in caplog.records if r.name == LOGGER]
    assert len(warnings) == 1 and warnings[0].levelno == logging.WARNING
    assert warnings[0].getMessage().startswith("Skipping image kix.img_missing: request failed \u2014 404 ")


def test_the_document_parser_reads_the_loaders_output(acceptance):
    elements = GoogleDocsJSONLoader().load(acceptance)
    parsed = GoogleDocsJSONParser().parse(elements)
    structures = {e["text"]: e["structure"] for e in parsed}
    assert structures["Field Guide"] == "title"
    assert structures["Overview"] == "heading 1"
    assert structures["Details"] == "heading 2"
    assert structures["Company Confidential"] == "header"


def test_pipeline_passes_earlier_elements_through(acceptance):
    pipeline = PipelineLoader()
    pipeline.add_loader(GoogleDocsJSONLoader())
    direct = GoogleDocsJSONLoader().load(acceptance)
    piped = pipeline.load(acceptance)
    assert texts(piped) == texts(direct)


def test_legacy_document_without_tabs(fixtures):
    elements = GoogleDocsJSONLoader().load(str(fixtures / "google_docs" / "legacy.json"))
    assert [(e["structure"], e["text"]) for e in elements] == [
        ("header", "Legacy header"),
        ("uncategorized", "Legacy body"),
        ("uncategorized", "[Legacy body](#h.x)"),  # the table of contents entry, in its place
        ("footer", "Legacy footer"),
    ]
    assert all("tab_title" not in e["metadata"] for e in elements)
    assert elements[0]["metadata"]["document_id"] == "legacy-1"


# --- load: arguments and bad input -----------------------------------------------------------


def test_extension_is_checked_before_the_file_is_opened(tmp_path, load):
    with pytest.raises(UnsupportedFileExtensionError) as refused:
        GoogleDocsJSONLoader().load(str(tmp_path / "missing.json.txt"))
    assert refused.value.message == "File extension 'txt' is not supported for 'Google Docs JSON Loader'"
    with pytest.raises(KeyError):
        GoogleDocsJSONLoader().load()
    upper = tmp_path / "DOC.JSON"
    upper.write_text(json.dumps(body(text_para("x"))), encoding="utf-8")
    assert texts(GoogleDocsJSONLoader().load(source=str(upper))) == ["x"]


@pytest.mark.parametrize("loaded", [None, []])
def test_nothing_earlier_and_an_empty_document(load, loaded):
    assert load({}, loaded) == []


def test_earlier_elements_come_back_first_even_when_odd(load):
    earlier = [{"text": "a"}, ("not", "a", "dict")]
    result = load(body(text_para("mine")), loaded_elements=earlier)
    assert result[0] is earlier[0] and result[1] is earlier[1] and texts(result[2:]) == ["mine"]
    assert len(earlier) == 2
    with pytest.raises(TypeError, match="loaded_elements"):
        load(body(text_para("mine")), {"text": "a"})


def test_original_source_replaces_the_path(load):
    [element] = load(body(text_para("x")), original_source="https://docs.example/d/1")
    assert element["metadata"]["source"] == "https://docs.example/d/1"
    [element] = load(body(text_para("x")), original_source="")
    assert element["metadata"]["source"].startswith("doc") and element["metadata"]["source"].endswith(".json")


def test_files_that_are_not_json(tmp_path):
    bad = tmp_path / "bad.json"
    bad.write_text("{not json", encoding="utf-8")
    with pytest.raises(ValueError):
        GoogleDocsJSONLoader().load(str(bad))
    latin = tmp_path / "latin.json"
    latin.write_bytes(b'{"title": "\xe9"}')
    with pytest.raises(UnicodeDecodeError):
        GoogleDocsJSONLoader().load(str(latin))
    with pytest.raises(FileNotFoundError):
        GoogleDocsJSONLoader().load(str(tmp_path / "absent.json"))


# --- what the host's json reads and what it refuses ------------------------------------------


def write_text(tmp_path, text):
    path = tmp_path / "doc.json"
    path.write_text(text, encoding="utf-8")
    return path


@pytest.mark.parametrize("escaped", [
    r"\ud800",                # a lone high surrogate
    r"\ud83d\ude00",          # a pair: one character
    r"\udc00",                # a lone low surrogate
    r"a\ud800\u0041",         # a high surrogate followed by another escape
    r"\ude00\ud83d\ude00",    # a lone low surrogate, then a pair
])
def test_surrogate_escapes_read_as_the_hosts_json_reads_them(tmp_path, escaped):
    expected = json.loads(f'"{escaped}"')
    document = body(text_para("@@"), table([cell("@@"), cell("x")]), title="@@")
    path = write_text(tmp_path, json.dumps(document).replace("@@", escaped))
    paragraph, grid = GoogleDocsJSONLoader().load(str(path))
    assert paragraph["text"] == expected and paragraph["metadata"]["document_title"] == expected
    assert grid["metadata"]["raw_table"] == [[expected, "x"]]


def test_a_surrogate_pair_is_one_character(tmp_path):
    path = write_text(tmp_path, json.dumps(body(text_para("@@"))).replace("@@", r"\ud83d\ude00"))
    assert GoogleDocsJSONLoader().load(str(path))[0]["text"] == "\U0001F600"


@pytest.mark.parametrize("text, message", [
    ("", "expected a value at line 1, column 1"),
    ("   \n", "expected a value at line 2, column 1"),
    ('{"title": "T", "body": {"content": [', "expected a value at line 1, column 37"),
    ('{"title": "T", "body": {"content": [{"paragraph"', "expected ':' after a member name at line 1, column 49"),
    ('{"title": "cut', "a string is not closed at line 1, column 11"),
    ('{\n  "title": "\u00e9\u00e9",\n  "body": {"content": [}\n}', "expected a value at line 3, column 24"),
    ('{"title": "\u00e9\u00e9" "body": {}}', "expected ',' or '}' after an object member at line 1, column 16"),
    ('{"body": {"content": [1 2]}}', "expected ',' or ']' after a list item at line 1, column 25"),
    ('{"title": "a\\qb"}', "an invalid escape in a string at line 1, column 13"),
    ('{"title": "\\ud800\\u00g0"}', "an invalid \\u escape in a string at line 1, column 19"),
    ('{"title": 1,}', "expected a member name in double quotes at line 1, column 13"),
    ("{} {}", "unexpected text after the document's value at line 1, column 4"),
    ("\ufeff{}", "it starts with a byte order mark at line 1, column 1"),
])
def test_text_that_is_not_json_is_refused_in_our_words(tmp_path, text, message):
    path = write_text(tmp_path, text)
    with pytest.raises(ValueError) as refused:
        GoogleDocsJSONLoader().load(str(path))
    assert str(refused.value) == f"Google Docs JSON '{path}' is not valid JSON: {message}"
    # The place is where the host's json puts it.
    if not text.startswith("\ufeff"):
        with pytest.raises(json.JSONDecodeError) as host:
            json.loads(text)
        assert message.endswith(f"at line {host.value.lineno}, column {host.value.colno}")
    assert type(pickle.loads(pickle.dumps(refused.value))) is ValueError


@pytest.mark.parametrize("document, message", [
    ([], "the document must be an object, not list"),
    ("text", "the document must be an object, not str"),
    ({"body": []}, "'body' must be an object, not list"),
    ({"tabs": [{"documentTab": 3}]}, "'documentTab' must be an object, not int"),
    ({"body": {"content": [{"table": {"tableRows": ["row"]}}]}}, "items of 'tableRows' must be objects, not str"),
])
def test_a_wrong_type_where_an_object_belongs_names_the_document(tmp_path, document, message):
    path = write_text(tmp_path, json.dumps(document))
    with pytest.raises(TypeError) as refused:
        GoogleDocsJSONLoader().load(str(path))
    assert str(refused.value) == f"Google Docs JSON '{path}': {message}"


@pytest.mark.parametrize("document, key", [
    ([], "object"),
    ({"title": None}, "'title'"),
    ({"tabs": {}}, "'tabs'"),
    ({"tabs": ["x"]}, "'tabs'"),
    ({"body": {"content": None}}, "'content'"),
    ({"body": {"content": [1]}}, "'content'"),
    ({"body": {"content": [{"paragraph": None}]}}, "'paragraph'"),
    ({"body": {"content": [para(run("x\n"), paragraphStyle=[])]}}, "'paragraphStyle'"),
    ({"body": {"content": [para(run("x\n"), bullet={"nestingLevel": "1"})]}}, "'nestingLevel'"),
    ({"body": {"content": [para(run("x\n"), bullet=True)]}}, "'bullet'"),
    ({"body": {"content": [para({"textRun": {"content": 5}})]}}, "'content'"),
    ({"body": {"content": [para({"textRun": "x"})]}}, "'textRun'"),
    ({"body": {"content": [table([{"tableCellStyle": {"columnSpan": 1.5}, "content": [text_para("x")]}])]}},
     "'columnSpan'"),
    ({"documentStyle": {"defaultHeaderId": 7}}, "'defaultHeaderId'"),
    ({"inlineObjects": [], "body": {"content": [para(run("x\n"))]}}, "'inlineObjects'"),
])
def test_wrongly_typed_nodes_raise_type_errors_naming_the_key(load, document, key):
    with pytest.raises(TypeError, match=key):
        load(document)


@pytest.mark.parametrize("level", [-1, 101, 10**30, -10**30])
def test_nesting_levels_outside_the_api_range_are_refused(load, level):
    with pytest.raises(ValueError, match=f"'nestingLevel' {level} is outside 0..100"):
        load(body(text_para("x", bullet={"listId": "l", "nestingLevel": level})))


def test_rich_link_without_its_required_keys(load):
    with pytest.raises(KeyError, match="richLinkProperties"):
        load(body(para({"richLink": {}})))
    with pytest.raises(KeyError, match="uri"):
        load(body(para({"richLink": {"richLinkProperties": {"title": "t"}}})))


# --- tabs, sections and metadata ------------------------------------------------------------


def tab(title, *content, children=(), **tab_fields):
    return {"tabProperties": {"title": title}, "documentTab": body(*content, **tab_fields),
            "childTabs": list(children)}


def test_tabs_are_walked_depth_first_with_their_own_titles(load):
    document = {"title": "", "documentId": "only-id", "body": {"content": [text_para("ignored")]}, "tabs": [
        tab("A", text_para("a"), children=[tab("", text_para("a1"), children=[tab("A1a", text_para("a1a"))])]),
        tab("B", text_para("b")),
    ]}
    elements = load(document)
    assert texts(elements) == ["a", "a1", "a1a", "b"]
    assert [e["metadata"].get("tab_title") for e in elements] == ["A", None, "A1a", "B"]
    assert all("document_title" not in e["metadata"] and e["metadata"]["document_id"] == "only-id"
               for e in elements)


SECTIONS = {
    "headers": {k: {"content": [text_para(k)]} for k in ("hd", "hf", "he")},
    "footers": {k: {"content": [text_para(k)]} for k in ("fd", "ff", "fe")},
}


@pytest.mark.parametrize("style, expected", [
    ({"defaultHeaderId": "hd", "firstPageHeaderId": "hf"}, [("hd", "default"), ("body", None)]),
    ({"defaultHeaderId": "hd", "firstPageHeaderId": "hf", "evenPageHeaderId": "he", "defaultFooterId": "fd",
      "firstPageFooterId": "ff", "evenPageFooterId": "fe", "useFirstPageHeaderFooter": True,
      "useEvenPageHeaderFooter": True},
     [("hd", "default"), ("hf", "first_page"), ("he", "even_page"), ("body", None), ("fd", "default"),
      ("ff", "first_page"), ("fe", "even_page")]),
    ({"defaultHeaderId": "hd", "firstPageHeaderId": "hd", "useFirstPageHeaderFooter": True},
     [("hd", "default"), ("hd", "first_page"), ("body", None)]),
    ({"defaultHeaderId": "", "defaultFooterId": "unknown"}, [("body", None)]),
])
def test_header_and_footer_variants(load, style, expected):
    elements = load(body(text_para("body"), documentStyle=style, **SECTIONS))
    assert [(e["text"], e["metadata"].get("section_variant")) for e in elements] == expected
    assert all(e["structure"] == {"h": "header", "f": "footer", "b": "uncategorized"}[e["text"][0]]
               for e in elements)


def test_list_numbering_runs_through_sections_in_walk_order(load):
    lists = {"L": {"listProperties": {"nestingLevels": [{"glyphType": "DECIMAL"}]}}}
    item = lambda text: text_para(text, bullet={"listId": "L"})  # noqa: E731
    document = body(item("body item"), documentStyle={"defaultHeaderId": "h", "defaultFooterId": "f"},
                    headers={"h": {"content": [item("header item")]}},
                    footers={"f": {"content": [item("footer item")]}}, lists=lists)
    assert texts(load(document)) == ["1. header item", "3. body item", "2. footer item"]


def test_section_breaks_and_unknown_items_yield_nothing_and_tables_in_headers(load):
    document = body({"sectionBreak": {}}, {"somethingNew": {}}, text_para("after"),
                    documentStyle={"defaultHeaderId": "h"},
                    headers={"h": {"content": [table([cell("in header")])]}})
    elements = load(document)
    assert [(e["structure"], e["text"].splitlines()[0]) for e in elements] == [
        ("table", "| in header   |"), ("uncategorized", "after")]
    assert elements[0]["metadata"]["section_variant"] == "default"


# --- paragraphs ---------------------------------------------------------------------------------


def test_paragraph_text_and_style(load):
    elements = load(body(
        para(),
        text_para(" \t"),
        para(run("  leading kept\n")),
        para(run("no style\n")),
        para(run("auto"), {"autoText": {"type": "PAGE_NUMBER"}}, {"pageBreak": {}}, run("joined\n")),
    ))
    assert texts(elements) == ["  leading kept", "no style", "autojoined"]
    assert elements[1]["metadata"]["named_style_type"] == "NORMAL_TEXT"
    assert "heading_id" not in elements[1]["metadata"]


LISTS = {
    "ordered": {"listProperties": {"nestingLevels": [{"glyphType": "DECIMAL"}, {"glyphType": "UPPER_ROMAN"}]}},
    "other": {"listProperties": {"nestingLevels": [{"glyphType": "ALPHA"}]}},
    "bullets": {"listProperties": {"nestingLevels": [{"glyphType": "GLYPH_TYPE_UNSPECIFIED", "glyphSymbol": "\u25cf"},
                                                     {"glyphType": "NONE"}]}},
}


def item(text, list_id, level=None):
    bullet = {"listId": list_id}
    if level is not None:
        bullet["nestingLevel"] = level
    return text_para(text, bullet=bullet)


def test_list_prefixes(load):
    elements = load(body(
        item("a", "ordered", 0), item("b", "ordered", 0), item("c", "ordered", 1), item("d", "ordered", 1),
        item("e", "ordered", 0), text_para("between"), item("", "ordered", 0), item("f", "ordered", 1),
        item("x", "other"), item("y", "other"),
        item("dot", "bullets", 0), item("plain", "bullets", 1), item("deep", "bullets", 3),
        item("unknown list", "nope", 2),
        lists=LISTS,
    ))
    assert texts(elements) == [
        "1. a", "2. a".replace("a", "b"), "  1. c", "  2. d", "3. e", "between", "  3. f",
        "1. x", "2. y",
        "\u25cf dot", "  - plain", "      - deep", "    - unknown list",
    ]
    assert elements[2]["metadata"]["list_nesting_level"] == 1
    assert elements[7]["metadata"]["list_nesting_level"] == 0 and elements[7]["metadata"]["list_id"] == "other"
    assert "list_id" not in elements[5]["metadata"]


@pytest.mark.parametrize("level, text", [(True, "  1. x"), (False, "1. x")])
def test_a_truth_value_as_nesting_level_counts_as_one_or_zero(load, level, text):
    [element] = load(body(item("x", "ordered", level), lists=LISTS))
    assert element["text"] == text
    assert element["metadata"]["list_nesting_level"] is level


def test_empty_bullet_is_no_list(load):
    [element] = load(body(text_para("plain", bullet={})))
    assert element["text"] == "plain" and "list_id" not in element["metadata"]


@pytest.mark.parametrize("content, link, text, links", [
    ("site\n", {"url": "https://a.example"}, "[site](https://a.example)", ["https://a.example"]),
    ("  \n", {"url": "https://a.example"}, None, None),
    ("tab\n", {"tabId": "t.2"}, "[tab](#t.2)", None),
    ("h\n", {"heading": {"id": "h.1"}, "headingId": "h.2"}, "[h](#h.1)", None),
    ("h\n", {"headingId": "h.2"}, "[h](#h.2)", None),
    ("h\n", {"heading": {"tabId": "t"}, "headingId": "h.2"}, "h", None),
    ("b\n", {"bookmark": {"id": "b.1"}}, "[b](#b.1)", None),
    ("b\n", {"bookmarkId": "b.2"}, "[b](#b.2)", None),
    ("odd\n", {"somethingElse": "x"}, "odd", None),
    ("trail  \n\n", {"url": "u"}, "[trail  ](u)", ["u"]),
])
def test_linked_text_runs(load, content, link, text, links):
    elements = load(body(para(run("x "), run(content, link), run("\n"))))
    assert elements[0]["text"] == ("x " + text if text else "x")
    assert elements[0]["metadata"].get("links") == links


def test_repeated_links_are_all_listed(load):
    [element] = load(body(para(run("a", {"url": "u"}), run(" "), run("b", {"url": "u"}))))
    assert element["text"] == "[a](u) [b](u)" and element["metadata"]["links"] == ["u", "u"]


# --- inline content ---------------------------------------------------------------------------


@pytest.mark.parametrize("element, text, links", [
    ({"person": {"personProperties": {"name": "N", "email": "e@x"}}}, "N <e@x>", None),
    ({"person": {"personProperties": {"email": "e@x"}}}, "e@x", None),
    ({"person": {"personProperties": {"name": "N"}}}, "N", None),
    ({"person": {}}, "", None),
    ({"richLink": {"richLinkProperties": {"uri": "https://u", "title": "T"}}}, "[T](https://u)", ["https://u"]),
    ({"richLink": {"richLinkProperties": {"uri": "https://u", "title": ""}}}, "[https://u](https://u)",
     ["https://u"]),
    ({"equation": {"anything": 1}}, "[EQUATION]", None),
    ({"horizontalRule": {}}, "---", None),
    ({"columnBreak": {}}, "", None),
])
def test_inline_elements(load, element, text, links):
    [result] = load(body(para(run("<"), element, run(">\n"))))
    assert result["text"] == "<" + text + ">"
    assert result["metadata"].get("links") == links


FOOTNOTES = {
    "f1": {"content": [text_para(" A sentence.")]},
    "f2": {"content": [text_para("First."), para(run("Second."), {"person": {}}), table([cell("skip")])]},
    "empty": {"content": [text_para("   ")]},
}


@pytest.mark.parametrize("reference, text", [
    ({"footnoteId": "f1", "footnoteNumber": "3"}, "[^3:  A sentence.]"),
    ({"footnoteId": "f2", "footnoteNumber": "4"}, "[^4: First.\nSecond.]"),
    ({"footnoteId": "f1"}, "[ A sentence.]"),
    ({"footnoteId": "empty", "footnoteNumber": "5"}, ""),
    ({"footnoteId": "absent", "footnoteNumber": "6"}, ""),
])
def test_footnotes_stand_inline(load, reference, text):
    [result] = load(body(para(run("x"), {"footnoteReference": reference}, run("\n")), footnotes=FOOTNOTES))
    assert result["text"] == "x" + text


# --- tables -----------------------------------------------------------------------------------


def raw_table(load, *content, **fields):
    elements = load(body(*content, **fields))
    assert [e["structure"] for e in elements] == ["table"] * len(elements)
    return [e["metadata"]["raw_table"] for e in elements]


@pytest.mark.parametrize("rows, expected", [
    # A 2x2 anchor covers everything; covered cells' content is ignored.
    ([[cell("A", columnSpan=2, rowSpan=2), cell("x")], [cell("y"), cell("z")]], [["A", "A"], ["A", "A"]]),
    # Spans are cut at the last column and the last row.
    ([[cell("a"), cell("B", columnSpan=3), cell("c")], [cell("d"), cell("e", rowSpan=3), cell("f")]],
     [["a", "B", "B"], ["d", "e", "f"]]),
    # Zero spans act as one.
    ([[cell("a", columnSpan=0, rowSpan=0), cell("b")], [cell("c"), cell("d")]], [["a", "b"], ["c", "d"]]),
    # Blank rows go; a blank right-hand column goes, an inner blank column stays.
    ([[cell("a"), cell(), cell("c"), cell()], [cell(), cell(), cell(), cell()], [cell("d"), cell(), cell("e"),
                                                                                  cell()]],
     [["a", "", "c"], ["d", "", "e"]]),
    # Rows of different lengths: the widest row sets the width.
    ([[cell("a")], [cell("b"), cell("c")]], [["a", ""], ["b", "c"]]),
])
def test_table_grids(load, rows, expected):
    assert raw_table(load, table(*rows)) == [expected]


def test_blank_tables_yield_nothing(load):
    elements = load(body(table(), table([]), table([cell(" "), cell()]), text_para("after")))
    assert texts(elements) == ["after"]


def test_rows_claim_is_not_trusted(load):
    # A huge "rows" claim neither exhausts memory nor changes the table; rows beyond a too-small
    # claim are kept.
    huge = table([cell("a")], [cell("b")], rows=10**12)
    small = table([cell("a")], [cell("b")], rows=1)
    assert raw_table(load, huge, small) == [[["a"], ["b"]], [["a"], ["b"]]]


def test_a_table_grid_beyond_the_cell_limit_is_refused(load):
    wide = [cell()] * 200_000
    rows = [[cell("x")]] * 60 + [wide]
    with pytest.raises(ValueError, match="exceeds the limit"):
        load(body(table(*rows)))


def test_merged_cells_may_not_repeat_text_without_bound(load):
    # 300 kB of text spread over a 30 x 30 merge would be 270 MB of copies.
    big = cell("x" * 300_000, columnSpan=30, rowSpan=30)
    rows = [[big] + [cell()] * 29] + [[cell()] * 30 for _ in range(29)]
    with pytest.raises(ValueError, match="repeat more than 256 MiB"):
        load(body(table(*rows)))
    small = cell("x" * 1000, columnSpan=30, rowSpan=30)
    [grid] = raw_table(load, table(*([[small] + [cell()] * 29] + [[cell()] * 30 for _ in range(29)])))
    assert len(grid) == 30 and all(len(row) == 30 and set(row) == {"x" * 1000} for row in grid)


@pytest.mark.parametrize("header, expected_labels, expected_rows", [
    (None, ["r0"], [["r1"], ["r2"]]),
    (1, ["r1"], [["r0"], ["r2"]]),
    (5, ["r0"], [["r1"], ["r2"]]),
])
def test_header_row(load, header, expected_labels, expected_rows):
    [element] = load(body(table([cell("r0")], [cell("r1")], [cell("r2")], header=header)))
    lines = element["text"].splitlines()
    assert lines[0].split("|")[2].strip() == expected_labels[0]
    assert [line.split("|")[2].strip() for line in lines[2:]] == [r[0] for r in expected_rows]
    assert [line.split("|")[1].strip() for line in lines[2:]] == ["0", "1"]
    assert element["metadata"]["raw_table"] == [["r0"], ["r1"], ["r2"]]


def test_flagged_row_index_counts_document_rows_before_trimming(load):
    rows = ([cell()], [cell("second")], [cell("third")], [cell("fourth")])
    [element] = load(body(table(*rows, header=1)))
    assert element["text"].splitlines()[0].split("|")[2].strip() == "third"
    [element] = load(body(table([cell("a")], [cell("b")], [cell()], header=2)))
    assert element["text"].splitlines()[0].split("|")[2].strip() == "a"


def test_single_row_table_has_no_data_line(load):
    [element] = load(body(table([cell("only"), cell("row")])))
    assert element["metadata"]["raw_table"] == [["only", "row"]]
    assert len(element["text"].splitlines()) == 2


def test_cell_text(load):
    two_paragraphs = {"content": [text_para("A"), para(run("  B  \n"))]}
    nested = {"content": [text_para("before"), table([cell("a"), cell("b")], [cell("c"), cell("d")]),
                          table([cell(" ")])]}
    listed = {"content": [text_para("one", bullet={"listId": "L"}), text_para("two", bullet={"listId": "L"})]}
    blank = {"content": [text_para("  "), {"sectionBreak": {}}]}
    lists = {"L": {"listProperties": {"nestingLevels": [{"glyphType": "DECIMAL"}]}}}
    [grid] = raw_table(load, table([two_paragraphs, nested, listed, blank, cell("z")]), lists=lists)
    assert grid == [["A\n  B", "before\na | b\nc | d", "one\ntwo", "", "z"]]


def test_list_numbers_skip_table_cells(load):
    lists = {"L": {"listProperties": {"nestingLevels": [{"glyphType": "DECIMAL"}]}}}
    elements = load(body(item("a", "L"), table([{"content": [item("in cell", "L")]}]), item("b", "L"), lists=lists))
    assert [elements[0]["text"], elements[2]["text"]] == ["1. a", "2. b"]


# --- embedded objects and images ----------------------------------------------------------------


@pytest.fixture
def images(server):
    server.bodies["/a.png"] = b"\x89PNG-a"
    server.bodies["/a-copy.png"] = b"\x89PNG-a"
    server.bodies["/empty.png"] = b""
    return server


def test_image_paragraphs(load, images):
    url = images.base
    objects = {
        "a": image_object(url + "/a.png", title="T"),
        "copy": image_object(url + "/a-copy.png"),
        "chart": {"inlineObjectProperties": {"embeddedObject": {
            "linkedContentReference": {"sheetsChartReference": {}}, "imageProperties": {"contentUri": url + "/a.png"}}}},
    }
    lists = {"L": {"listProperties": {"nestingLevels": [{"glyphType": "DECIMAL"}]}}}
    image = lambda oid: {"inlineObjectElement": {"inlineObjectId": oid}}  # noqa: E731
    elements = load(body(
        para(image("a")),                                        # image only: image element alone
        para(image("a"), run("\n"), bullet={"listId": "L"}),     # list item: prefix counts as text
        para(run("x"), image("copy"), run("y\n")),
        para(image("chart")),                                    # empty chart reference: an image
        lists=lists, inlineObjects=objects))
    a_id = media_id_of(b"\x89PNG-a")
    assert [(e["structure"], e["text"]) for e in elements] == [
        ("image", f"[{a_id}] Title: T"),
        ("uncategorized", f"1. [{a_id}]"),
        ("image", f"[{a_id}] Title: T"),
        ("uncategorized", f"x[{a_id}]y"),
        ("image", f"[{a_id}]"),
        ("image", f"[{a_id}]"),
    ]
    assert "named_style_type" not in elements[0]["metadata"]
    assert list(elements[0]["metadata"]) == ["source", "source_type", "loaded_datetime", "media"]
    assert elements[1]["metadata"]["media"] == elements[2]["metadata"]["media"]


def test_images_in_table_cells_leave_their_placeholder_only(load, images):
    objects = {"a": image_object(images.base + "/a.png")}
    cell_with_image = {"content": [para(run("see "), {"inlineObjectElement": {"inlineObjectId": "a"}}, run("\n"))]}
    [element] = load(body(table([cell_with_image, cell("b")]), inlineObjects=objects))
    placeholder = "[" + media_id_of(b"\x89PNG-a") + "]"
    assert element["metadata"]["raw_table"] == [["see " + placeholder, "b"]]
    assert "media" not in element["metadata"]
    assert images.requests == ["/a.png"]


def test_each_address_is_fetched_once_per_load(load, images, caplog):
    caplog.set_level(logging.WARNING, logger=LOGGER)
    inline = {f"i{n}": image_object(images.base + "/a.png", title=f"T{n}") for n in range(50)}
    inline["gone1"] = image_object(images.base + "/gone.png")
    inline["gone2"] = image_object(images.base + "/gone.png")
    inline["other"] = image_object(images.base + "/a-copy.png")
    positioned = {"p": {"positionedObjectProperties": {"embeddedObject": {
        "imageProperties": {"contentUri": images.base + "/a.png"}}}}}
    refs = [{"inlineObjectElement": {"inlineObjectId": oid}} for oid in inline]
    document = body(para(run("x"), *refs, run("\n"), positionedObjectIds=["p"]),
                    table([{"content": [para(*refs[:3], run("\n"))]}]),
                    inlineObjects=inline, positionedObjects=positioned)
    elements = load(document)
    assert sorted(images.requests) == ["/a-copy.png", "/a.png", "/gone.png"]
    a_id = media_id_of(b"\x89PNG-a")
    # Every reference still stands for its image, with its own title.
    assert [e["text"] for e in elements if e["structure"] == "image"] == (
        [f"[{a_id}] Title: T{n}" for n in range(50)] + [f"[{a_id}]", f"[{a_id}]"])
    assert elements[-1]["metadata"]["raw_table"] == [[f"[{a_id}]" * 3]]
    # One request for the address that fails, and a warning for each object it leaves out.
    skipped = [r.getMessage() for r in caplog.records]
    assert [m.split(":")[0] for m in skipped] == ["Skipping image gone1", "Skipping image gone2"]
    assert skipped[1] == skipped[0].replace("gone1", "gone2", 1) and "404" in skipped[0]
    # The next load asks again: what one load fetched does not outlive it.
    load(document)
    assert sorted(images.requests) == ["/a-copy.png", "/a-copy.png", "/a.png", "/a.png", "/gone.png", "/gone.png"]


@pytest.mark.parametrize("embedded, text", [
    ({"title": "Q1", "linkedContentReference": {"sheetsChartReference": {"spreadsheetId": "s1"}}},
     "[Q1](https://docs.google.com/spreadsheets/d/s1)"),
    ({"title": "", "linkedContentReference": {"sheetsChartReference": {"chartId": 3}}},
     "[Linked Chart](https://docs.google.com/spreadsheets/d/)"),
    ({"title": "a]b", "linkedContentReference": {"sheetsChartReference": {"spreadsheetId": "x)y"}}},
     "[a]b](https://docs.google.com/spreadsheets/d/x)y)"),
])
def test_linked_charts_become_links_without_requests(load, images, embedded, text):
    embedded = dict(embedded, imageProperties={"contentUri": images.base + "/a.png"})
    elements = load(body(
        para(run("c: "), {"inlineObjectElement": {"inlineObjectId": "c"}}),
        para(run("p"), positionedObjectIds=["c"]),
        inlineObjects={"c": {"inlineObjectProperties": {"embeddedObject": embedded}}},
        positionedObjects={"c": {"positionedObjectProperties": {"embeddedObject": embedded}}}))
    assert texts(elements) == ["c: " + text, "p" + text]
    assert images.requests == []
    assert all("media" not in e["metadata"] and "links" not in e["metadata"] for e in elements)


def test_objects_that_resolve_to_nothing_cause_no_request(load, images, caplog):
    caplog.set_level(logging.WARNING, logger=LOGGER)
    objects = {"no-uri": {"inlineObjectProperties": {"embeddedObject": {"title": "t"}}},
               "empty-uri": image_object(""),
               "empty-body": image_object(images.base + "/empty.png")}
    elements = load(body(para(run("a"), {"inlineObjectElement": {}}, {"inlineObjectElement": {"inlineObjectId": "zz"}},
                              {"inlineObjectElement": {"inlineObjectId": "no-uri"}},
                              {"inlineObjectElement": {"inlineObjectId": "empty-uri"}},
                              {"inlineObjectElement": {"inlineObjectId": "empty-body"}}, run("b\n"),
                              positionedObjectIds=["unknown"]),
                         inlineObjects=objects))
    assert texts(elements) == ["ab"]
    assert images.requests == ["/empty.png"]
    assert caplog.records == []


@pytest.mark.parametrize("path, reason", [
    ("/missing.png", "404 Client Error"),
    ("/stream-too-large", "exceeds"),
])
def test_failed_downloads_are_logged_and_skipped(load, images, caplog, path, reason):
    caplog.set_level(logging.WARNING, logger=LOGGER)
    elements = load(body(para(run("x"), {"inlineObjectElement": {"inlineObjectId": "img"}}, run("y\n")),
                         inlineObjects={"img": image_object(images.base + path)}))
    assert texts(elements) == ["xy"]
    [record] = caplog.records
    assert record.getMessage().startswith("Skipping image img: request failed \u2014 ")
    assert reason in record.getMessage()


@pytest.mark.wall_clock
def test_refused_connection_and_bad_addresses_are_logged_and_skipped(load, caplog):
    caplog.set_level(logging.WARNING, logger=LOGGER)
    closed = http.server.HTTPServer(("127.0.0.1", 0), http.server.BaseHTTPRequestHandler)
    port = closed.server_address[1]
    closed.server_close()
    objects = {"refused": image_object(f"http://127.0.0.1:{port}/x.png"),
               "local": image_object("file:///etc/hostname"),
               "garbage": image_object("not an address")}
    start = time.monotonic()
    elements = load(body(para(run("t"), *({"inlineObjectElement": {"inlineObjectId": k}} for k in objects),
                              run("\n")), inlineObjects=objects))
    assert texts(elements) == ["t"]
    assert time.monotonic() - start < 10
    assert [r.getMessage().split(":")[0] for r in caplog.records] == [
        "Skipping image refused", "Skipping image local", "Skipping image garbage"]


def test_loader_is_usable_from_python_subclasses(load, tmp_path):
    class Counting(GoogleDocsJSONLoader):
        calls = 0

        def load(self, source, loaded_elements=None, **kwargs):
            Counting.calls += 1
            return super().load(source, loaded_elements, **kwargs)

    path = tmp_path / "s.json"
    path.write_text(json.dumps(body(text_para("x"))), encoding="utf-8")
    pipeline = PipelineLoader()
    pipeline.add_loader(Counting())
    assert texts(pipeline.load(str(path))) == ["x"] and Counting.calls == 1


# --- the steps of the walk: methods a subclass replaces ----------------------------------------

# Each step and its parameters, in the order the walk hands them over.
STEPS = {
    "_extract_tab_elements": "tab, base_metadata, doc_extra",
    "_extract_document_tab_elements": "doc_or_tab, base_metadata, shared_extra",
    "_extract_section_elements": "section_content, inline_objects, positioned_objects, footnotes, lists, "
                                 "list_counters, element_metadata, section_structure, shared_extra",
    "_extract_paragraph_elements": "paragraph, inline_objects, positioned_objects, footnotes, lists, "
                                   "list_counters, element_metadata, section_structure, shared_extra",
    "_extract_table_element": "table_data, inline_objects, positioned_objects, footnotes, lists, list_counters, "
                              "element_metadata, shared_extra",
    "_build_table_grid": "table_data, inline_objects, positioned_objects, footnotes, lists, list_counters",
    "_fill_row_into_grid": "row, row_idx, n_rows, n_cols, grid, row_span_carry, inline_objects, "
                           "positioned_objects, footnotes, lists, list_counters",
    "_extract_cell_text": "cell_content, inline_objects, positioned_objects, footnotes, lists, list_counters",
    "_build_paragraph_text": "elements, inline_objects, footnotes",
    "_process_paragraph_element": "element, inline_objects, footnotes",
    "_process_simple_element": "element",
    "_format_person_element": "person",
    "_format_rich_link_element": "rich_link",
    "_format_text_run": "text_run",
    "_resolve_inline_object": "element, inline_objects",
    "_resolve_positioned_image": "object_id, positioned_objects",
    "_resolve_embedded_object": "embedded_obj, object_id",
    "_build_image_element_text": "media_dict",
    "_download_image_as_base64": "url, object_id",
    "_resolve_footnote_text": "footnote_id, footnote_number, footnotes",
    "_apply_bullet_prefix": "text, bullet, lists, list_counters",
    "_find_header_row_index": "table_data",
}

STEP_LISTS = {"L": {"listProperties": {"nestingLevels": [
    {"glyphType": "DECIMAL"}, {"glyphType": "NONE", "glyphSymbol": "o"}]}}}


def every_step_document(base):
    """A document whose walk takes every step: tabs, a header, runs of every kind, images, a chart,
    a footnote, list items, a table with spans, a header row and a nested table, a table of contents."""
    objects = {"img": image_object(base + "/a.png", title="T", description="D"),
               "chart": {"inlineObjectProperties": {"embeddedObject": {
                   "title": "C", "linkedContentReference": {"sheetsChartReference": {"spreadsheetId": "s"}}}}}}
    positioned = {"float": {"positionedObjectProperties": {"embeddedObject": {
        "imageProperties": {"contentUri": base + "/b.png"}}}}}
    inline = lambda object_id: {"inlineObjectElement": {"inlineObjectId": object_id}}  # noqa: E731
    content = [
        text_para("Title", paragraphStyle={"namedStyleType": "TITLE"}),
        para(run("see "), run("site\n", link={"url": "https://x.example"})),
        para({"person": {"personProperties": {"name": "Ada", "email": "ada@x.example"}}},
             {"richLink": {"richLinkProperties": {"uri": "https://r.example", "title": "R"}}},
             {"footnoteReference": {"footnoteId": "f1", "footnoteNumber": "1"}}, run("\n")),
        para(run("pic "), inline("img"), inline("chart"), run("\n"), positionedObjectIds=["float"]),
        text_para("one", bullet={"listId": "L"}),
        text_para("sub", bullet={"listId": "L", "nestingLevel": 1}),
        text_para("two", bullet={"listId": "L"}),
        table([cell("x"), cell("y")], [cell("h1", rowSpan=2), cell("h2")],
              [cell("covered"), {"content": [table([cell("n1"), cell("n2")])]}], header=1),
        {"tableOfContents": {"content": [text_para("toc")]}},
    ]
    fields = dict(lists=STEP_LISTS, inlineObjects=objects, positionedObjects=positioned,
                  footnotes={"f1": {"content": [text_para(" a note")]}},
                  documentStyle={"defaultHeaderId": "h"},
                  headers={"h": {"content": [text_para("head", bullet={"listId": "L"})]}})
    return {"title": "Doc", "tabs": [tab("A", *content, children=[tab("A1", text_para("child"))], **fields)]}


@pytest.fixture
def every_step(tmp_path, images):
    images.bodies["/b.png"] = b"\x89PNG-b"
    path = tmp_path / "steps.json"
    path.write_text(json.dumps(every_step_document(images.base)), encoding="utf-8")
    return str(path)


def without_time(elements):
    for element in elements:
        element["metadata"].pop("loaded_datetime")
    return elements


@pytest.mark.parametrize("step, parameters", STEPS.items())
def test_every_step_is_a_method_with_its_parameters(step, parameters):
    signature = getattr(GoogleDocsJSONLoader, step).__doc__.splitlines()[0]
    # Annotations such as Dict[Tuple[int, int], str] hold commas of their own: drop them first.
    while "[" in signature:
        signature = re.sub(r"\[[^\[\]]*\]", "", signature)
    named = [part.split(":")[0].strip() for part in signature[signature.index("(") + 1:signature.index(")")].split(",")]
    assert named[1:] == parameters.split(", ")


@pytest.mark.parametrize("step", STEPS)
def test_the_load_runs_a_subclass_step_that_hands_on_to_its_own(every_step, step):
    calls = []

    def spy(self, *args):
        calls.append(args)
        return getattr(super(Spy, self), step)(*args)

    Spy = type("Spy", (GoogleDocsJSONLoader,), {step: spy})
    expected = without_time(GoogleDocsJSONLoader().load(every_step))
    # Counters, grids and carries changed in place reach the walk again: the result is the same.
    assert without_time(Spy().load(every_step)) == expected
    assert calls and all(len(args) == len(STEPS[step].split(", ")) for args in calls)


def test_the_walk_hands_steps_plain_values(every_step):
    seen = {}

    class Recording(GoogleDocsJSONLoader):
        def _extract_section_elements(self, *args):
            seen.setdefault("section", args)
            return super()._extract_section_elements(*args)

        def _fill_row_into_grid(self, *args):
            seen.setdefault("row", args)
            return super()._fill_row_into_grid(*args)

    Recording().load(every_step, original_source="https://docs.example/d")
    content, inline, positioned, footnotes, lists, counters, metadata, structure, extra = seen["section"]
    assert isinstance(content, list) and set(inline) == {"img", "chart"} and set(positioned) == {"float"}
    assert set(footnotes) == {"f1"} and lists == STEP_LISTS
    # The header's list item, counted in place by the step the override handed on to.
    assert isinstance(counters, collections.Counter) and counters == {("L", 0): 1}
    assert isinstance(metadata, ElementMetadata) and metadata.source == "https://docs.example/d"
    assert (structure, extra) == ("header", {"document_title": "Doc", "tab_title": "A", "section_variant": "default"})
    row, row_idx, n_rows, n_cols, grid, carry = seen["row"][:6]
    # The first row, written in place into the grid the step was handed.
    assert (row_idx, n_rows, n_cols, grid, carry) == (0, 3, 2, [["x", "y"], ["", ""], ["", ""]], {})
    assert row == {"tableCells": [cell("x"), cell("y")]}


def cached_images(data):
    class Cached(GoogleDocsJSONLoader):
        asked = []

        def _download_image_as_base64(self, url, object_id):
            self.asked.append((url, object_id))
            return base64.b64encode(data).decode()

    return Cached()


def test_images_come_from_a_subclass_cache_without_requests(every_step, images):
    loader = cached_images(b"cached")
    elements = loader.load(every_step)
    assert images.requests == []
    assert loader.asked == [(images.base + "/a.png", "img"), (images.base + "/b.png", "float")]
    media = [e["metadata"]["media"][0] for e in elements if e["structure"] == "image"]
    assert [m["media_content"] for m in media] == [base64.b64encode(b"cached").decode()] * 2
    assert media[0]["media_id"] == media_id_of(b"cached") and media[0]["image_title"] == "T"


class NoImages(GoogleDocsJSONLoader):
    def _download_image_as_base64(self, url, object_id):
        return None


class FirstRowHeads(GoogleDocsJSONLoader):
    def _find_header_row_index(self, table_data):
        return 0


def header_labels(elements):
    [grid] = [e for e in elements if e["structure"] == "table"]
    return [label.strip() for label in grid["text"].splitlines()[0].split("|")[2:-1]]


class Anonymous(GoogleDocsJSONLoader):
    def _format_person_element(self, person):
        return "someone"


class NoTables(GoogleDocsJSONLoader):
    def _extract_table_element(self, *args):
        return None


class Dashes(GoogleDocsJSONLoader):
    def _apply_bullet_prefix(self, text, bullet, lists, list_counters):
        return "-- " + text


class Shouting(GoogleDocsJSONLoader):
    def _build_paragraph_text(self, elements, inline_objects, footnotes):
        text, media, links = super()._build_paragraph_text(elements, inline_objects, footnotes)
        return text.upper(), media, links


@pytest.mark.parametrize("cls, check", [
    (NoImages, lambda e: all(x["structure"] != "image" for x in e) and "PIC [C](" in texts(e)[4].upper()),
    (GoogleDocsJSONLoader, lambda e: header_labels(e) == ["h1", "h2"]),
    (FirstRowHeads, lambda e: header_labels(e) == ["x", "y"]),
    (Anonymous, lambda e: texts(e)[3].startswith("someone[R](https://r.example)")),
    (NoTables, lambda e: all(x["structure"] != "table" for x in e)),
    (Dashes, lambda e: [t for t in texts(e) if t.startswith("-- ")] == ["-- head", "-- one", "-- sub", "-- two"]),
    (Shouting, lambda e: texts(e)[1] == "TITLE" and texts(e)[2] == "SEE [SITE](HTTPS://X.EXAMPLE)"),
])
def test_a_replaced_step_changes_what_the_load_gives(every_step, cls, check):
    assert check(cls().load(every_step))


def test_steps_called_with_plain_values_change_their_maps_in_place():
    loader = GoogleDocsJSONLoader()
    counters = collections.Counter({("L", 0): 4})
    assert loader._apply_bullet_prefix("x", {"listId": "L"}, STEP_LISTS, counters) == "5. x"
    assert counters == {("L", 0): 5}
    assert loader._apply_bullet_prefix("y", {"listId": "L", "nestingLevel": 1}, STEP_LISTS, counters) == "  o y"

    grid, carry = [["", ""], ["", ""]], {}
    row = {"tableCells": [cell("a", rowSpan=2, columnSpan=2), cell("covered")]}
    first_row = grid[0]
    assert loader._fill_row_into_grid(row, 0, 2, 2, grid, carry, {}, {}, {}, {}, counters) is None
    assert grid == [["a", "a"], ["", ""]] and grid[0] is first_row and carry == {(1, 0): "a", (1, 1): "a"}
    loader._fill_row_into_grid({"tableCells": [cell("b"), cell("c")]}, 1, 2, 2, grid, carry, {}, {}, {}, {}, counters)
    assert grid == [["a", "a"], ["a", "a"]] and carry == {}

    metadata = ElementMetadata(source="s", source_type="google_docs", loaded_datetime="2024-01-01 00:00:00")
    [element] = loader._extract_paragraph_elements(text_para("one", bullet={"listId": "L"})["paragraph"], {}, {}, {},
                                                   STEP_LISTS, counters, metadata, "header", {"tab_title": "A"})
    assert isinstance(element, Element) and element.text == "6. one" and element.structure == "header"
    assert element.metadata.tab_title == "A" and counters[("L", 0)] == 6
    assert loader._format_text_run({"content": "hi\n", "textStyle": {"link": {"headingId": "h"}}}) == ("[hi](#h)", None)
    assert loader._resolve_footnote_text("f", "2", {"f": {"content": [text_para("n")]}}) == "[^2: n]"
    assert loader._find_header_row_index(table([cell("a")], [cell("b")], header=1)["table"]) == 1
    assert loader._resolve_embedded_object({"title": "t"}, "o") == (None, None)


@pytest.mark.parametrize("step, result, error, words", [
    ("_download_image_as_base64", 5, TypeError, "_download_image_as_base64 returned int, expected Optional[str]"),
    ("_resolve_inline_object", "x", TypeError, "_resolve_inline_object returned str, expected Tuple[Optional[str], Optional[Any]]"),
    ("_resolve_inline_object", ("[x]",), TypeError,
     "_resolve_inline_object returned tuple, expected Tuple[Optional[str], Optional[Any]]"),
    ("_build_paragraph_text", ("t", None, []), TypeError,
     "_build_paragraph_text returned tuple, expected Tuple[str, List[Any], List[str]]"),
    ("_find_header_row_index", -1, ValueError, "_find_header_row_index returned -1, expected an int of 0 or more"),
    ("_find_header_row_index", "1", TypeError, "_find_header_row_index returned str, expected int"),
    ("_extract_section_elements", None, TypeError, "_extract_section_elements returned NoneType, expected List[Element]"),
    ("_apply_bullet_prefix", b"x", TypeError, "_apply_bullet_prefix returned bytes, expected str"),
    ("_build_table_grid", [["a", 1.5], ["b", "c"]], TypeError,
     "_build_table_grid returned list[list[float]], expected List[List[str]]"),
    ("_format_text_run", ("run", 5), TypeError, "_format_text_run returned tuple, expected Tuple[str, Optional[str]]"),
])
def test_a_step_that_gives_the_wrong_kind_of_result_is_named(every_step, step, result, error, words):
    Wrong = type("Wrong", (GoogleDocsJSONLoader,), {step: lambda self, *args: result})
    with pytest.raises(error) as refused:
        Wrong().load(every_step)
    assert str(refused.value) == words


def test_a_grid_step_must_keep_the_grid_shape_and_errors_of_steps_pass_unchanged(every_step):
    class Growing(GoogleDocsJSONLoader):
        def _fill_row_into_grid(self, row, row_idx, n_rows, n_cols, grid, *rest):
            grid.append([])

    with pytest.raises(ValueError, match="_fill_row_into_grid: the grid must keep its rows and columns"):
        Growing().load(every_step)

    class Offline(Exception):
        pass

    class Failing(GoogleDocsJSONLoader):
        def _download_image_as_base64(self, url, object_id):
            raise Offline(url)

    with pytest.raises(Offline):
        Failing().load(every_step)


class CountersAdvancedThenOurs(GoogleDocsJSONLoader):
    """Changes the counters it is handed, then lets ours number the item from them."""

    def _apply_bullet_prefix(self, text, bullet, lists, list_counters):
        list_counters[(bullet["listId"], bullet.get("nestingLevel", 0))] += 10
        return super()._apply_bullet_prefix(text, bullet, lists, list_counters)


class CountersOfItsOwn(GoogleDocsJSONLoader):
    """Numbers every level itself, changing the counters in place, without ours."""

    def _apply_bullet_prefix(self, text, bullet, lists, list_counters):
        key = (bullet["listId"], bullet.get("nestingLevel", 0))
        list_counters[key] += 1
        return f"{list_counters[key]}) {text}"


@pytest.mark.parametrize("cls, items", [
    (GoogleDocsJSONLoader, ["1. head", "2. one", "  o sub", "3. two"]),
    (CountersAdvancedThenOurs, ["11. head", "22. one", "  o sub", "33. two"]),
    (CountersOfItsOwn, ["1) head", "2) one", "1) sub", "3) two"]),
])
def test_counters_a_step_changes_in_place_carry_on_through_the_walk(every_step, cls, items):
    listed = [t for t in texts(cls().load(every_step)) if t.endswith(("head", "one", "sub", "two"))]
    assert listed == items


def raw_tables(elements):
    return [e["metadata"]["raw_table"] for e in elements if e["structure"] == "table"]


def test_a_grid_filled_by_ours_then_changed_in_place_is_the_one_the_table_keeps(every_step):
    class Shouting(GoogleDocsJSONLoader):
        def _fill_row_into_grid(self, row, row_idx, n_rows, n_cols, grid, row_span_carry, *rest):
            # Ours writes the row (and the cells its spans cover below) into the very objects
            # handed in; the row is then changed in place.
            super()._fill_row_into_grid(row, row_idx, n_rows, n_cols, grid, row_span_carry, *rest)
            grid[row_idx][:] = [text.upper() for text in grid[row_idx]]

    base = raw_tables(GoogleDocsJSONLoader().load(every_step))
    assert base and any(cell != cell.upper() for table in base for row in table for cell in row)
    assert raw_tables(Shouting().load(every_step)) == [[[cell.upper() for cell in row] for row in table]
                                                        for table in base]
