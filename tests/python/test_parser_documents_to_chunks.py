"""Sheets, slides and text files through their parsers (in a pipeline) and on into the chunkers."""

import json

from sorvane.chunker.structured_element import StructuredElementChunker
from sorvane.chunker.table import TableChunker
from sorvane.loader.xlsx import OpenpyxlLoader
from sorvane.parser import PipelineParser
from sorvane.parser.document import PPTXParser, TXTParser, XLSXParser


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
