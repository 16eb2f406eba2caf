"""The pages every PDF reader loads are the pages the page tree holds, as the page count check
counts them, whatever the tree's /Count entries claim."""

import pytest
from pdfminer.high_level import extract_pages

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
