import base64
import copy
import re
import hashlib
import zipfile

import pytest

import sorvane.loader.docx as docx_package
from sorvane.loader import BaseLoader, PipelineLoader
from sorvane.loader.docx import DOCX2PythonLoader, PythonDOCXLoader, PythonDOCXTableLoader
from sorvane.loader.exception import UnsupportedFileExtensionError
from sorvane.parser.document import DOCXParser

from office_packages import (drawing, entity_bomb_document, notes_part, paragraph, table, write_docx,
                             write_zip_bomb)

ALL_LOADERS = [DOCX2PythonLoader, PythonDOCXLoader, PythonDOCXTableLoader]


@pytest.fixture
def docx(fixtures):
    return fixtures / "docx"


def texts(elements):
    return [(element["structure"], element["text"]) for element in elements]


def media_id(data):
    return "image_" + hashlib.sha256(base64.b64encode(data)).hexdigest()[:16]


def test_package_exports_three_loaders():
    assert docx_package.__all__ == ["PythonDOCXLoader", "PythonDOCXTableLoader", "DOCX2PythonLoader"]
    for cls, module in [(PythonDOCXLoader, "python_docx_loader"), (PythonDOCXTableLoader, "python_docx_table_loader"),
                        (DOCX2PythonLoader, "docx2python_loader")]:
        assert cls.__module__ == f"sorvane.loader.docx.{module}"
        assert isinstance(cls(), BaseLoader)


# --- python-docx loader -------------------------------------------------------------------------

def test_python_docx_loader_walks_sections_in_order(docx):
    elements = PythonDOCXLoader().load(str(docx / "sections.docx"))
    merged_table = [["Merged head", "Merged head", "r0c2"], ["r1c0", "r1c1", "r1c2"], ["r2c0", "r2c1", "r2c2"]]
    assert [(e["structure"], e["text"], e["metadata"].get("style_name"), e["metadata"].get("raw_table"))
            for e in elements] == [
        ("header", "Company Header", "Header", None),
        ("uncategorized", "Annual Report", "Title", None),
        ("uncategorized", "Introduction", "Heading 1", None),
        ("uncategorized", "  Body text with trailing spaces", "Normal", None),
        ("table", elements[4]["text"], None, merged_table),
        ("uncategorized", "After the table", "Normal", None),
        ("footer", "Page footer", "Footer", None),
        # the second section's header and footer are linked to the first
        ("header", "Company Header", "Header", None),
        ("uncategorized", "Second section", "Heading 1", None),
        ("table", elements[9]["text"], None, [["only column"], ["second row"]]),
        ("uncategorized", "Closing words", "Normal", None),
        ("footer", "Page footer", "Footer", None),
    ]
    lines = elements[4]["text"].split("\n")
    assert [cell.strip() for cell in lines[0].strip("|").split("|")] == ["", "0", "1", "2"]
    assert [cell.strip() for cell in lines[2].strip("|").split("|")] == ["0", "Merged head", "Merged head", "r0c2"]
    assert len({e["metadata"]["loaded_datetime"] for e in elements}) == 1
    assert {e["metadata"]["source"] for e in elements} == {"sections.docx"}
    assert all(list(e["metadata"])[:3] == ["source", "source_type", "loaded_datetime"] for e in elements)
    assert {e["metadata"]["source_type"] for e in elements} == {"docx"}


def test_docx_parser_reads_the_style_names(docx):
    parsed = DOCXParser().parse(PythonDOCXLoader().load(str(docx / "sections.docx")))
    assert [(e["structure"], e["text"]) for e in parsed][:3] == [
        ("header", "Company Header"), ("title", "Annual Report"), ("heading 1", "Introduction")]


MENU_TABLE = [["Menu", "Target"], ["Home", "index"]]
REGION_TABLE = [["Region", "Share"], ["North", "60"]]
LAYOUT_WORDS = {"Menu", "Target", "Home", "index", "Quarter", "Revenue", "Q1", "Region", "Share", "North", "60", "Q2",
                "140"}


def words(elements):
    return {word for element in elements for cell in re.split(r"[|\n<>]", element["text"]) for word in cell.split()}


def shapes(elements):
    """(structure, text) of the elements that hold text; a table as its raw cells."""
    return [(e["structure"], e["metadata"]["raw_table"] if e["structure"] == "table" else e["text"])
            for e in elements if e["text"]]


def docx2python_then_tables(path):
    pipeline = PipelineLoader()
    pipeline.add_loader(DOCX2PythonLoader())
    pipeline.add_loader(PythonDOCXTableLoader())
    return pipeline.load(path)


READINGS = [PythonDOCXLoader().load, DOCX2PythonLoader().load, docx2python_then_tables]


@pytest.mark.parametrize("read", READINGS, ids=["python-docx", "docx2python", "docx2python-then-tables"])
def test_tables_inside_a_layout_table_come_as_tables_of_their_own(docx, read):
    # A page laid out as one row of cells that hold tables: the outer table is not rendered, and
    # neither is the Quarter table, whose Q1 cell holds the Region table; what they hold follows
    # in reading order, each data table once.
    elements = read(str(docx / "layout_table.docx"))
    assert shapes(elements) == [("table", MENU_TABLE), ("uncategorized", "Quarter"), ("uncategorized", "Revenue"),
                                ("uncategorized", "Q1"), ("table", REGION_TABLE), ("uncategorized", "Q2"),
                                ("uncategorized", "140")]
    assert words(elements) >= LAYOUT_WORDS
    [region] = [e for e in elements if e["structure"] == "table" and e["metadata"]["raw_table"] == REGION_TABLE]
    assert region["text"] == ("|    | 0      | 1     |\n|---:|:-------|:------|\n"
                              "|  0 | Region | Share |\n|  1 | North  | 60    |")


def test_table_loader_alone_offers_the_data_tables_of_a_layout_table(docx):
    elements = PythonDOCXTableLoader().load(str(docx / "layout_table.docx"))
    assert [e["metadata"]["raw_table"] for e in elements] == [MENU_TABLE, REGION_TABLE]


@pytest.mark.parametrize("cls", [PythonDOCXLoader, DOCX2PythonLoader])
def test_text_beside_a_table_in_a_cell_stays_in_reading_order(tmp_path, cls):
    inner = table([[paragraph("in a"), paragraph("in b")]])
    controlled = "<w:sdt><w:sdtContent>" + table([[paragraph("c a"), paragraph("c b")]]) + "</w:sdtContent></w:sdt>"
    body = table([[paragraph("own") + inner + paragraph(""), paragraph("side") + controlled]]) + paragraph("after")
    elements = cls().load(write_docx(tmp_path / "own.docx", body))
    assert shapes(elements) == [("uncategorized", "own"), ("table", [["in a", "in b"]]), ("uncategorized", "side"),
                                ("table", [["c a", "c b"]]), ("uncategorized", "after")]


STYLES = ('<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">'
          '<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/></w:style>'
          '<w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/></w:style>'
          '<w:style w:type="paragraph" w:styleId="Heading3"><w:name w:val="heading 3"/></w:style>'
          '<w:style w:type="paragraph" w:styleId="Heading7"><w:name w:val="heading 7"/></w:style>'
          '<w:style w:type="paragraph" w:styleId="Heading"><w:name w:val="Heading"/></w:style>'
          '<w:style w:type="paragraph" w:styleId="Title"><w:name w:val="Title"/></w:style></w:styles>')


def write_styled_docx(path, body):
    return write_docx(path, body, [("rS", "styles", "styles.xml")], {"word/styles.xml": STYLES})


@pytest.mark.parametrize("style, lays_out", [("Heading1", True), ("Heading3", True), ("Heading7", False),
                                             ("Heading", False), ("Title", False), ("Normal", False)])
@pytest.mark.parametrize("cls", [PythonDOCXLoader, DOCX2PythonLoader])
def test_a_heading_in_a_cell_makes_the_table_lay_out_the_page(tmp_path, cls, style, lays_out):
    span = '<w:gridSpan w:val="2"/>'
    rows = [[paragraph("Intro", style) + paragraph("Body"), paragraph("Side"), paragraph("")],
            [(span, paragraph("wide")), paragraph("x")]]
    elements = cls().load(write_styled_docx(tmp_path / "t.docx", table(rows) + paragraph("After")))
    if lays_out:
        # Each cell once, a merged one too; the heading stays a heading for the parser.
        assert shapes(elements) == [("uncategorized", text) for text in ("Intro", "Body", "Side", "wide", "x", "After")]
        parsed = DOCXParser().parse(elements)
        assert (parsed[0]["structure"], parsed[0]["text"]) == ("heading " + style[-1], "Intro")
    else:
        # A table of data, however its cells are styled, is rendered as it always was.
        assert shapes(elements) == [("table", [["Intro\nBody", "Side", ""], ["wide", "wide", "x"]]),
                                    ("uncategorized", "After")]


@pytest.mark.parametrize("read", READINGS, ids=["python-docx", "docx2python", "docx2python-then-tables"])
def test_a_data_table_with_a_heading_cell_stays_a_table(docx, read):
    # fixtures/docx/heading_cells.docx: a 3x2 table of data whose first cell is a Heading 4, then a
    # one-column table whose cells each hold a heading and its paragraph.
    elements = read(str(docx / "heading_cells.docx"))
    assert shapes(elements) == [("uncategorized", "Prices"), ("table", [["Item", "Price"], ["Apple", "1"], ["Pear", "2"]]),
                                ("uncategorized", "Fruit"), ("uncategorized", "Apples grow on trees."),
                                ("uncategorized", "Vegetables"), ("uncategorized", "Leeks grow in soil."),
                                ("uncategorized", "The end.")]
    parsed = DOCXParser().parse(elements)
    assert [(e["structure"], e["text"]) for e in parsed if e["structure"].startswith("heading")] == [
        ("heading 1", "Prices"), ("heading 2", "Fruit"), ("heading 2", "Vegetables")]


# The page of fixtures/docx/layout_page.docx: its first headings, then the heading of each
# function it describes with the first column of the table of parameters that follows it.
PAGE_HEADINGS = [("heading 1", "The XSLT C library for GNOME"), ("heading 2", "Module documents from libxslt"),
                 ("heading 2", "Table of Contents"), ("heading 2", "Description"), ("heading 3", "Enum xsltLoadType")]
PAGE_FUNCTIONS = [
    ("Function type: xsltDocLoaderFunc", ["URI:", "dict:", "options:", "ctxt:", "type:", "Returns:"]),
    ("Function: xsltFindDocument", ["ctxt:", "doc:", "Returns:"]),
    ("Function: xsltFreeDocuments", ["ctxt:"]),
    ("Function: xsltFreeStyleDocuments", ["style:"]),
    ("Function: xsltLoadDocument", ["ctxt:", "URI:", "Returns:"]),
    ("Function: xsltLoadStyleDocument", ["style:", "URI:", "Returns:"]),
    ("Function: xsltNewDocument", ["ctxt:", "doc:", "Returns:"]),
    ("Function: xsltNewStyleDocument", ["style:", "doc:", "Returns:"]),
    ("Function: xsltSetLoaderFunc", ["f:"]),
]


@pytest.mark.parametrize("read", READINGS, ids=["python-docx", "docx2python", "docx2python-then-tables"])
def test_page_laid_out_in_tables_keeps_headings_and_renders_each_data_table_once(docx, read):
    # A web page built with layout tables, five deep, as LibreOffice writes it to DOCX.
    path = docx / "layout_page.docx"
    elements = read(str(path))
    parsed = DOCXParser().parse(elements)
    outline = [(e["structure"], e["text"]) if e["structure"] != "table" else [row[0] for row in e["metadata"]["raw_table"]]
               for e in parsed if e["structure"].startswith("heading") or e["structure"] == "table"]
    assert [item for item in outline if isinstance(item, tuple)][:5] == PAGE_HEADINGS
    description = outline[outline.index(("heading 3", "Enum xsltLoadType")) + 1:]
    assert description == [item for heading, column in PAGE_FUNCTIONS for item in (("heading 3", heading), column)]
    # No table holds the page: the text is the document's text, plus the pipes and padding of
    # its small tables of data, and no more.
    document = zipfile.ZipFile(path).read("word/document.xml").decode()
    document_text = "".join(re.findall(r"<w:t(?: [^>]*)?>([^<]*)</w:t>", document))
    assert sum(len(e["text"]) for e in elements) < 2 * len(document_text)
    headings = {text for _, text in PAGE_HEADINGS} | {heading for heading, _ in PAGE_FUNCTIONS}
    assert not [e["text"] for e in elements if e["structure"] == "table" and any(h in e["text"] for h in headings)]


@pytest.mark.parametrize("original_source, expected", [(None, "sections.docx"), ("", "sections.docx"),
                                                       ("https://x.org/a.docx", "https://x.org/a.docx")])
@pytest.mark.parametrize("cls", ALL_LOADERS)
def test_original_source_replaces_the_path(docx, cls, original_source, expected):
    elements = cls().load(str(docx / "sections.docx"), original_source=original_source)
    assert elements and {e["metadata"]["source"] for e in elements} == {expected}


def test_python_docx_table_views_and_blank_paragraphs(tmp_path):
    span2 = '<w:gridSpan w:val="2"/>'
    rows = [
        # a vertical merge that continues nothing above: the row falls back to its cell elements
        [('<w:vMerge/>', paragraph("orphan")), (span2, paragraph("z"))],
        [(span2, paragraph("wide")), paragraph("  x  ")],
        [paragraph(""), paragraph(""), paragraph("")],
        [('<w:vMerge w:val="restart"/>', paragraph("down")), paragraph("q"), paragraph("")],
        [('<w:vMerge/>', paragraph("")), paragraph("r"), paragraph("")],
    ]
    path = write_docx(tmp_path / "t.docx", paragraph("   ") + table(rows) + paragraph("p", inner='<w:r><w:t>a</w:t><w:tab/><w:t>b</w:t><w:br/><w:t>c</w:t></w:r>')
                      + table([[paragraph(" "), paragraph("")]]))
    elements = PythonDOCXLoader().load(path)
    assert texts(elements)[1:] == [("uncategorized", "a\tb\nc")]
    assert elements[0]["metadata"]["raw_table"] == [
        ["orphan", "z", ""], ["wide", "wide", "x"], ["down", "q", ""], ["down", "r", ""]]
    # no styles part: the style name is null, and the key is still there
    assert elements[1]["metadata"]["style_name"] is None


# --- bad input shared by all three loaders ------------------------------------------------------

@pytest.mark.parametrize("cls, name", [(DOCX2PythonLoader, "DOCX2Python Loader"), (PythonDOCXLoader, "PythonDOCX Loader"),
                                       (PythonDOCXTableLoader, "PythonDOCX Loader")])
def test_wrong_extension_is_refused_before_opening(cls, name):
    with pytest.raises(UnsupportedFileExtensionError) as caught:
        cls().load("/no/such/file.doc", loaded_elements=[{"text": "x"}])
    assert caught.value.message == f"File extension 'doc' is not supported for '{name}'"


SECTIONS_MERGED = [["Merged head", "Merged head", "r0c2"], ["r1c0", "r1c1", "r1c2"], ["r2c0", "r2c1", "r2c2"]]
SECTIONS_BODY = [("uncategorized", "Annual Report"), ("uncategorized", "Introduction"),
                 ("uncategorized", "  Body text with trailing spaces"), ("table", SECTIONS_MERGED),
                 ("uncategorized", "After the table")]
SECTIONS_IMAGE = "[image_8d95e398c138a80b]"


@pytest.mark.parametrize("cls, expected", [
    (PythonDOCXLoader, [("header", "Company Header"), *SECTIONS_BODY, ("footer", "Page footer"),
                        ("header", "Company Header"), ("uncategorized", "Second section"),
                        ("table", [["only column"], ["second row"]]), ("uncategorized", "Closing words"),
                        ("footer", "Page footer")]),
    (DOCX2PythonLoader, [("header", "Company Header"), *SECTIONS_BODY, ("uncategorized", "Second section"),
                         ("uncategorized", "only column"), ("uncategorized", "second row"),
                         ("uncategorized", SECTIONS_IMAGE), ("image", SECTIONS_IMAGE),
                         ("uncategorized", "Closing words"), ("footer", "Page footer")]),
    (PythonDOCXTableLoader, [("table", SECTIONS_MERGED)]),
])
def test_upper_case_extension_is_accepted(docx, tmp_path, cls, expected):
    target = tmp_path / "UPPER.DOCX"
    target.write_bytes((docx / "sections.docx").read_bytes())
    elements = cls().load(str(target))
    assert shapes(elements) == expected
    assert {e["metadata"]["source"] for e in elements} == {"UPPER.DOCX"}


@pytest.mark.parametrize("cls", ALL_LOADERS)
def test_missing_file(cls):
    with pytest.raises(FileNotFoundError):
        cls().load("/no/such/file.docx")


def damaged(tmp_path):
    path = tmp_path / "damaged.docx"
    path.write_bytes(b"PK\x03\x04 this is not a zip archive")
    return str(path)


def self_referencing(tmp_path):
    body = paragraph("x") + '<w:sectPr><w:headerReference w:type="default" r:id="rId9"/></w:sectPr>'
    rels = [("rId9", "header", "document.xml"), ("rId8", "footer", "document.xml")]
    return write_docx(tmp_path / "self.docx", body, rels)


def entity_bomb(tmp_path):
    return write_docx(tmp_path / "bomb.docx", "", raw_document=entity_bomb_document())


def zip_bomb(tmp_path):
    return write_zip_bomb(tmp_path / "zipbomb.docx", "word/document.xml")


def not_a_document(tmp_path):
    return write_docx(tmp_path / "odd.docx", "", raw_document='<?xml version="1.0"?><x:other xmlns:x="urn:x"/>')


@pytest.mark.parametrize("make", [damaged, self_referencing, entity_bomb, zip_bomb, not_a_document])
@pytest.mark.parametrize("cls", ALL_LOADERS)
def test_bad_packages_raise_value_error(tmp_path, cls, make):
    with pytest.raises(ValueError):
        cls().load(make(tmp_path))


@pytest.mark.parametrize("cls", [DOCX2PythonLoader, PythonDOCXLoader])
def test_table_text_beyond_the_limit_is_refused_by_its_size(tmp_path, cls):
    # One cell of 1 MiB is padded into each of 2,000 rows: 2 GB of markdown.
    rows = [[paragraph("w" * (1 << 20)), paragraph("a")]] + [[paragraph("x"), paragraph("y")]] * 1999
    path = write_docx(tmp_path / "wide.docx", table(rows))
    with pytest.raises(ValueError) as caught:
        cls().load(path)
    message = str(caught.value)
    size = int(message.split(" would take ")[1].split(" ")[0])
    assert size > 2000 * (1 << 20)
    assert message == f"The table of '{path}' would take {size} bytes as text, more than the limit of {256 << 20} bytes"


# --- table loader -------------------------------------------------------------------------------

def test_table_loader_alone_returns_multi_column_tables(docx):
    elements = PythonDOCXTableLoader().load(str(docx / "sections.docx"))
    assert [e["structure"] for e in elements] == ["table"]
    assert elements[0]["metadata"]["raw_table"][0] == ["Merged head", "Merged head", "r0c2"]
    assert PythonDOCXTableLoader().load(str(docx / "sections.docx"), loaded_elements=[]) == elements


def earlier_table(cells, text="old", **extra):
    metadata = {"source": "s", "source_type": "docx", "loaded_datetime": "t", "raw_table": cells, **extra}
    return {"text": text, "structure": "table", "metadata": metadata}


def test_table_loader_swaps_matching_tables_only(docx):
    paragraph_element = {"text": "old", "structure": "uncategorized",
                         "metadata": {"source": "s", "source_type": "docx", "loaded_datetime": "t"}}
    earlier = [
        paragraph_element,
        earlier_table([["Merged head", "r0c2"], [" r1c0 ", "r1c1", "r1c2", ""], ["r2c0", "r2c1", "r2c2"]], keep="gone"),
        earlier_table([["Merged head", "r0c2"], ["r1c0", "r1c1", "r1c2"], ["r2c0", "r2c1", "r2c2"]]),
        earlier_table([["something", "else"]]),
    ]
    result = PythonDOCXTableLoader().load(str(docx / "sections.docx"), earlier, original_source="orig")
    assert result[0] == paragraph_element
    swapped = result[1]
    assert swapped["structure"] == "table" and swapped["text"].startswith("|    | 0")
    assert swapped["metadata"]["raw_table"][0] == ["Merged head", "Merged head", "r0c2"]
    assert "keep" not in swapped["metadata"] and swapped["metadata"]["source"] == "orig"
    # the only candidate is taken: the identical second table stays as it was
    assert result[2] == earlier[2] and result[3] == earlier[3]


SECTIONS_TABLE = [["Merged head", "r0c2"], ["r1c0", "r1c1", "r1c2"], ["r2c0", "r2c1", "r2c2"]]


def searching(answer):
    """A table loader whose candidate search answers `answer(table, candidates)`."""
    def _find_matching_merged_table(self, table, merged_table):
        return answer(table, merged_table)
    return type("Searching", (PythonDOCXTableLoader,), {"_find_matching_merged_table": _find_matching_merged_table})


def a_copy_of(element):
    return copy.deepcopy(element)


@pytest.mark.parametrize("answer, refusal", [
    # An element of the right kind that is none of the candidates: no candidate can be taken.
    (lambda table, candidates: table, (ValueError, "^_find_matching_merged_table returned an element that is not one "
                                                   "of the candidates$")),
    (lambda table, candidates: candidates, (TypeError, "^_find_matching_merged_table returned list, expected ")),
    (lambda table, candidates: "table", (TypeError, "^_find_matching_merged_table returned str, expected ")),
])
def test_a_candidate_search_answering_no_candidate_is_refused_naming_the_step(docx, answer, refusal):
    kind, words = refusal
    with pytest.raises(kind, match=words):
        searching(answer)().load(str(docx / "sections.docx"), [earlier_table(SECTIONS_TABLE)])


@pytest.mark.parametrize("answer", [lambda table, candidates: candidates[0],
                                    lambda table, candidates: a_copy_of(candidates[0])],
                         ids=["the-candidate", "an-equal-copy"])
def test_a_candidate_search_answering_a_candidate_swaps_it_in_once(docx, answer):
    earlier = [earlier_table(SECTIONS_TABLE), earlier_table(SECTIONS_TABLE)]
    searched = []
    result = searching(lambda table, candidates: searched.append(len(candidates)) or
                       (answer(table, candidates) if candidates else None))().load(str(docx / "sections.docx"), earlier)
    assert result == PythonDOCXTableLoader().load(str(docx / "sections.docx"), earlier)
    # The candidate taken by the first table is offered to no later one.
    assert searched == [1, 0]


@pytest.mark.parametrize("earlier, candidate, match", [
    ({"a": 1, "b": 1, "c": 1}, {"a": 2, "b": 1, "c": 1}, True),
    ({"a": 2, "b": 1}, {"a": 1, "b": 1}, False),
    ({"a": 1}, {"a": 1, "b": 1}, False),
    ({}, {}, True),
])
def test_table_match_rule(earlier, candidate, match):
    assert PythonDOCXTableLoader._is_table_match(earlier, candidate) is match


def test_table_content_count_strips_and_skips_blank_cells():
    assert PythonDOCXTableLoader._get_table_content_count([[" a ", "", "b"], ["a", "  "]]) == {"a": 2, "b": 1}


@pytest.mark.parametrize("raw_table", [None, 5, "ab", ["ab"], [["a", 1]], [["a", None]], [{"a": "b"}]])
def test_table_content_count_refuses_a_grid_that_is_no_list_of_text_rows(raw_table):
    with pytest.raises(TypeError, match="raw_table"):
        PythonDOCXTableLoader._get_table_content_count(raw_table)


def test_table_loader_refuses_bad_earlier_elements(docx):
    with pytest.raises(KeyError):
        PythonDOCXTableLoader().load(str(docx / "sections.docx"), [{"structure": "table", "metadata": {}}])
    with pytest.raises(ValueError):
        PythonDOCXTableLoader().load(str(docx / "sections.docx"), [{"text": "x", "metadata": {"source": "s"}}])


# --- docx2python loader -------------------------------------------------------------------------

def test_docx2python_pipeline_with_table_swap(docx):
    pipeline = PipelineLoader()
    pipeline.add_loader(DOCX2PythonLoader())
    pipeline.add_loader(PythonDOCXTableLoader())
    elements = pipeline.load(str(docx / "content.docx"))
    image_bytes = zipfile.ZipFile(docx / "content.docx").read("word/media/image1.png")
    reference = "[" + media_id(image_bytes) + "]"
    assert texts(elements) == [
        ("uncategorized", "Report"),
        ("uncategorized", "Picture follows: " + reference),
        ("image", reference),
        ("uncategorized", "Claim one[First note line\nSecond note line] and claim two[Other note]."),
        ("uncategorized", "Ends here[The endnote]."),
        ("uncategorized", "See [Example](https://example.org/) for more."),
        ("table", elements[6]["text"]),
        ("uncategorized", "The end."),
    ]
    assert not any(re.search(r"----(media/|footnote|endnote)", e["text"]) for e in elements)
    image = elements[2]["metadata"]
    assert list(image) == ["source", "source_type", "loaded_datetime", "media"]
    assert image["media"] == [{"media_type": "image", "media_content": base64.b64encode(image_bytes).decode(),
                               "media_content_type": "base64", "media_id": media_id(image_bytes)}]
    assert elements[1]["metadata"]["media"] == image["media"]
    assert elements[0]["metadata"]["style_name"] == "Heading1"
    assert elements[6]["metadata"]["raw_table"] == [["Fruit and kind", "Fruit and kind", "Price"], ["Apple", "Red", "3"]]


def test_docx2python_merged_cells_setting(docx):
    loader = DOCX2PythonLoader(duplicate_merged_cells=False)
    assert loader.duplicate_merged_cells is False
    table_element = [e for e in loader.load(str(docx / "content.docx")) if e["structure"] == "table"][0]
    assert table_element["metadata"]["raw_table"][0] == ["Fruit and kind", "", "Price"]
    loader.duplicate_merged_cells = True
    table_element = [e for e in loader.load(str(docx / "content.docx")) if e["structure"] == "table"][0]
    assert table_element["metadata"]["raw_table"][0][:2] == ["Fruit and kind", "Fruit and kind"]


def test_docx2python_text_and_table_blocks(tmp_path):
    body = (paragraph("1", style="Heading1") + paragraph("   ") + paragraph("keep  lead ") +
            table([[paragraph("one col")], [paragraph("second")]]) +
            table([[paragraph(" "), paragraph("")]]) +
            table([[paragraph("a") + paragraph("b"), paragraph("c"), paragraph("")], [paragraph("d"), paragraph(""), paragraph("")]]))
    elements = DOCX2PythonLoader().load(write_docx(tmp_path / "b.docx", body))
    assert [(e["structure"], e["text"], e["metadata"].get("style_name")) for e in elements[:5]] == [
        ("uncategorized", "1", "Heading1"),  # the marker itself, even where it contains the text
        ("uncategorized", "", ""),
        ("uncategorized", "keep  lead", ""),
        ("uncategorized", "one col", ""),  # a one-column table reads as text
        ("uncategorized", "second", ""),
    ]
    assert len(elements) == 6  # the all-blank table gives nothing
    assert elements[5]["metadata"]["raw_table"] == [["a\nb", "c"], ["d", ""]]


def test_docx2python_notes_images_and_anchor_text(tmp_path):
    red, blue = b"\x89PNG red", b"\x89PNG blue"
    body = (paragraph(inner=drawing("rIdA") + '<w:r><w:t>mid</w:t></w:r>' + drawing("rIdB") + drawing("rIdA")) +
            paragraph(inner=drawing("rIdB")) +
            paragraph(inner='<w:r><w:t>n</w:t><w:footnoteReference w:id="7"/><w:t> m</w:t><w:footnoteReference w:id="9"/>'
                            '<w:endnoteReference w:id="3"/><w:footnoteReference w:id="99"/></w:r>') +
            paragraph('&lt;a class="c" href="u1" id="x"&gt;t1&lt;/a&gt; &lt;a href=\'u2\'&gt;t2&lt;/a&gt; '
                      '&lt;A href="u3"&gt;t3&lt;/A&gt; &lt;a href="u4"&gt;&lt;/a&gt; &lt;a name="b"&gt;t5&lt;/a&gt;'))
    rels = [("rIdA", "image", "media/red(1).png"), ("rIdB", "image", "media/blue.png"),
            ("rIdF", "footnotes", "footnotes.xml"), ("rIdE", "endnotes", "endnotes.xml")]
    parts = {"word/media/red(1).png": red, "word/media/blue.png": blue, "word/media/unused.png": b"unused",
             "word/footnotes.xml": notes_part("footnote", [(7, ["", "first a", "first b"]), (9, ["second"])]),
             "word/endnotes.xml": notes_part("endnote", [(3, ["end &lt;a&gt;"])])}
    elements = DOCX2PythonLoader().load(write_docx(tmp_path / "n.docx", body, rels, parts))
    ref_red, ref_blue = f"[{media_id(red)}]", f"[{media_id(blue)}]"
    assert texts(elements) == [
        ("uncategorized", f"{ref_red}mid{ref_blue}{ref_red}"),
        ("image", ref_red), ("image", ref_blue),
        ("uncategorized", ref_blue),
        ("image", ref_blue),
        ("uncategorized", "n[first a\nfirst b] m[second][end <a>]"),
        ("uncategorized", "[t1](u1) <a href='u2'>t2</a> <A href=\"u3\">t3</A> [](u4) <a name=\"b\">t5</a>"),
    ]
    assert [m["media_id"] for m in elements[0]["metadata"]["media"]] == [media_id(red), media_id(blue)]
    assert "style_name" not in elements[1]["metadata"]


def test_docx2python_marker_text_with_leading_zero_is_not_a_note(tmp_path):
    body = paragraph(inner='<w:r><w:t>x</w:t><w:footnoteReference w:id="1"/>'
                           '<w:t xml:space="preserve"> ----footnote01---- ----endnote01----</w:t></w:r>')
    rels = [("rIdF", "footnotes", "footnotes.xml"), ("rIdE", "endnotes", "endnotes.xml")]
    parts = {"word/footnotes.xml": notes_part("footnote", [(1, ["note"])]),
             "word/endnotes.xml": notes_part("endnote", [(1, ["end"])])}
    elements = DOCX2PythonLoader().load(write_docx(tmp_path / "z.docx", body, rels, parts))
    assert texts(elements) == [("uncategorized", "x[note] ----footnote01---- ----endnote01----")]


def test_docx2python_headers_and_footers(tmp_path):
    W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
    header = f'<w:hdr {W}>{paragraph("Head")}{paragraph("")}</w:hdr>'
    footer = f'<w:ftr {W}>{paragraph("Foot")}</w:ftr>'
    body = paragraph("Body") + '<w:sectPr><w:headerReference w:type="default" r:id="rH"/></w:sectPr>'
    rels = [("rH", "header", "header1.xml"), ("rF", "footer", "footer1.xml")]
    path = write_docx(tmp_path / "h.docx", body, rels, {"word/header1.xml": header, "word/footer1.xml": footer})
    assert texts(DOCX2PythonLoader().load(path)) == [("header", "Head"), ("header", ""), ("uncategorized", "Body"),
                                                     ("footer", "Foot")]
    # the python-docx view: the footer is never referenced by a section, so only the header shows
    assert texts(PythonDOCXLoader().load(path)) == [("header", "Head"), ("header", ""), ("uncategorized", "Body")]


def test_docx2python_ignores_loaded_elements(docx):
    loader = DOCX2PythonLoader()
    plain = texts(loader.load(str(docx / "content.docx")))
    assert texts(loader.load(str(docx / "content.docx"), [{"text": "x", "metadata": {}}])) == plain


def with_bytes_in_first_text(source, destination, part, tag):
    """A copy of the package whose part has two bytes that are not UTF-8 inside its first text."""
    with zipfile.ZipFile(source) as original, zipfile.ZipFile(destination, "w") as copy:
        for item in original.infolist():
            data = original.read(item)
            if item.filename == part:
                start = data.index(b">", re.search(tag, data).start()) + 1
                data = data[:start] + b"Doc \xff\xfe " + data[start:]
            copy.writestr(item, data)
    return destination


@pytest.mark.parametrize("loader", [PythonDOCXLoader, DOCX2PythonLoader, PythonDOCXTableLoader])
def test_document_part_that_is_not_utf8_is_refused_naming_the_part(docx, tmp_path, loader):
    broken = with_bytes_in_first_text(docx / "content.docx", tmp_path / "broken.docx", "word/document.xml", rb"<w:t[ >]")
    with pytest.raises(ValueError, match=r"word/document\.xml.*not valid UTF-8 at byte \d+ \(invalid start byte\)"):
        loader().load(str(broken))
