"""The PDF table loaders: PDFPlumberLoader, TextInjectPDFPlumberLoader and TabulaLoader, alone and
after PDFMinerLoader, on the reportlab fixtures of tests/fixtures/pdf/make_table_fixtures.py and the
LibreOffice one of tests/fixtures/pdf/make_office_table_fixture.py."""

import collections
import copy
import pathlib
import re
import shutil
import zlib

import pandas
import pytest

import sorvane.loader.pdf as pdf_package
from sorvane.loader.exception.unsupported_file_extension_error import UnsupportedFileExtensionError
from sorvane.loader.pdf import (
    PDFMinerLoader,
    PDFMinerWordLoader,
    PDFPlumberLoader,
    TabulaLoader,
    TextInjectPDFPlumberLoader,
)
from sorvane.loader.pipeline_loader import PipelineLoader
from sorvane.model.element import Element
from sorvane.parser.document import PDFParser
from sorvane.platform.pdf_layout import PDFDocumentError

from raw_pdf import write_raw_pdf

FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "fixtures" / "pdf"
B_GRID = [["Name", "Amount"], ["Apples", "1.50"], ["Pears and plums", "12345678.9"]]
B_BOX = [40, 340, 168, 60]  # the drawn grid: x 40..340, y 60..168 from the page top

TABLE_LOADERS = [
    (PDFPlumberLoader, "PDF Plumber Loader"),
    (TabulaLoader, "Tabula Loader"),
    (TextInjectPDFPlumberLoader, "Text Inject PDF Plumber Loader"),
]


def fixture(name):
    return str(FIXTURES / name)


def tables(elements):
    return [e for e in elements if e["structure"] == "table"]


@pytest.mark.parametrize("loader_class, module", [
    (PDFPlumberLoader, "sorvane.loader.pdf.pdf_plumber_loader"),
    (TabulaLoader, "sorvane.loader.pdf.tabula_loader"),
    (TextInjectPDFPlumberLoader, "sorvane.loader.pdf.text_inject_pdf_plumber_loader"),
])
def test_classes_live_at_their_module_paths(loader_class, module):
    assert loader_class.__module__ == module
    assert getattr(pdf_package, loader_class.__name__) is loader_class


@pytest.mark.parametrize("loader_class, name", TABLE_LOADERS)
@pytest.mark.parametrize("source, extension", [("notes.txt", "txt"), ("x.pdf.bak", "bak"), ("nodot", "nodot")])
def test_wrong_extension_is_refused_before_reading(loader_class, name, source, extension):
    with pytest.raises(UnsupportedFileExtensionError) as caught:
        loader_class().load(source)
    assert str(caught.value) == f"File extension '{extension}' is not supported for '{name}'"


@pytest.mark.parametrize("loader_class, name", TABLE_LOADERS)
def test_upper_case_extension_and_bad_files(loader_class, name, tmp_path):
    upper = tmp_path / "B.PDF"
    shutil.copy(FIXTURES / "b.pdf", upper)
    assert len(loader_class().load(str(upper))) == 1
    with pytest.raises(FileNotFoundError):
        loader_class().load(str(tmp_path / "missing.pdf"))
    not_pdf = tmp_path / "text.pdf"
    not_pdf.write_text("plain text, no PDF at all\n" * 20)
    for path in (str(not_pdf), fixture("a_truncated.pdf"), fixture("a_encrypted.pdf")):
        with pytest.raises(PDFDocumentError) as caught:
            loader_class().load(path)
        assert isinstance(caught.value, RuntimeError)


def test_plumber_puts_the_table_in_place_of_its_text():
    text_elements = PDFMinerLoader().load(fixture("b.pdf"))
    before = copy.deepcopy(text_elements)
    result = PDFPlumberLoader().load(fixture("b.pdf"), text_elements)
    assert text_elements == before
    assert [e["structure"] for e in result] == ["uncategorized", "table", "uncategorized"]
    assert result[0]["text"] == "Quarterly figures of the orchard."
    assert result[2]["text"] == "Prices rose in the spring."
    table = result[1]
    assert table["metadata"]["raw_table"] == B_GRID
    assert table["text"] == pandas.DataFrame(B_GRID).to_markdown()
    assert all(abs(a - b) <= 1 for a, b in zip(table["metadata"]["coordinates"], B_BOX))
    assert list(table["metadata"]) == ["source", "source_type", "loaded_datetime", "coordinates", "layout_width",
                                       "layout_height", "page_number", "raw_table", "font_size", "font_family"]
    assert (table["metadata"]["layout_width"], table["metadata"]["layout_height"]) == (400, 400)
    assert (table["metadata"]["font_size"], table["metadata"]["font_family"]) == (10, "Helvetica")


@pytest.mark.parametrize("loaded_elements", [None, []])
def test_tables_alone_without_earlier_elements(loaded_elements):
    for loader_class, _ in TABLE_LOADERS:
        result = loader_class().load(fixture("b.pdf"), loaded_elements, original_source="")
        assert [e["structure"] for e in result] == ["table"]
        assert result[0]["metadata"]["source"] == "b.pdf"
        assert result[0]["metadata"]["page_number"] == 1


def test_original_source_names_the_document():
    for loader_class, _ in TABLE_LOADERS:
        result = loader_class().load(fixture("b.pdf"), original_source="s3://bucket/report.pdf")
        assert result[0]["metadata"]["source"] == "s3://bucket/report.pdf"


def test_no_table_returns_the_earlier_elements_unchanged():
    # a.pdf is two columns of running text: aligned, but no table.
    text_elements = PDFMinerLoader().load(fixture("a.pdf"))
    for loader_class in (PDFPlumberLoader, TextInjectPDFPlumberLoader, TabulaLoader):
        assert loader_class().load(fixture("a.pdf")) == []
        assert loader_class().load(fixture("a.pdf"), text_elements) == text_elements


def test_filled_rectangles_make_a_table_only_for_text_inject():
    assert PDFPlumberLoader().load(fixture("b2.pdf")) == []
    result = TextInjectPDFPlumberLoader().load(fixture("b2.pdf"))
    assert len(result) == 1
    assert result[0]["metadata"]["raw_table"] == [["north", "south"], ["east", "west"], ["up", "down"]]


def test_text_inject_fills_cells_with_words_and_leaves_outliers_out():
    words = PDFMinerWordLoader().load(fixture("d.pdf"))
    assert any(w["text"] == "Giant" and w["metadata"]["font_size"] == 24 for w in words)
    result = TextInjectPDFPlumberLoader().load(fixture("d.pdf"))
    assert len(result) == 1
    grid = result[0]["metadata"]["raw_table"]
    assert grid == [["", "gamma"], ["beta", "w1 w2 w3"]]
    assert "Giant" not in result[0]["text"]
    assert result[0]["text"] == pandas.DataFrame(grid).to_markdown()


@pytest.mark.parametrize("threshold, grid", [
    (0, []),
    (None, [["", "gamma"], ["beta", "w1 w2 w3"]]),
    (30, [["Giant", "gamma"], ["beta", "w1 w2 w3"]]),
])
def test_text_inject_threshold(threshold, grid):
    result = TextInjectPDFPlumberLoader().load(fixture("d.pdf"), font_size_threshold=threshold)
    assert len(result) == 1
    assert result[0]["metadata"]["raw_table"] == grid
    assert result[0]["structure"] == "table"


def test_text_inject_merges_into_text_elements():
    text_elements = PDFMinerLoader().load(fixture("d.pdf"))
    result = TextInjectPDFPlumberLoader().load(fixture("d.pdf"), text_elements)
    assert [e["structure"] for e in result] == ["uncategorized", "table"]
    assert result[0]["text"].startswith("The body text")


def test_tabula_reads_ruled_and_aligned_tables():
    ruled = TabulaLoader().load(fixture("b.pdf"))
    assert len(ruled) == 1
    assert ruled[0]["metadata"]["raw_table"] == [["Name", "Amount"], ["Apples", "1.50"],
                                                 ["Pears and\rplums", "12345678.9"]]
    assert all(abs(a - b) <= 1 for a, b in zip(ruled[0]["metadata"]["coordinates"], B_BOX))
    aligned = TabulaLoader().load(fixture("c.pdf"))
    assert [e["metadata"]["page_number"] for e in aligned] == [1, 2]
    assert aligned[0]["metadata"]["raw_table"] == [["Item", "Count", "Shelf"], ["Cider", "12", "A4"],
                                                   ["Perry", "7", "B1"], ["Vinegar", "3", "C2"]]
    assert aligned[1]["metadata"]["raw_table"] == [["Item", "Count", "Shelf"], ["Hay", "40", "L1"],
                                                   ["Straw", "25", "L2"]]
    for element in ruled + aligned:
        assert list(element["metadata"]) == ["source", "source_type", "loaded_datetime", "coordinates",
                                             "page_number", "raw_table"]
    assert aligned[1]["text"] == pandas.DataFrame(aligned[1]["metadata"]["raw_table"]).to_markdown()


OFFICE_GRID = [["Item", "Count", "Price"], ["Apples", "1,200", "0.80"], ["Pears", "450", "1.10"],
               ["Plums", "75", "2.25"]]


@pytest.mark.parametrize("loader_class, name", TABLE_LOADERS)
def test_words_set_over_the_ruling_of_their_cells_stay_in_the_document(loader_class, name):
    # LibreOffice sets the words of this compact table half a unit over the ruling of their
    # cells; the rows' text lies inside the table, so the merge drops it for the table.
    path = fixture("office_table.pdf")
    assert [e["metadata"]["raw_table"] for e in loader_class().load(path)] == [OFFICE_GRID]
    merged = loader_class().load(path, PDFMinerLoader().load(path))
    assert [e["structure"] for e in merged] == ["uncategorized", "table", "uncategorized"]
    assert merged[1]["metadata"]["raw_table"] == OFFICE_GRID
    tokens = set(re.split(r"[\s|]+", " ".join(e["text"] for e in merged)))
    words = {w["text"] for w in PDFMinerWordLoader().load(path)}
    assert words - tokens == set()


MANUAL_TABLE = [["Option", "Default", "Meaning"], ["retries", "3", "Attempts before giving up"],
                ["timeout", "30 s", "Wait for one answer"], ["verbose", "off", "Print each step"]]


def test_tabula_takes_contents_and_code_of_a_manual_for_text():
    # Page 1 is a table of contents with dot leaders, page 2 a code listing and a settings
    # sample in Courier, page 3 the one real table (its option names in Courier too).
    path = fixture("manual.pdf")
    found = TabulaLoader().load(path)
    assert [(e["metadata"]["page_number"], e["metadata"]["raw_table"]) for e in found] == [(3, MANUAL_TABLE)]
    text_elements = PDFMinerLoader().load(path)
    merged = TabulaLoader().load(path, text_elements)
    assert [e["metadata"]["raw_table"] for e in tables(merged)] == [MANUAL_TABLE]
    # The contents and the code stay exactly as the text loader read them.
    assert [e for e in merged if e["metadata"]["page_number"] < 3] == [
        e for e in text_elements if e["metadata"]["page_number"] < 3]
    assert [e["text"] for e in merged if e["metadata"]["page_number"] == 3] == [
        "2 Configuration", "Each option of the settings file has a default:", found[0]["text"],
        "Options left out keep their defaults."]


ALIGNED_TEXT_TABLES = [
    (4, [["Word", "Implemented"], ["ACCEPT", "Yes"], ["ACCESS", "Yes (C/S)"], ["ALPHABET", "No"], ["ALTER", "Yes"]]),
    (4, [["Stage", "Day"], ["Sowing", "1"], ["Thinning", "12"], ["Harvest", "40"]]),
]


def test_tabula_takes_manual_entries_leaderless_contents_and_equations_for_text():
    # Pages 1 to 3: a manual's entries (term and bracketed kind), contents without leaders and
    # display equations with unmapped glyphs; page 4 two real tables that resemble them.
    path = fixture("aligned_text.pdf")
    found = TabulaLoader().load(path)
    assert [(e["metadata"]["page_number"], e["metadata"]["raw_table"]) for e in found] == ALIGNED_TEXT_TABLES
    text_elements = PDFMinerLoader().load(path)
    merged = TabulaLoader().load(path, text_elements)
    assert [e for e in merged if e["metadata"]["page_number"] < 4] == [
        e for e in text_elements if e["metadata"]["page_number"] < 4]
    assert [e["text"] for e in merged if e["metadata"]["page_number"] == 4] == [
        "Reserved words:", found[0]["text"], found[1]["text"]]


def words(text):
    return re.findall(r"[A-Za-z0-9\x80-\U0010ffff]+", text)


C_TABLE_BOX = [50, 353, 146, 82]  # c.pdf, page 1


@pytest.mark.parametrize("texts, grow, options, kept", [
    (["Item Count Shelf", "Cider 12 A4"], 0, {}, []),
    (["Cider  12,A4.", "(Perry) 7 B1;"], 0, {}, []),  # spacing and punctuation do not count
    (["Cider 13 A4", "Perry 7"], 0, {}, ["Cider 13 A4"]),  # "13" is in no cell
    (["Perry 7", "Perry B1"], 0, {}, ["Perry B1"]),  # the table holds "Perry" once
    (["Vinegar 3 C2 and the cellar door"], 40, {"is_object_inside_box_threshold": 0.5},
     ["Vinegar 3 C2 and the cellar door"]),  # a third of it lies below the table
])
def test_tabula_replaces_only_text_whose_words_its_table_holds(texts, grow, options, kept):
    left, right, bottom, top = C_TABLE_BOX

    def text_element(text, coordinates):
        return {"text": text, "structure": "uncategorized",
                "metadata": {"source": "c.pdf", "source_type": "pdf", "loaded_datetime": "2024-01-01 00:00:00",
                             "page_number": 1, "coordinates": coordinates}}

    earlier = [text_element("Stock of the cellar", [50, 150, 60, 40])]
    earlier += [text_element(text, [left, right, bottom + grow, top]) for text in texts]
    merged = TabulaLoader().load(fixture("c.pdf"), earlier, **options)
    page_one = [e for e in merged if e["metadata"]["page_number"] == 1]
    assert [e["text"] for e in page_one if e["structure"] == "uncategorized"] == ["Stock of the cellar"] + kept
    assert [e["structure"] for e in page_one].count("table") == 1
    # No word of the text elements is lost: each is in a kept element or in a table's cells.
    before = collections.Counter(w for e in earlier for w in words(e["text"]))
    after = collections.Counter(w for e in merged for w in words(
        " ".join(c for row in e["metadata"]["raw_table"] for c in row) if e["structure"] == "table" else e["text"]))
    assert before - after == collections.Counter()


def test_tabula_after_miner_replaces_the_aligned_text():
    text_elements = PDFMinerLoader().load(fixture("c.pdf"))
    result = TabulaLoader().load(fixture("c.pdf"), text_elements)
    assert [(e["metadata"]["page_number"], e["structure"]) for e in result] == [
        (1, "uncategorized"), (1, "table"), (2, "uncategorized"), (2, "table")]


def test_combiner_option_reaches_the_merge_through_a_pipeline():
    seen = []

    def combine(new_element, duplicates):
        assert isinstance(new_element, Element)
        seen.append(sorted(d.text for d in duplicates))
        new_element.metadata.combined_from = len(duplicates)
        return new_element

    pipeline = PipelineLoader()
    pipeline.add_loader(PDFMinerLoader())
    pipeline.add_loader(PDFPlumberLoader())
    result = pipeline.load(fixture("b.pdf"), merge_element_with_duplicates=combine)
    assert seen and "Apples" in seen[0]
    assert tables(result)[0]["metadata"]["combined_from"] == len(seen[0])
    # Directly, too; a non-callable value is refused when the merge runs.
    direct = PDFPlumberLoader().load(fixture("b.pdf"), PDFMinerLoader().load(fixture("b.pdf")),
                                     merge_element_with_duplicates=combine)
    assert tables(direct)[0]["metadata"]["combined_from"] == len(seen[0])
    with pytest.raises(TypeError):
        PDFPlumberLoader().load(fixture("b.pdf"), PDFMinerLoader().load(fixture("b.pdf")),
                                merge_element_with_duplicates="no function")


def test_structure_of_a_document_through_miner_plumber_and_parser():
    pipeline = PipelineLoader()
    pipeline.add_loader(PDFMinerLoader())
    pipeline.add_loader(PDFPlumberLoader())
    elements = pipeline.load(fixture("e.pdf"))
    before = copy.deepcopy(elements)
    parsed = PDFParser().parse(elements, header_footer_tolerance=1)
    assert elements == before
    labels = {(e["metadata"]["page_number"], e["text"]): e["structure"] for e in parsed}
    assert "uncategorized" not in labels.values()
    for page in range(1, 6):
        assert labels[(page, "Orchard ledger")] == "header"
        assert labels[(page, f"Page {page}")] == "footer"
        assert labels[(page, f"Season {page}")] == "heading 1"
    assert labels[(1, "The Orchard Ledger")] == "title"
    assert labels[(2, "1 Counted by hand at the gate.")] == "footnote"
    body = [e for e in parsed if e["text"].startswith("The orchard keeps")]
    assert len(body) == 5 and {e["structure"] for e in body} == {"paragraph"}
    table = tables(parsed)
    assert len(table) == 1 and table[0]["metadata"]["raw_table"] == [["Tree", "Yield"], ["Apple", "high"]]
    # The header of page 4 sits one unit off: without a tolerance it is not repeated.
    strict = PDFParser().parse(elements)
    assert [e["structure"] for e in strict if e["text"] == "Orchard ledger"] == [
        "header", "header", "header", "paragraph", "header"]


def _one_page(path, content, size=200):
    data = zlib.compress(content)
    return write_raw_pdf(path, [
        b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] /Resources << /Font << /F1 4 0 R >> >> "
        b"/Contents 5 0 R >>" % (size, size), b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(data) + data + b"\nendstream"])


def test_hostile_files_give_a_result_or_the_document_error(tmp_path):
    loop = write_raw_pdf(tmp_path / "loop.pdf", [
        b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [2 0 R 3 0 R] /Count 2 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"])
    # A million characters of ruling: 4 units apart both ways over a huge page, so that the
    # lines neither snap together nor end; and a million characters of text on one line.
    lines = []
    for k in range(36000):
        lines.append(b"0 %d m 100000 %d l %d 0 m %d 100000 l " % (4 * k, 4 * k, 4 * k, 4 * k))
    grid = _one_page(tmp_path / "grid.pdf", b"".join(lines)[:1000000] + b" S", size=100000)
    text = _one_page(tmp_path / "text.pdf", b"BT /F1 1 Tf 0 100 Td (" + b"x" * 1000000 + b") Tj ET")
    # Many small paths, each its own line.
    strokes = _one_page(tmp_path / "strokes.pdf", b"0 0 m 1 1 l S " * 70000)
    outcomes = {}
    for path in (loop, grid, text, strokes):
        for loader_class, _ in TABLE_LOADERS:
            try:
                outcomes[(path, loader_class)] = loader_class().load(path)
            except PDFDocumentError as error:
                outcomes[(path, loader_class)] = error
    for (path, loader_class), outcome in outcomes.items():
        assert isinstance(outcome, (list, PDFDocumentError)), (path, loader_class)
    assert isinstance(outcomes[(grid, PDFPlumberLoader)], PDFDocumentError)
    assert "too complex" in outcomes[(grid, PDFPlumberLoader)].reason
    assert outcomes[(text, PDFPlumberLoader)] == [] and outcomes[(strokes, TabulaLoader)] == []


def test_python_loaders_of_a_pipeline_get_the_callers_own_combiner():
    from sorvane.loader.base_loader import BaseLoader

    received = []

    class Recording(BaseLoader):
        def load(self, source, loaded_elements=None, **kwargs):
            received.append(kwargs.get("merge_element_with_duplicates"))
            return loaded_elements

    def combine(new_element, duplicates):
        return new_element

    pipeline = PipelineLoader()
    pipeline.add_loader(PDFMinerLoader())
    pipeline.add_loader(Recording())
    pipeline.add_loader(PDFPlumberLoader())
    result = pipeline.load(fixture("b.pdf"), merge_element_with_duplicates=combine)
    assert received == [combine]
    assert [e["structure"] for e in result] == ["uncategorized", "table", "uncategorized"]
