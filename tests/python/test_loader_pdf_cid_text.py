"""Text set in CID fonts and in scripts written without spaces, through the PDF loaders: the
reportlab fixtures of tests/fixtures/pdf/make_cid_fixtures.py (predefined CJK CMaps, vertical
writing, a ruled table whose words are set apart by positioning alone) and composite fonts
written object by object. Where MuPDF decodes a file, its page text is the reference."""

import pathlib
import re

import fitz
import pytest

from sorvane.loader.pdf import (
    PDFMinerLoader,
    PDFPlumberLoader,
    PyMuPDFLoader,
    TabulaLoader,
)

from raw_pdf import write_raw_pdf

FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "fixtures" / "pdf"
TEXT_LOADERS = [PDFMinerLoader, PyMuPDFLoader]
TABLE_LOADERS = [PDFPlumberLoader, TabulaLoader]

# Han ideographs, kana and the full-width punctuation set among them.
UNSPACED = "\u3001-\u303f\u3040-\u30ff\u3400-\u4dbf\u4e00-\u9fff\uff01-\uff60"
SPACE_INSIDE_CJK = re.compile(f"[{UNSPACED}]\\s+[{UNSPACED}]")


def fixture(name):
    return str(FIXTURES / name)


def reference_text(path):
    """MuPDF's page text, its lines joined as the loaders join them."""
    with fitz.open(path) as document:
        lines = [line for page in document for line in page.get_text().splitlines() if line.strip()]
    return lines


def joined(elements):
    return "\n".join(e["text"] for e in elements)


def char_recall(reference, ours):
    """The share of the reference's non-blank characters that our text holds (as a multiset)."""
    wanted = [c for c in reference if not c.isspace()]
    pool = list(ours)
    found = 0
    for c in wanted:
        if c in pool:
            pool.remove(c)
            found += 1
    return found / len(wanted)


@pytest.mark.parametrize("loader_class", TEXT_LOADERS)
@pytest.mark.parametrize("name, expected_runs", [
    # A Chinese word wrapped onto the next line, Latin words in the same CID font, kana.
    ("cjk_paragraph.pdf", ["归属于上市公司股东的扣除非经常性损益的净利润同比增长百分之十二",
                           "Signal voltage above threshold", "あいうえおかきくけこ"]),
    # Vertical columns read from the top down, from the right, as one text.
    ("cjk_vertical.pdf", ["縦書きの条文",
                          "第二条第一項の規定により次の各号に掲げる事項を届け出なければならない"]),
])
def test_cjk_text_joins_without_spaces_inside_words(loader_class, name, expected_runs):
    path = fixture(name)
    elements = loader_class().load(path)
    text = joined(elements)
    assert "(cid:" not in text
    for element in elements:
        assert not SPACE_INSIDE_CJK.search(element["text"]), element["text"]
    for run in expected_runs:
        assert run in text, (run, text)
    assert char_recall("".join(reference_text(path)), text) == 1.0


def test_vertical_columns_form_one_element_per_paragraph():
    elements = PDFMinerLoader().load(fixture("cjk_vertical.pdf"))
    texts = [e["text"] for e in elements]
    assert texts == ["縦書きの条文", "第二条第一項の規定により次の各号に掲げる事項を届け出なければならない"]


CID_TABLE_CELLS = {
    "Code": "Code",
    "P0705": "Clutch/Gearbox/MCR valve Fault: Signal voltage above threshold",
    "P0710": "电压高于阈值 voltage above threshold",
}


@pytest.mark.parametrize("loader_class", TABLE_LOADERS)
def test_table_cells_keep_words_set_apart_in_a_small_cid_font(loader_class):
    tables = [e for e in loader_class().load(fixture("cid_table.pdf")) if e["structure"] == "table"]
    assert len(tables) == 1
    rows = tables[0]["metadata"]["raw_table"]
    cells = {row[0]: re.sub(r"\s+", " ", row[1] or "") for row in rows}
    assert cells == {key: value for key, value in zip(CID_TABLE_CELLS, ["Meaning", *list(CID_TABLE_CELLS.values())[1:]])}
    assert "(cid:" not in tables[0]["text"]


# --- A composite font written object by object -------------------------------------------------

def stream(data):
    return b"<< /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


def test_composite_font_without_descriptor_decodes_through_its_cmap(tmp_path):
    # A Japanese CID font in the predefined JIS "H" CMap whose descendant has no font
    # descriptor: its codes (JIS row and cell) still name the collection's characters.
    path = write_raw_pdf(tmp_path / "composite.pdf", [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 200] /Resources << /Font << /F1 5 0 R >> >>"
        b" /Contents 4 0 R >>",
        stream(b"BT /F1 24 Tf 20 100 Td <2422242424262428242A> Tj ET"),
        b"<< /Type /Font /Subtype /Type0 /BaseFont /Ryumin-Light /Encoding /H /DescendantFonts [6 0 R] >>",
        b"<< /Type /Font /Subtype /CIDFontType0 /BaseFont /Ryumin-Light"
        b" /CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 2 >> >>",
    ])
    elements = PDFMinerLoader().load(path)
    assert [e["text"] for e in elements] == ["あいうえお"]
    assert elements[0]["metadata"]["font_size"] == 24


# --- Fonts whose characters only their own maps name ---------------------------------------------
# cid_codespace.pdf: a ToUnicode map that declares one-byte codes and maps two-byte ones;
# cid_collection.pdf: Shift-JIS and GBK encodings whose fonts name no collection, or a wrong one;
# cid_kerned_digits.pdf: digits kerned tight, then set apart by a third of an em.
CID_TEXTS = {
    "cid_codespace.pdf": ["Date：2023-05-04", "Buyer：黎荣"],
    "cid_collection.pdf": ["あいうえお", "黎荣"],
    "cid_kerned_digits.pdf": ["R18,00", "R 18,00"],
}


@pytest.mark.parametrize("name", sorted(CID_TEXTS))
def test_cid_fonts_read_through_their_maps_and_encodings(name):
    elements = PDFMinerLoader().load(fixture(name))
    assert [e["text"] for e in elements] == CID_TEXTS[name]


@pytest.mark.parametrize("name", ["cid_codespace.pdf", "cid_kerned_digits.pdf"])
def test_cid_text_and_spaces_match_the_text_container_extractor(name):
    high_level = pytest.importorskip("pdfminer.high_level")
    reference = [line.strip() for line in high_level.extract_text(fixture(name)).splitlines() if line.strip()]
    assert [e["text"] for e in PDFMinerLoader().load(fixture(name))] == reference


@pytest.mark.parametrize("loader_class", TABLE_LOADERS)
def test_table_cells_in_a_form_read_the_characters_of_cid_fonts(loader_class):
    tables = [e for e in loader_class().load(fixture("cid_form_table.pdf")) if e["structure"] == "table"]
    assert len(tables) == 1
    assert tables[0]["metadata"]["raw_table"] == [["Code", "Meaning"], ["A1", "あいうえお"], ["B2", "Buyer：黎荣"]]
    assert "(cid:" not in tables[0]["text"]
