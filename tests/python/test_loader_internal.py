"""The internal operations of the PDF, DOCX and document-service loaders that take and give
plain values, called from Python."""

import pytest

from sorvane.loader.docx.docx2python_loader import DOCX2PythonLoader
from sorvane.loader.docx.python_docx_table_loader import PythonDOCXTableLoader
from sorvane.loader.pdf.azure_ai_document_intelligence_loader import AzureAIDocumentIntelligenceLoader
from sorvane.loader.pdf.tabula_loader import TabulaLoader
from sorvane.loader.pdf.text_inject_pdf_plumber_loader import TextInjectPDFPlumberLoader
from sorvane.model.element import Element, ElementMetadata

BASE = {"source": "doc", "source_type": "pdf", "loaded_datetime": "2024-05-01 10:00:00"}


def record(text, structure="uncategorized", **metadata):
    return Element.from_dict({"text": text, "structure": structure, "metadata": {**BASE, **metadata}})


# ---- PDF table loaders -------------------------------------------------------------------------

def test_dict_to_table_takes_the_cell_texts_as_they_are():
    table = {"extraction_method": "lattice", "top": 1,
             "data": [[{"text": "a", "top": 1}, {"text": " b "}], [{"text": "c\nd"}, {"text": ""}]]}
    assert TabulaLoader._dict_to_table(table) == [["a", " b "], ["c\nd", ""]]
    assert TabulaLoader._dict_to_table({"data": []}) == []


@pytest.mark.parametrize("sizes, expected", [
    ([10, 12, 12, 10, 12], 12),
    ([10, 12, 12, 10], 10),
    ([None, None, 9], 0),
    ([], 0),
])
def test_paragraph_font_size_is_the_most_frequent_word_size(sizes, expected):
    words = [record("w", **({} if size is None else {"font_size": size})) for size in sizes]
    assert TextInjectPDFPlumberLoader._get_paragraph_font_size(words) == expected


def test_filter_outlier_elements_keeps_the_caller_words_up_to_the_threshold():
    words = [record("a", font_size=10), record("big", font_size=30), record("none"), record("b", font_size=20)]
    kept = TextInjectPDFPlumberLoader._filter_outlier_elements(words, font_size_threshold=20)
    assert [word.text for word in kept] == ["a", "none", "b"]
    assert kept[0] is words[0] and kept[2] is words[3]


@pytest.mark.parametrize("bbox, expected", [
    ([10.4, 20.5, 30.5, 40.6], [10, 30, 41, 20]),
    ([0, 0, 1.5, 2.5], [0, 2, 2, 0]),
])
def test_coordinates_from_a_box_round_half_to_even(bbox, expected):
    assert TextInjectPDFPlumberLoader._get_coordinates_from_bbox(bbox) == expected


@pytest.mark.parametrize("element, box, inside", [
    ([12, 18, 30, 22], [10, 20, 40, 20], True),
    ([10, 20, 40, 20], [10, 20, 40, 20], True),
    ([50, 60, 30, 22], [10, 20, 40, 20], False),
])
def test_is_element_inside_box(element, box, inside):
    assert TextInjectPDFPlumberLoader._is_element_inside_box(element, box) is inside


# ---- DOCX table matching and links -------------------------------------------------------------

def test_filter_table_elements_keeps_tables_with_two_columns():
    elements = [record("t", "table", raw_table=[["a", "b"], ["c", "d"]]), record("p", "paragraph"),
                record("narrow", "table", raw_table=[["only"], ["x"]]),
                record("u", "table", raw_table=[["x", "y", "z"]])]
    kept = PythonDOCXTableLoader._filter_table_elements(elements)
    assert [element.text for element in kept] == ["t", "u"]
    assert kept[0] is elements[0]


def test_find_matching_merged_table_returns_the_first_match_or_none():
    earlier = record("t", "table", raw_table=[["Name", "Age"], ["Ann", "3"]])
    candidates = [record("other", "table", raw_table=[["x", "y"]]),
                  record("merged", "table", raw_table=[["Name", "Age", "Age"], ["Ann", "3", "3"]]),
                  record("again", "table", raw_table=[["Name", "Age"], ["Ann", "3"]])]
    assert PythonDOCXTableLoader._find_matching_merged_table(earlier, candidates) is candidates[1]
    assert PythonDOCXTableLoader._find_matching_merged_table(earlier, candidates[:1]) is None


def test_convert_hyperlink_to_markdown_rewrites_the_texts_in_place():
    elements = [record('see <a href="https://x.test/a?b=1">the site</a> now'), record("plain")]
    result = DOCX2PythonLoader._convert_hyperlink_to_markdown(elements)
    assert result is elements
    assert [element.text for element in elements] == ["see [the site](https://x.test/a?b=1) now", "plain"]


# ---- Azure analysis results ---------------------------------------------------------------------

def region(page, x0, y0, x1, y1):
    return {"pageNumber": page, "polygon": [x0, y0, x1, y0, x1, y1, x0, y1]}


def test_extract_paragraphs_and_tables_from_an_analysis_result():
    metadata = ElementMetadata(**BASE)
    analysis = {
        "paragraphs": [{"content": "Title", "role": "title", "boundingRegions": [region(1, 1, 0.5, 4, 1)]},
                       {"content": "Body", "boundingRegions": [region(2, 1, 1, 2, 2)]}],
        "tables": [{"rowCount": 2, "columnCount": 2, "boundingRegions": [region(1, 1, 2, 3, 3)],
                    "cells": [{"rowIndex": 0, "columnIndex": 0, "columnSpan": 2, "content": "Head"},
                              {"rowIndex": 1, "columnIndex": 1, "content": "v"}]}],
    }
    paragraphs = AzureAIDocumentIntelligenceLoader._extract_paragraphs(analysis, metadata)
    assert [(p.text, p.metadata.page_number, p.metadata.role, p.metadata.paragraph_index) for p in paragraphs] == [
        ("Title", 1, "title", 0), ("Body", 2, None, 1)]
    assert paragraphs[0].metadata.coordinates == [72, 288, 72, 36]
    (table,) = AzureAIDocumentIntelligenceLoader._extract_tables(analysis, metadata)
    assert table.structure == "table"
    assert table.metadata.raw_table == [["Head", "Head"], ["", "v"]]
    assert table.metadata.coordinates == [72, 216, 216, 144]


def test_figure_placement_and_merge_keep_the_caller_records():
    def figure(page, last, bottom):
        return record("[image]", "image", page_number=page, last_paragraph_index=last, coordinates=[0, 10, bottom, 0])

    def text(page, index, top):
        extra = {} if index is None else {"paragraph_index": index}
        return record("t", "paragraph", page_number=page, coordinates=[0, 10, top + 5, top], **extra)

    before = AzureAIDocumentIntelligenceLoader._is_figure_before_textual_element
    assert before(figure(1, 0, 50), text(2, 0, 0)) is True
    assert before(figure(2, 0, 50), text(1, 9, 0)) is False
    assert before(figure(1, 2, 50), text(1, 3, 0)) is True
    assert before(figure(1, 3, 50), text(1, 3, 0)) is False
    assert before(figure(1, 3, 50), text(1, None, 60)) is True
    assert before(figure(1, 3, 50), text(1, None, 50)) is False

    textual = [text(1, 0, 10), text(1, 1, 20), text(2, 2, 10)]
    figures = [figure(1, 0, 15), figure(2, 5, 90)]
    merged = AzureAIDocumentIntelligenceLoader._merge_figures_with_textual_elements(textual, figures)
    assert [id(item) for item in merged] == [id(textual[0]), id(figures[0]), id(textual[1]), id(textual[2]),
                                             id(figures[1])]


# ---- Adobe result archives ----------------------------------------------------------------------

def test_result_stream_to_dict_reads_json_csv_and_png_members():
    import base64
    import io
    import zipfile

    from sorvane.loader.pdf.adobe_pdf_extract_loader import AdobePDFExtractLoader

    buffer = io.BytesIO()
    png = b"\x89PNG\r\n\x1a\nrest"
    with zipfile.ZipFile(buffer, "w") as archive:
        archive.writestr("structuredData.json", '{"elements": [{"Text": "Hi", "Page": 0}]}')
        archive.writestr("tables/fileoutpart0.csv", 'a,"b ""q""", c\r\n1,2,3\r\n')
        archive.writestr("figures/fileoutpart1.png", png)
        archive.writestr("notes.txt", "skipped")
    result = AdobePDFExtractLoader._result_stream_to_dict(buffer.getvalue())
    assert list(result) == ["structuredData.json", "tables/fileoutpart0.csv", "figures/fileoutpart1.png"]
    assert result["structuredData.json"] == {"elements": [{"Text": "Hi", "Page": 0}]}
    assert result["tables/fileoutpart0.csv"] == [["a", 'b "q"', " c"], ["1", "2", "3"]]
    assert result["figures/fileoutpart1.png"] == base64.b64encode(png).decode()
    with pytest.raises(ValueError, match="not a zip file"):
        AdobePDFExtractLoader._result_stream_to_dict(b"not a zip archive")
