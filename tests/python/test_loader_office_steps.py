"""The replaceable steps of the DOCX and PPTX loaders: what a replacement is handed, how a wrong
answer is refused, and what a failing chart step costs."""

import threading

import pytest

from sorvane.loader.docx import DOCX2PythonLoader, PythonDOCXLoader
from sorvane.loader.pptx import PythonPPTXLoader


@pytest.fixture
def content(fixtures):
    return str(fixtures / "docx" / "content.docx")


@pytest.fixture
def deck(fixtures):
    return str(fixtures / "pptx" / "deck.pptx")


def replacing(cls, step, body):
    return type("Replaced" + cls.__name__, (cls,), {step: body})


def without_load_times(elements):
    for element in elements:
        element["metadata"].pop("loaded_datetime")
    return elements


@pytest.mark.parametrize("cls, step, answer, document, wanted", [
    (DOCX2PythonLoader, "_extract_table_element", 5, "content", "Element"),
    (DOCX2PythonLoader, "_extract_text_elements", "text", "content", "List[Element]"),
    (DOCX2PythonLoader, "_add_header_footer_info", {"a": 1}, "content", "List[Element]"),
    (DOCX2PythonLoader, "_process_and_embed_media_references", 1.5, "content", "List[Element]"),
    (DOCX2PythonLoader, "_append_endnote_footnote_information", None, "content", "List[Element]"),
    (PythonDOCXLoader, "_extract_element_per_section", [3], "content", "List[Element]"),
    (PythonDOCXLoader, "_extract_text_element", [], "content", "Element"),
    (PythonDOCXLoader, "_extract_table_element", "table", "content", "Element"),
    (PythonPPTXLoader, "_extract_shape_elements", None, "deck", "List[Element]"),
    (PythonPPTXLoader, "_extract_text_element", 7, "deck", "Element"),
    (PythonPPTXLoader, "_extract_image_element", "image", "deck", "List[Element]"),
    (PythonPPTXLoader, "_normalize_table", [[1, 2]], "deck", "List[List[str]]"),
    (PythonPPTXLoader, "_extract_table_element", [], "deck", "Element"),
])
def test_a_wrong_answer_is_a_type_error_naming_the_step(cls, step, answer, document, wanted, request):
    loader = replacing(cls, step, lambda self, *args: answer)()
    with pytest.raises(TypeError) as raised:
        loader.load(request.getfixturevalue(document))
    assert str(raised.value).startswith(f"{step} returned ")
    assert str(raised.value).endswith(f"expected {wanted}")


def test_a_wrong_chart_answer_is_refused_naming_the_step(deck):
    loader = replacing(PythonPPTXLoader, "_extract_chart_element", lambda self, chart, chart_metadata: "chart")()
    with pytest.raises(TypeError, match="^_extract_chart_element returned str, expected Element$"):
        loader.load(deck)


@pytest.mark.parametrize("failure", [ValueError("no table"), KeyError("name"), ZeroDivisionError()])
def test_a_raising_chart_table_step_costs_its_chart_only(deck, failure, caplog):
    def build_raw_chart_table(self, categories, series_data):
        raise failure

    plain = PythonPPTXLoader().load(deck)
    loaded = replacing(PythonPPTXLoader, "_build_raw_chart_table", build_raw_chart_table)().load(deck)
    charted = [e["text"] for e in plain if e["text"].startswith("[Chart: Sales]")]
    assert charted, "the deck has a chart with data"
    # Every element of the deck is there, in its place; the chart with data falls back.
    assert len(loaded) == len(plain)
    changed = [(a["text"], b["text"]) for a, b in zip(plain, loaded) if a["text"] != b["text"]]
    assert changed == [(charted[0], "[Unsupported Chart: Sales]")]
    assert any("Chart extraction failed" in record.getMessage() for record in caplog.records)


def test_the_document_views_handed_to_the_steps_show_what_the_steps_read(content, deck):
    seen = {}

    class Content(DOCX2PythonLoader):
        def _append_endnote_footnote_information(self, elements, doc):
            seen["notes"] = doc.footnotes, doc.endnotes
            seen["images"] = sorted(doc.images)
            return super()._append_endnote_footnote_information(elements, doc)

        def _extract_text_elements(self, section, section_with_paragraph_styles, element_metadata):
            seen.setdefault("sections", []).append((section, section_with_paragraph_styles))
            return super()._extract_text_elements(section, section_with_paragraph_styles, element_metadata)

    class Sections(PythonDOCXLoader):
        def _extract_table_element(self, element, element_metadata):
            seen["rows"] = element.rows
            return super()._extract_table_element(element, element_metadata)

    class Deck(PythonPPTXLoader):
        def _extract_chart_element(self, chart, chart_metadata):
            seen.setdefault("charts", []).append((chart.title, chart.categories))
            return super()._extract_chart_element(chart, chart_metadata)

    Content().load(content)
    Sections().load(content)
    Deck().load(deck)
    assert seen["notes"][0] and seen["notes"][1]
    assert len(seen["images"]) == 1
    plain, styled = seen["sections"][0]
    assert plain[0] == [["Report"]] and styled[0][0][0].endswith("Report")
    assert seen["rows"] and all(isinstance(cell, str) for row in seen["rows"] for cell in row)
    assert ("Sales", seen["charts"][0][1]) == seen["charts"][0] and seen["charts"][0][1]


@pytest.mark.parametrize("section, styled, error", [
    ([[["a", "b"]]], [[["Heading1a"]]], IndexError),
    ([["a"]], [[["a"]]], TypeError),
])
def test_the_text_step_refuses_sections_it_cannot_pair(content, section, styled, error):
    metadata = DOCX2PythonLoader().load(content)[0]["metadata"]
    from sorvane.model.element import ElementMetadata
    with pytest.raises(error):
        DOCX2PythonLoader()._extract_text_elements(section, styled, ElementMetadata(**metadata))


def test_the_text_step_takes_the_style_marker_before_the_text(content):
    from sorvane.model.element import ElementMetadata
    metadata = ElementMetadata(**DOCX2PythonLoader().load(content)[0]["metadata"])
    # A text that also stands inside its marker leaves the marker whole.
    elements = DOCX2PythonLoader()._extract_text_elements([[["1", "", "b  "]]], [[["Heading11", "Normal", "Xb  "]]],
                                                          metadata)
    assert [(e.text, e.metadata.style_name) for e in elements] == [("1", "Heading1"), ("", "Normal"), ("b", "X")]


def test_loads_sharing_a_loader_each_read_the_document_under_one_setting(fixtures):
    source = str(fixtures / "docx" / "sections.docx")
    loader = DOCX2PythonLoader()
    results = {setting: without_load_times(DOCX2PythonLoader(duplicate_merged_cells=setting).load(source))
               for setting in (True, False)}
    assert results[True] != results[False]
    seen, stop = [], threading.Event()

    def flip():
        while not stop.is_set():
            loader.duplicate_merged_cells = not loader.duplicate_merged_cells

    def load():
        for _ in range(20):
            seen.append(without_load_times(loader.load(source)))

    flipper = threading.Thread(target=flip)
    loaders = [threading.Thread(target=load) for _ in range(2)]
    flipper.start()
    for thread in loaders:
        thread.start()
    for thread in loaders:
        thread.join()
    stop.set()
    flipper.join()
    assert all(result in (results[True], results[False]) for result in seen)
