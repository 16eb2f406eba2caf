"""The pages every PDF reader loads are the pages the page tree holds, as the page count check
counts them, whatever the tree's /Count entries claim."""

import pytest
from pdfminer.high_level import extract_pages, extract_text

from sorvane.loader.pdf import (PDFMinerLoader, PDFMinerWordLoader, PDFPageLoader, PDFPlumberLoader, PyMuPDFLoader,
                                PyMuPDFSpanLoader, TabulaLoader, TextInjectPDFPlumberLoader)
from sorvane.platform.pdf import Document
from sorvane.platform.pdf_layout import PDFDocumentError
from sorvane.validator import PageCountValidator
from sorvane.validator.model import ValidatorInput


def counted_pages(path):
    with ValidatorInput.from_path(str(path)) as record:
        return PageCountValidator().validate(record).params["page_count_input_page_count"]


@pytest.mark.parametrize("loader, text", [
    (PyMuPDFLoader, "The only page"),
    (PyMuPDFSpanLoader, "The only page"),
    (PDFMinerLoader, "The only page"),
    (PDFMinerWordLoader, "only"),
    (PDFPageLoader, None),
    # The table readers give the ruled table under the line.
    (PDFPlumberLoader, "alpha"),
    (TabulaLoader, "alpha"),
    (TextInjectPDFPlumberLoader, "alpha"),
])
def test_a_page_tree_claiming_a_million_pages_loads_its_one_page(fixtures, loader, text):
    path = fixtures / "pdf" / "one_page_claims_million.pdf"
    elements = loader().load(str(path))
    assert elements
    assert {element["metadata"]["page_number"] for element in elements} == {1}
    if text is not None:
        assert any(text in element["text"] for element in elements)
    assert counted_pages(path) == 1
    assert len(list(extract_pages(str(path)))) == 1
    with Document(path) as document:
        assert len(document) == 1


@pytest.mark.parametrize("name, words", [
    ("inflated_branch.pdf", ["first", "second"]),
    ("deflated_count.pdf", ["one", "two", "three"]),
    ("stray_kids.pdf", ["one", "two"]),
    ("direct_pages.pdf", ["one", "two"]),
])
def test_readers_and_the_page_count_agree_on_trees_whose_counts_lie(fixtures, name, words):
    path = fixtures / "validator" / name
    pages = counted_pages(path)
    with Document(path) as document:
        assert len(document) == pages
    assert len(PDFPageLoader().load(str(path))) == pages
    expected = [(number, word) for number, word in enumerate(words, 1)]
    for loader in (PyMuPDFLoader, PDFMinerLoader):
        assert [(e["metadata"]["page_number"], e["text"]) for e in loader().load(str(path))] == expected


@pytest.mark.parametrize("name", ["looping_page_tree.pdf", "looping_branch.pdf"])
def test_a_tree_that_holds_itself_is_refused_by_every_reader(fixtures, name):
    path = fixtures / "validator" / name
    with ValidatorInput.from_path(str(path)) as record:
        with pytest.raises(ValueError, match="page tree is damaged"):
            PageCountValidator().validate(record)
    for loader in (PyMuPDFLoader, PDFMinerLoader, PDFPageLoader):
        with pytest.raises(PDFDocumentError, match="the page tree cannot be read .the page tree is damaged"):
            loader().load(str(path))


LOST_TREE_FILES = ["pages_not_in_catalog.pdf", "pages_point_at_info.pdf", "pages_point_at_font.pdf"]


def words_by_page(pairs):
    """{page number: sorted words} of (page number, text) pairs."""
    pages = {}
    for number, text in pairs:
        pages.setdefault(number, []).extend(text.split())
    return {number: sorted(words) for number, words in pages.items()}


@pytest.mark.parametrize("name", LOST_TREE_FILES)
@pytest.mark.parametrize("loader", [
    PyMuPDFLoader, PyMuPDFSpanLoader, PDFMinerLoader, PDFMinerWordLoader,
    PDFPageLoader, PDFPlumberLoader, TabulaLoader, TextInjectPDFPlumberLoader,
])
def test_pages_the_catalog_does_not_lead_to_are_read_from_the_page_objects(fixtures, caplog, loader, name):
    """A file whose catalog lost its page tree (no /Pages, or one naming some other object)
    still holds its page objects: every reader finds the four pages there, in file order, and
    says so in a warning."""
    path = fixtures / "pdf" / name
    with caplog.at_level("WARNING", logger="sorvane.platform.pdf"):
        elements = loader().load(str(path))
    warnings = [r.getMessage() for r in caplog.records if r.name == "sorvane.platform.pdf"]
    assert warnings and all(str(path) in w and "no usable page tree" in w and "4 pages" in w for w in warnings)
    if loader is PDFPageLoader:
        assert [e["metadata"]["page_number"] for e in elements] == [1, 2, 3, 4]
    elif loader in (PDFPlumberLoader, TabulaLoader, TextInjectPDFPlumberLoader):
        # The table readers give the ruled table of the last page.
        [table] = elements
        assert table["metadata"]["page_number"] == 4
        assert all(cell in table["text"] for cell in ("Part", "Coil", "A4-12", "12 V"))
    else:
        expected = words_by_page((number + 1, extract_text(str(path), page_numbers=[number])) for number in range(4))
        assert len(expected) == 4 and all(expected.values())
        got = words_by_page((e["metadata"]["page_number"], e["text"]) for e in elements)
        assert got == expected


@pytest.mark.parametrize("name", LOST_TREE_FILES)
def test_the_page_count_check_counts_the_pages_found_among_the_objects(fixtures, name):
    path = fixtures / "pdf" / name
    assert counted_pages(path) == 4
    with Document(path) as document:
        assert len(document) == 4

