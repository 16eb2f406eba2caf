"""A Python subclass's own helper steps are the ones the PDF table, DOCX and Azure loaders' load runs."""

import pathlib

import pytest

from sorvane.loader.docx import DOCX2PythonLoader, PythonDOCXTableLoader
from sorvane.loader.pdf import TabulaLoader, TextInjectPDFPlumberLoader

FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "fixtures"
PDF = FIXTURES / "pdf"
DOCX = FIXTURES / "docx"


# --- Tabula ---------------------------------------------------------------------------------------

def test_tabula_load_builds_each_table_with_the_subclass_dict_to_table():
    seen = []

    class Shouting(TabulaLoader):
        def _dict_to_table(self, table):
            seen.append(table["extraction_method"])
            return [[cell.upper() for cell in row] for row in super()._dict_to_table(table)]

    result = Shouting().load(str(PDF / "b.pdf"))
    assert seen and set(seen) <= {"lattice", "stream"}
    assert result[0]["metadata"]["raw_table"][:2] == [["NAME", "AMOUNT"], ["APPLES", "1.50"]]
    assert TabulaLoader().load(str(PDF / "b.pdf"))[0]["metadata"]["raw_table"][0] == ["Name", "Amount"]


# --- Text inject ----------------------------------------------------------------------------------

D_GRID = [["", "gamma"], ["beta", "w1 w2 w3"]]  # "Giant" (size 24) is an outlier by default


class PassThrough(TextInjectPDFPlumberLoader):
    """Replaces every helper by the inherited one: load takes the step-by-step road."""

    def _get_paragraph_font_size(self, elements):
        return super()._get_paragraph_font_size(elements)

    def _filter_outlier_elements(self, elements, font_size_threshold):
        return super()._filter_outlier_elements(elements, font_size_threshold)

    def _get_coordinates_from_bbox(self, bbox):
        return super()._get_coordinates_from_bbox(bbox)

    def _is_element_inside_box(self, element_coordinates, box_coordinates):
        return super()._is_element_inside_box(element_coordinates, box_coordinates)


class LargeParagraphs(TextInjectPDFPlumberLoader):
    def _get_paragraph_font_size(self, elements):
        return 20


class KeepEveryWord(TextInjectPDFPlumberLoader):
    def _filter_outlier_elements(self, elements, font_size_threshold):
        return list(elements)


class Shifted(TextInjectPDFPlumberLoader):
    def _get_coordinates_from_bbox(self, bbox):
        return [value + 1000 for value in super()._get_coordinates_from_bbox(bbox)]


class NothingInside(TextInjectPDFPlumberLoader):
    def _is_element_inside_box(self, element_coordinates, box_coordinates):
        return False


@pytest.mark.parametrize("cls, grid", [
    (TextInjectPDFPlumberLoader, D_GRID),
    (PassThrough, D_GRID),
    (LargeParagraphs, [["Giant", "gamma"], ["beta", "w1 w2 w3"]]),
    (KeepEveryWord, [["Giant", "gamma"], ["beta", "w1 w2 w3"]]),
    (Shifted, []),
    (NothingInside, []),
])
def test_text_inject_load_runs_the_subclass_helpers(cls, grid):
    result = cls().load(str(PDF / "d.pdf"))
    assert [e["metadata"]["raw_table"] for e in result] == [grid]
    native = TextInjectPDFPlumberLoader().load(str(PDF / "d.pdf"))[0]["metadata"]["coordinates"]
    shift = 1000 if cls is Shifted else 0
    assert result[0]["metadata"]["coordinates"] == [value + shift for value in native]


def test_text_inject_helpers_get_the_words_as_elements():
    seen = {}

    class Spy(TextInjectPDFPlumberLoader):
        def _filter_outlier_elements(self, elements, font_size_threshold):
            seen["types"] = {type(e).__name__ for e in elements}
            seen["threshold"] = font_size_threshold
            return super()._filter_outlier_elements(elements, font_size_threshold)

    assert Spy().load(str(PDF / "d.pdf"), font_size_threshold=30)[0]["metadata"]["raw_table"][0] == ["Giant", "gamma"]
    assert seen == {"types": {"Element"}, "threshold": 30}


# --- DOCX -----------------------------------------------------------------------------------------

def test_docx2python_load_runs_the_subclass_hyperlink_step():
    calls = []

    class Marked(DOCX2PythonLoader):
        def _convert_hyperlink_to_markdown(self, elements):
            calls.append(len(elements))
            elements = super()._convert_hyperlink_to_markdown(elements)
            for element in elements:
                element.text = "> " + element.text
            return elements

    source = str(DOCX / "sections.docx")
    plain = DOCX2PythonLoader().load(source)
    marked = Marked().load(source)
    assert calls == [len(plain)]
    assert [e["text"] for e in marked] == ["> " + e["text"] for e in plain]


def earlier_table(cells):
    metadata = {"source": "s", "source_type": "docx", "loaded_datetime": "t", "raw_table": cells}
    return {"text": "old", "structure": "table", "metadata": metadata}


MATCHING = [["Merged head", "r0c2"], ["r1c0", "r1c1", "r1c2"], ["r2c0", "r2c1", "r2c2"]]


class AllMatch(PythonDOCXTableLoader):
    def _is_table_match(self, table, merged_table):
        return True


class NothingCounted(PythonDOCXTableLoader):
    def _get_table_content_count(self, raw_table):
        return {}


class FirstCandidate(PythonDOCXTableLoader):
    def _find_matching_merged_table(self, table, merged_table):
        return merged_table[0] if merged_table else None


class NoCandidates(PythonDOCXTableLoader):
    def _filter_table_elements(self, elements):
        return []


@pytest.mark.parametrize("cls, earlier_cells, swapped", [
    (PythonDOCXTableLoader, [["something", "else"]], False),
    (AllMatch, [["something", "else"]], True),
    (NothingCounted, [["something", "else"]], True),
    (FirstCandidate, [["something", "else"]], True),
    (PythonDOCXTableLoader, MATCHING, True),
    (NoCandidates, MATCHING, False),
])
def test_docx_table_load_runs_the_subclass_matching_steps(cls, earlier_cells, swapped):
    earlier = [earlier_table(earlier_cells)]
    result = cls().load(str(DOCX / "sections.docx"), earlier)
    assert (result[0]["metadata"]["raw_table"][0] == ["Merged head", "Merged head", "r0c2"]) is swapped
    assert (result[0] == earlier[0]) is not swapped


def test_docx_table_load_alone_returns_what_the_subclass_filter_keeps():
    assert NoCandidates().load(str(DOCX / "sections.docx")) == []
    assert len(PythonDOCXTableLoader().load(str(DOCX / "sections.docx"))) == 1
