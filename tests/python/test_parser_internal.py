"""The internal operations of the document parsers, called from Python, and the Python
overrides of the steps that `parse` runs."""

import pytest

from sorvane.model.element import Element
from sorvane.parser import PipelineParser
from sorvane.parser.document import DOCXParser, GoogleDocsJSONParser, PDFParser, PPTXParser, XLSXParser

BASE = {"source": "doc", "source_type": "pdf", "loaded_datetime": "2024-05-01 10:00:00"}


def element(text, structure=None, **metadata):
    out = {"text": text, "metadata": {**BASE, **metadata}}
    if structure is not None:
        out["structure"] = structure
    return out


def record(text, structure=None, **metadata):
    return Element.from_dict(element(text, structure, **metadata))


def pdf_line(text, size, family="Times", bottom=112, top=100, page=1, **extra):
    return element(text, font_size=size, font_family=family, coordinates=[72, 500, bottom, top],
                   layout_height=792, page_number=page, **extra)


# ---- the blank-element filters -----------------------------------------------------------------

FILTERS = [DOCXParser, GoogleDocsJSONParser, PPTXParser]


@pytest.mark.parametrize("parser_class", FILTERS)
def test_remove_empty_elements_keeps_the_records_with_visible_text(parser_class):
    records = [record("a"), record(" \t\n"), record(""), record("\u00a0\u2003"), record(" b ", "table"),
               record("", "image")]
    kept = parser_class()._remove_empty_elements(records)
    # The caller's own records come back, in order, with their text untouched.
    assert [item.text for item in kept] == ["a", " b "]
    assert kept[0] is records[0] and kept[1] is records[4]
    assert parser_class()._remove_empty_elements(elements=[]) == []


@pytest.mark.parametrize("parser_class", FILTERS)
def test_parse_calls_the_python_filter_and_uses_its_result(parser_class):
    seen = []

    class KeepFirst(parser_class):
        def _remove_empty_elements(self, elements):
            seen.append([item.text for item in elements])
            return elements[:1]

    result = KeepFirst().parse([element("one"), element(" "), element("three")])
    assert seen == [["one", " ", "three"]]
    assert [item["text"] for item in result] == ["one"]


@pytest.mark.parametrize("parser_class", FILTERS)
def test_an_override_may_call_the_native_filter(parser_class):
    class Shout(parser_class):
        def _remove_empty_elements(self, elements):
            kept = super()._remove_empty_elements(elements)
            for item in kept:
                item.text = item.text.upper()
            return kept

    assert [item["text"] for item in Shout().parse([element("a"), element(""), element("b")])] == ["A", "B"]


# ---- PPTX placeholders -------------------------------------------------------------------------

PLACEHOLDERS = {"TITLE": "title", "CENTER_TITLE": "title", "VERTICAL_TITLE": "title", "SUBTITLE": "paragraph",
                "BODY": "paragraph", "VERTICAL_BODY": "paragraph", "FOOTER": "footer", "DATE": "footer",
                "SLIDE_NUMBER": "footer"}


def test_placeholder_table_is_reachable_and_a_subclass_or_instance_replaces_it():
    assert PPTXParser.placeholder_to_structure == PLACEHOLDERS
    given = [element("a", placeholder="date"), element("b", placeholder="Object"), element("c", placeholder="title")]
    assert [e["structure"] for e in PPTXParser().parse(given)] == ["footer", "paragraph", "title"]

    class DatedTitles(PPTXParser):
        placeholder_to_structure = {**PPTXParser.placeholder_to_structure, "DATE": "title", "OBJECT": "heading 1"}

    assert [e["structure"] for e in DatedTitles().parse(given)] == ["title", "heading 1", "title"]
    parser = PPTXParser()
    parser.placeholder_to_structure = {"TITLE": "heading 2"}
    assert [e["structure"] for e in parser.parse(given)] == ["paragraph", "paragraph", "heading 2"]
    assert PPTXParser.placeholder_to_structure == PLACEHOLDERS
    parser.placeholder_to_structure = {"TITLE": 3}
    with pytest.raises(TypeError, match="placeholder_to_structure"):
        parser.parse(given)


# ---- Google Docs named styles ------------------------------------------------------------------

@pytest.mark.parametrize("named_style_type, expected", [
    ("TITLE", "title"), ("SUBTITLE", "paragraph"), ("HEADING_1", "heading 1"), ("HEADING_6", "heading 6"),
    ("HEADING_7", "paragraph"), ("NORMAL_TEXT", "paragraph"), ("title", "paragraph"), ("HEADING_1 ", "paragraph"),
    ("", "paragraph"),
])
def test_map_named_style_to_structure(named_style_type, expected):
    assert GoogleDocsJSONParser()._map_named_style_to_structure(named_style_type) == expected
    assert GoogleDocsJSONParser()._map_named_style_to_structure(named_style_type=named_style_type) == expected


def test_parse_asks_the_python_style_map_once_per_uncategorized_element():
    asked = []

    class Custom(GoogleDocsJSONParser):
        def _map_named_style_to_structure(self, named_style_type):
            asked.append(named_style_type)
            if named_style_type == "QUOTE":
                return "heading 4"
            return super()._map_named_style_to_structure(named_style_type)

    result = Custom().parse([element("q", named_style_type="QUOTE"), element("h", "header", named_style_type="QUOTE"),
                             element("t", named_style_type="TITLE"), element("n")])
    assert asked == ["QUOTE", "TITLE", ""]
    assert [item["structure"] for item in result] == ["heading 4", "header", "title", "paragraph"]


def test_a_python_style_map_that_returns_no_text_fails_the_parse():
    class Broken(GoogleDocsJSONParser):
        def _map_named_style_to_structure(self, named_style_type):
            return 3

    with pytest.raises(TypeError):
        Broken().parse([element("x", named_style_type="TITLE")])


# ---- XLSX table trimming -----------------------------------------------------------------------

@pytest.mark.parametrize("table, trimmed", [
    ([["", "", ""], ["", "a", ""], ["", "", "b"], ["", "", ""]], [["a", ""], ["", "b"]]),
    ([["", "", ""], [""]], []),
    ([], []),
    ([["a", "", "b"], ["", "", ""], ["c", "", "d"]], [["a", "", "b"], ["", "", ""], ["c", "", "d"]]),
    ([[" ", ""], ["", ""]], [[" "]]),
    ([["", 0, ""], ["", None, ""]], [[0], [None]]),
])
def test_remove_empty_outer_cells_trims_the_given_table_in_place(table, trimmed):
    rows = list(table)
    result = XLSXParser()._remove_empty_outer_cells(table)
    assert result is table
    assert table == trimmed
    # The rows that stay are the caller's row objects, shortened.
    for row in table:
        assert any(row is original for original in rows)


def test_remove_empty_outer_cells_refuses_a_table_that_is_no_list_of_rows():
    with pytest.raises(TypeError):
        XLSXParser()._remove_empty_outer_cells("a")
    with pytest.raises(TypeError):
        XLSXParser()._remove_empty_outer_cells(["a"])


def test_parse_trims_each_sheet_with_the_python_step():
    calls = []

    class DropFirstRow(XLSXParser):
        def _remove_empty_outer_cells(self, raw_table):
            calls.append([list(row) for row in raw_table])
            trimmed = super()._remove_empty_outer_cells(raw_table)
            del trimmed[0]
            return trimmed

    sheets = [element("x", "table", raw_table=[["", ""], ["h", ""], ["v", ""]], sheet_name="Sheet1"),
              element("y", "table", raw_table=[["only"]], sheet_name="Sales")]
    result = DropFirstRow().parse(sheets)
    assert calls == [[["", ""], ["h", ""], ["v", ""]], [["only"]]]
    # The second sheet has no row left after the step and is dropped; the first keeps its data row.
    assert len(result) == 1
    assert result[0]["metadata"]["raw_table"] == [["v"]]
    assert sheets[0]["metadata"]["raw_table"] == [["", ""], ["h", ""], ["v", ""]]


# ---- PDF metadata steps ------------------------------------------------------------------------

def test_set_null_style_elements_as_paragraph_relabels_in_place():
    records = [record("a"), record("b", font_family=None, font_size=None), record("c", font_size=11),
               record("d", "title"), record("e", font_family="Arial", font_size=None)]
    result = PDFParser()._set_null_style_elements_as_paragraph(records)
    assert result is records
    assert [item.structure for item in records] == ["paragraph", "paragraph", "uncategorized", "title",
                                                    "uncategorized"]


def test_font_style_frequency_weighs_uncategorized_text_by_style():
    records = [Element.from_dict(pdf_line("abc", 10)), Element.from_dict(pdf_line("heading", 14, "Arial-Bold")),
               Element.from_dict(pdf_line("de", 10)), Element.from_dict(pdf_line("ignored", 10, structure="header")),
               Element.from_dict(element("", font_size=9))]
    for item in records[3:4]:
        item.structure = "header"
    frequency = PDFParser()._get_font_style_frequency(records)
    assert list(frequency.items()) == [(("Times", 10), 5), (("Arial-Bold", 14), 7), (("", 9), 0)]


def test_y_coordinate_page_frequency_counts_pages_per_position():
    records = [Element.from_dict(pdf_line("head", 10, bottom=40, top=30, page=1)),
               Element.from_dict(pdf_line("head again", 10, bottom=40, top=30, page=1)),
               Element.from_dict(pdf_line("body", 10, bottom=300, top=290, page=1)),
               Element.from_dict(pdf_line("head", 10, bottom=40, top=30, page=2)),
               Element.from_dict(pdf_line("body", 10, bottom=301, top=290, page=2))]
    assert PDFParser()._get_y_coordinate_page_frequency(records) == {(40, 30): 2, (300, 290): 1, (301, 290): 1}


@pytest.mark.parametrize("tolerance, expected", [
    (0, {(40, 30): 2, (41, 31): 1, (60, 50): 1}),
    (1, {(40, 30): 3, (41, 31): 3, (60, 50): 1}),
    (20, {(40, 30): 4, (41, 31): 4, (60, 50): 4}),
])
def test_frequency_with_tolerance_adds_the_counts_of_near_positions(tolerance, expected):
    frequency = {(40, 30): 2, (41, 31): 1, (60, 50): 1}
    result = PDFParser()._get_frequency_with_tolerance(frequency, tolerance)
    assert result == expected
    assert result is not frequency and frequency == {(40, 30): 2, (41, 31): 1, (60, 50): 1}


def test_role_step_relabels_every_element_with_a_known_role():
    records = [record("a", "paragraph", role="pageHeader"), record("b", "table", role="footnote"),
               record("c", "heading 2", role="pageNumber"), record("d", role="sectionHeading"),
               record("e", "paragraph", role="PageHeader"), record("f", "title", role="paragraph")]
    result = PDFParser()._define_structure_based_on_metadata_role(records)
    assert result is records
    assert [item.structure for item in records] == ["header", "footnote", "footer", "heading 1", "paragraph",
                                                    "title"]


def test_metadata_pass_labels_title_paragraphs_and_repeated_headers():
    pages = []
    for page in (1, 2, 3):
        pages += [pdf_line("Running head", 9, bottom=40, top=30, page=page),
                  pdf_line("Body text of the page " * 3, 11, bottom=300, top=290, page=page)]
    pages.insert(1, pdf_line("A Big Title", 20, bottom=100, top=80, page=1))
    records = [Element.from_dict(item) for item in pages]
    result = PDFParser()._define_structure_based_on_metadatas(records, header_footer_tolerance=0)
    assert result is records
    assert [item.structure for item in records] == ["header", "title", "paragraph", "header", "paragraph",
                                                    "header", "paragraph"]


def test_parse_runs_the_python_metadata_pass_then_the_role_step():
    calls = []

    class Custom(PDFParser):
        def _define_structure_based_on_metadatas(self, elements, header_footer_tolerance):
            calls.append(("metadata", [item.text for item in elements], header_footer_tolerance))
            for item in elements:
                item.structure = "heading 5"
            return elements

    result = Custom().parse([pdf_line("x", 10, role="pageFooter"), pdf_line("y", 10)], header_footer_tolerance=3)
    assert calls == [("metadata", ["x", "y"], 3)]
    # The native role step still runs on what the Python pass returned.
    assert [item["structure"] for item in result] == ["footer", "heading 5"]


def test_parse_reading_the_list_in_place_gives_what_the_steps_on_records_give():
    """The plain parser makes its result out of its own copy of the list; a subclass that runs
    a step through Python makes it from element records. Both give the same dicts, key order
    included, whatever order the caller's dicts hold their keys in."""

    class Relayed(PDFParser):
        def _define_structure_based_on_metadatas(self, elements, header_footer_tolerance):
            return super()._define_structure_based_on_metadatas(elements, header_footer_tolerance)

    in_order = pdf_line("A Big Title", 20, bottom=100, top=80)
    keys_last = pdf_line("Body text " * 5, 11, bottom=300, top=290)
    keys_last["metadata"] = dict(reversed(list(keys_last["metadata"].items())))
    element_keys_turned = dict(reversed(list(pdf_line("Running head", 9, bottom=40, top=30, role="pageHeader").items())))
    lines = [in_order, keys_last, element_keys_turned, pdf_line("x", 11, bottom=500, top=490, page=2)]
    before = repr(lines)
    plain, relayed = PDFParser().parse(lines), Relayed().parse(lines)
    assert repr(plain) == repr(relayed)
    assert [item["structure"] for item in plain] == ["title", "paragraph", "header", "paragraph"]
    assert list(plain[1]["metadata"])[:3] == ["source", "source_type", "loaded_datetime"]
    assert repr(lines) == before


def test_parse_uses_the_python_role_step_and_pipelines_reach_it():
    class NoRoles(PDFParser):
        def _define_structure_based_on_metadata_role(self, elements):
            return [item for item in elements if item.text != "drop"]

    lines = [pdf_line("keep", 10, role="title"), pdf_line("drop", 10)]
    assert [(item["text"], item["structure"]) for item in NoRoles().parse(lines)] == [("keep", "paragraph")]
    pipeline = PipelineParser()
    pipeline.add_parser(NoRoles())
    assert [item["text"] for item in pipeline.parse(lines)] == ["keep"]
    # The plain parser applies the role.
    assert [item["structure"] for item in PDFParser().parse(lines)] == ["title", "paragraph"]


def test_header_footer_rule_uses_the_given_page_counts():
    lines = []
    for page in (1, 2, 3):
        lines += [pdf_line("Head", 9, bottom=40, top=30, page=page), pdf_line("Body", 11, bottom=300, top=290, page=page),
                  pdf_line("Foot", 9, bottom=780, top=770, page=page)]
    records = [Element.from_dict(item) for item in lines]
    parser = PDFParser()
    counts = parser._get_y_coordinate_page_frequency(records)
    assert counts == {(40, 30): 3, (300, 290): 3, (780, 770): 3}
    result = parser._define_element_structure_for_header_footer(records, counts, 0)
    assert result is records
    assert [item.structure for item in records[:3]] == ["header", "uncategorized", "footer"]
    # Counts below half the pages label nothing; a tolerance joins near positions' counts.
    fresh = [Element.from_dict(item) for item in lines]
    parser._define_element_structure_for_header_footer(fresh, dict(counts, **{}) | {(40, 30): 1}, 0)
    assert fresh[0].structure == "uncategorized" and fresh[2].structure == "footer"
    with pytest.raises(KeyError):
        parser._define_element_structure_for_header_footer(fresh, {(40, 30): 3}, 0)


def three_pages(*lines):
    """The lines, each a (text, structure, bottom, top) tuple, repeated on three pages."""
    return [element(text, structure, font_size=11, font_family="Times", coordinates=[72, 500, bottom, top],
                    layout_height=792, page_number=page)
            for page in (1, 2, 3) for text, structure, bottom, top in lines]


HEAD, FOOT = ("Same place", None, 40, 30), ("Page foot", None, 780, 770)


@pytest.mark.parametrize("lines, structures", [
    # Every line of text sits in a margin: the lines are the body, not its headers and footers.
    ([HEAD], ["paragraph"]),
    ([HEAD, FOOT], ["paragraph", "paragraph"]),
    ([HEAD, ("", "image", 400, 200)], ["paragraph", "image"]),
    ([HEAD, (" \t", None, 300, 290)], ["paragraph", "paragraph"]),
    # Beside text of a body, the margins are headers and footers.
    ([HEAD, ("| a | b |", "table", 400, 200), FOOT], ["header", "table", "footer"]),
    ([HEAD, ("Body", None, 300, 290)], ["header", "paragraph"]),
])
def test_headers_and_footers_never_take_all_the_text_of_a_document(lines, structures):
    elements = three_pages(*lines)
    assert [item["structure"] for item in PDFParser().parse(elements)] == structures * 3
    # The same rule in the metadata pass on records, and in the rule on its own.
    records = [Element.from_dict(item) for item in elements]
    PDFParser()._define_structure_based_on_metadatas(records, header_footer_tolerance=0)
    assert [item.structure for item in records] == structures * 3
    records = [Element.from_dict(item) for item in elements]
    parser = PDFParser()
    parser._define_element_structure_for_header_footer(records, parser._get_y_coordinate_page_frequency(records), 0)
    alone = [s if s in ("header", "footer", "table", "image") else "uncategorized" for s in structures]
    assert [item.structure for item in records] == alone * 3


@pytest.mark.parametrize("size, family, top, expected", [
    (8, "Times", 700, True),
    (8, "Times-Bold", 700, False),
    (11, "Times", 700, False),
    (8, "Times", 590, False),
])
def test_footnote_candidate(size, family, top, expected):
    candidate = Element.from_dict(pdf_line("note", size, family, bottom=top + 10, top=top))
    assert PDFParser()._is_element_footnote_candidate(candidate, ("Times", 11)) is expected


def test_footnote_rule_and_the_cancel_test():
    candidate = Element.from_dict(pdf_line("note", 8, bottom=710, top=700))
    above = Element.from_dict(pdf_line("body", 11, bottom=650, top=640))
    below = Element.from_dict(pdf_line("body", 11, bottom=720, top=705))
    assert PDFParser()._is_element_footnote(candidate, [above]) is True
    assert PDFParser()._is_element_footnote(candidate, [above, below]) is False
    records = [Element.from_dict(pdf_line("body", 11, bottom=300, top=290, page=1)),
               Element.from_dict(pdf_line("note", 8, bottom=710, top=700, page=1)),
               Element.from_dict(pdf_line("note", 8, bottom=710, top=700, page=2)),
               Element.from_dict(pdf_line("late body", 11, bottom=760, top=750, page=2))]
    result = PDFParser()._define_element_structure_for_footnote(records, ("Times", 11))
    assert result is records
    assert [item.structure for item in records] == ["uncategorized", "footnote", "uncategorized", "uncategorized"]


def test_font_style_categories_follow_first_appearance():
    records = [Element.from_dict(pdf_line("Big", 20)), Element.from_dict(pdf_line("body " * 40, 11)),
               Element.from_dict(pdf_line("Bold small", 10, "Times-Bold")), Element.from_dict(pdf_line("tiny", 9)),
               Element.from_dict(pdf_line("Big again", 20))]
    categories = PDFParser()._define_font_style_structure_category(records, ("Times", 11))
    assert list(categories.items()) == [(("Times", 20), "title"), (("Times", 11), "paragraph"),
                                        (("Times-Bold", 10), "heading 1"), (("Times", 9), "paragraph")]
    assert all(item.structure == "uncategorized" for item in records)
