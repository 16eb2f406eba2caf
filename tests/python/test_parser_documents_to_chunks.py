"""Sheets, slides, text files and PDFs through their parsers (in a pipeline) and on into the chunkers."""

import collections
import json
import logging

import pytest

from sorvane.chunker.structured_element import StructuredElementChunker
from sorvane.chunker.table import TableChunker
from sorvane.loader.pdf import PyMuPDFLoader
from sorvane.loader.xlsx import OpenpyxlLoader
from sorvane.parser import PipelineParser
from sorvane.parser.document import PDFParser, PPTXParser, TXTParser, XLSXParser


def pipeline(*parsers):
    chain = PipelineParser()
    for parser in parsers:
        chain.add_parser(parser)
    return chain


def test_sheet_is_trimmed_to_its_block_and_empty_sheet_dropped(fixtures):
    loaded = OpenpyxlLoader().load(str(fixtures / "xlsx" / "sales.xlsx"))
    assert [e["metadata"]["sheet_name"] for e in loaded] == ["Sales", "Sheet2"]
    [sales] = pipeline(XLSXParser()).parse(loaded)
    assert sales["metadata"]["raw_table"] == [
        ["Region", "Quarter", "Revenue"], ["North", "Q1", "1200"], ["South", "Q1", "950"], ["East", "Q2", "1010"]]
    assert sales["text"].startswith("Sales\n\n|")
    assert sales["metadata"]["upper_table_caption"] == "Sales"
    # Ready for the table chunker: the sheet name is the caption of every piece.
    chunks = TableChunker(chunk_size=120).chunk([sales])
    assert len(chunks) > 1 and all(c["text"].startswith("Sales\n\n|") for c in chunks)


def test_slides_get_structures_from_placeholders(fixtures):
    loaded = json.loads((fixtures / "parser" / "pptx_elements.json").read_text())
    parsed = pipeline(PPTXParser()).parse(loaded)
    assert [(e["text"], e["structure"]) for e in parsed] == [
        ("Quarterly review", "title"), ("Numbers and plans", "paragraph"),
        ("Revenue grew in every region.", "paragraph"), ("A free text box", "paragraph"), ("2", "footer"),
        ("| 0 | a |", "table")]
    chunks = StructuredElementChunker().chunk(parsed)
    assert chunks[0]["metadata"]["title"] == "Quarterly review"


def test_text_file_elements_become_paragraphs(fixtures):
    loaded = json.loads((fixtures / "parser" / "txt_elements.json").read_text())
    parsed = pipeline(TXTParser()).parse(loaded)
    assert [e["structure"] for e in parsed] == ["paragraph", "paragraph", "heading 1"]


# A C listing laid out as a table, one numbered line a row, as manual pages often show code.
LISTING = [
    "#include <stdio.h>",
    "/* print a greeting and a count */",
    "int main(int argc, char **argv) {",
    '    printf("hello from %s\\n", argv[0]);',
    "    for (int i = 0; i < argc; i++) count += i;",
    "    return count > 0 ? EXIT_SUCCESS : EXIT_FAILURE;",
    "}",
]


def listing_page(lines):
    from html import escape
    rows = "".join(f"<tr><td>{n}</td><td>{escape(line)}</td></tr>" for n, line in enumerate(lines, 1))
    return ("<html><head><title>Manual</title></head><body><h1>Getting started</h1>"
            "<p>Compile the example below.</p>"
            f"<table><tr><th>Line</th><th>Code</th></tr>{rows}</table></body></html>")


@pytest.mark.parametrize("repeat", [1, 80])
def test_a_page_whose_listing_sits_in_a_table_keeps_every_word(caplog, repeat):
    from sorvane.loader.html import HTMLNestedLoader
    from sorvane.model.parser_type import PARSER_TYPE_KEY, ParserType
    from sorvane.parser.html import HTMLNestedParser
    from sorvane.tvr_router import ParserRouter

    lines = LISTING * repeat
    tree = HTMLNestedLoader().load(listing_page(lines))
    # The router reads element lists only: the nested tree is no such list, and the warning says
    # which node and key made it refuse, not a bare key name.
    caplog.set_level(logging.DEBUG, logger="ParserRouter")
    assert ParserRouter().route(tree) == {PARSER_TYPE_KEY: ParserType.UNCATEGORIZED}
    [warning] = [r.getMessage() for r in caplog.records]
    assert warning.startswith("Invalid loaded elements structure: element 0 has no 'text' key")

    parsed = HTMLNestedParser().parse(tree)
    tables = [e for e in parsed if e["structure"] == "table"]
    assert tables and all("raw_table" not in e["metadata"] for e in tables)
    chunks = StructuredElementChunker().chunk(parsed)
    chunk_words = " ".join(c["text"] for c in chunks).split()
    page_words = " ".join(lines).split()
    # Every word of the listing reaches the chunks, as often as the listing holds it.
    assert all(chunk_words.count(word) >= page_words.count(word) for word in set(page_words))
    # A listing longer than a table chunk is cut into pieces of about that size.
    pieces = [c for c in chunks if "argv" in c["text"]]
    assert (len(pieces) > 1) == (repeat > 1)
    assert all(len(c["text"]) <= 4000 + 200 for c in pieces)


@pytest.mark.parametrize("name, headers", [
    # One line a page, each at the same place near the top: the document's only text.
    ("one_line_per_page.pdf", []),
    # A running header above the body of each page.
    ("repeated_header.pdf", ["Relay data sheet revision two"] * 4),
])
def test_a_pdf_keeps_its_body_text_through_the_header_rule_into_the_chunks(fixtures, name, headers):
    from pdfminer.high_level import extract_text

    path = str(fixtures / "pdf" / name)
    parsed = pipeline(PDFParser()).parse(PyMuPDFLoader().load(path))
    assert [e["text"] for e in parsed if e["structure"] in ("header", "footer")] == headers
    chunks = StructuredElementChunker().chunk(parsed)
    # Every word of the file but those of its headers, as an independent reader finds them.
    expected = collections.Counter(extract_text(path).split())
    expected.subtract(word for header in headers for word in header.split())
    assert collections.Counter(word for chunk in chunks for word in chunk["text"].split()) == +expected
    assert sum(expected.values()) == (17 if not headers else 35)
