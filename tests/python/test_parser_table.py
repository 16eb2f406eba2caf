"""The table caption parser: captions above and below tables, joins, limits and extractors."""

import copy

import pytest

from sorvane.parser.pipeline_parser import PipelineParser
from sorvane.parser.table import TableCaptionParser
from sorvane.parser.table.table_caption_parser import (
    curry_lower_caption_extractor,
    curry_upper_caption_extractor,
)

META = {"source": "doc.pdf", "source_type": "pdf", "loaded_datetime": "2024-01-01 00:00:00"}


def el(text, structure="paragraph", **extra):
    return {"text": text, "structure": structure, "metadata": {**META, **extra}}


def texts(result):
    return [e["text"] for e in result]


def test_package_exports_only_the_parser():
    import sorvane.parser.table as package

    assert package.__all__ == ["TableCaptionParser"]
    assert TableCaptionParser.__module__ == "sorvane.parser.table.table_caption_parser"


def test_upper_caption_joins_text_and_metadata_and_keeps_input_unchanged():
    given = [el("Table 1: Sales"), el("T", "table")]
    before = copy.deepcopy(given)
    out = TableCaptionParser().parse(given)
    assert given == before
    assert texts(out) == ["Table 1: Sales", "Table 1: Sales\n\nT"]
    assert out[1]["metadata"]["upper_table_caption"] == "Table 1: Sales"
    assert "lower_table_caption" not in out[1]["metadata"]


def test_other_structures_are_invisible_and_blank_elements_leave():
    given = [el("Caption"), el("   "), el("[img]", "image"), el("T", "table")]
    out = TableCaptionParser().parse(given)
    assert [e["structure"] for e in out] == ["paragraph", "image", "table"]
    assert out[2]["text"] == "Caption\n\nT"


@pytest.mark.parametrize(
    "first,second,joined",
    [(200, 199, True), (200, 200, False)],
)
def test_second_element_joins_only_within_the_length_limit(first, second, joined):
    a, b = "a" * second, "b" * first
    out = TableCaptionParser().parse([el(a), el(b), el("T", "table")], max_caption_elements=2)
    caption = out[-1]["metadata"]["upper_table_caption"]
    assert caption == (a + "\n" + b if joined else b)


def test_long_caption_keeps_last_sentence_with_decimal_point_as_mark():
    text = "x" * 390 + ". Then Table 1.2: Revenue"
    out = TableCaptionParser().parse([el(text), el("T", "table")])
    assert out[-1]["metadata"]["upper_table_caption"] == "2: Revenue"
    assert out[0]["text"] == text  # removal off: the element keeps its text


def test_caption_of_exactly_the_limit_is_taken_whole():
    text = ("word. " * 80)[:400]
    out = TableCaptionParser().parse([el(text), el("T", "table")])
    assert out[-1]["metadata"]["upper_table_caption"] == text.strip()


def test_two_caption_elements_above_and_below():
    given = [el("A"), el("B"), el("T", "table"), el("C"), el("D")]
    out = TableCaptionParser().parse(given, max_caption_elements=2, lower_element_is_caption=True)
    table = out[2]
    assert table["text"] == "A\nB\n\nT\n\nC\nD"
    assert table["metadata"]["upper_table_caption"] == "A\nB"
    assert table["metadata"]["lower_table_caption"] == "C\nD"


@pytest.mark.parametrize("limit, first_joins", [(203, True), (202, False)])
def test_caption_runs_count_characters_and_line_breaks(limit, first_joins):
    # A run's length counts characters (not bytes) and one for each line break between pieces:
    # "B", then 100 "A" (102 with the break), then 100 "é" (203) fits a limit of 203 only.
    accents, letters = "é" * 100, "A" * 100
    given = [el(accents), el(letters), el("B"), el("T", "table"), el("C"), el("D"), el("E"), el("F")]
    out = TableCaptionParser().parse(given, max_caption_elements=3, max_caption_length=limit,
                                     lower_element_is_caption=True, remove_caption_from_element=True)
    upper = (accents + "\n" if first_joins else "") + letters + "\nB"
    table = next(e for e in out if e["structure"] == "table")
    assert table["metadata"]["upper_table_caption"] == upper
    assert table["metadata"]["lower_table_caption"] == "C\nD\nE"
    assert texts(out) == ([] if first_joins else [accents]) + [upper + "\n\nT\n\nC\nD\nE", "F"]


def test_remove_caption_empties_elements_and_they_leave():
    out = TableCaptionParser().parse([el("Cap"), el("T", "table")], remove_caption_from_element=True)
    assert texts(out) == ["Cap\n\nT"]


def test_emptied_caption_does_not_become_an_empty_lower_caption():
    given = [el("T1", "table"), el("short"), el("T2", "table")]
    out = TableCaptionParser().parse(given, lower_element_is_caption=True, remove_caption_from_element=True)
    assert texts(out) == ["T1", "short\n\nT2"]
    assert "lower_table_caption" not in out[0]["metadata"]
    kept = TableCaptionParser().parse(given, lower_element_is_caption=True)
    assert kept[0]["metadata"]["lower_table_caption"] == "short"
    assert kept[2]["metadata"]["upper_table_caption"] == "short"


def test_tables_in_a_row_and_at_the_edges():
    given = [el("T1", "table"), el("T2", "table")]
    out = TableCaptionParser().parse(given, lower_element_is_caption=True)
    assert texts(out) == ["T1", "T2"]


def test_long_text_of_marks_only_becomes_the_whole_caption():
    dots = "." * 450
    out = TableCaptionParser().parse([el(dots), el("T", "table")])
    assert out[-1]["metadata"]["upper_table_caption"] == dots


def test_default_extractors():
    upper = curry_upper_caption_extractor(True)
    assert upper("First one. Second one.") == (" Second one.", "First one.")
    assert curry_upper_caption_extractor(False)("A. B") == (" B", "A. B")
    lower = curry_lower_caption_extractor(True)
    assert lower("First one. Second one.") == ("First one.", "Second one.")
    assert lower(". rest") == (".", "rest")
    assert curry_lower_caption_extractor(False)("no mark") == ("no mark", "no mark")


def test_caller_extractor_is_used_only_over_the_limit_and_its_remaining_text_kept():
    calls = []

    def extractor(text):
        calls.append(text)
        return "CAP", "rest"

    out = TableCaptionParser().parse([el("y" * 20), el("T", "table")], max_caption_length=10,
                                     upper_caption_extractor=extractor)
    assert calls == ["y" * 20]
    assert texts(out) == ["rest", "CAP\n\nT"]
    short = TableCaptionParser().parse([el("y"), el("T", "table")], upper_caption_extractor=extractor)
    assert len(calls) == 1 and short[1]["text"] == "y\n\nT"


@pytest.mark.parametrize("result,kind", [("one", ValueError), (("a", "b", "c"), ValueError), (("a", 1), TypeError)])
def test_extractor_that_does_not_return_a_pair_fails(result, kind):
    given = [el("z" * 20), el("T", "table")]
    with pytest.raises(kind):
        TableCaptionParser().parse(given, max_caption_length=5, upper_caption_extractor=lambda text: result)


def test_bad_input_raises_a_value_error_naming_the_element_and_key():
    with pytest.raises(ValueError, match="^element 0 has no 'metadata' key"):
        TableCaptionParser().parse([{"text": "x"}])
    with pytest.raises(ValueError, match="^element 1 has no 'text' key"):
        TableCaptionParser().parse([el("x"), {"metadata": META}])


def test_existing_upper_caption_is_replaced():
    out = TableCaptionParser().parse([el("New"), el("T", "table", upper_table_caption="Old")])
    assert out[1]["metadata"]["upper_table_caption"] == "New"
    assert out[1]["text"] == "New\n\nT"


# --- the steps of parse -----------------------------------------------------------------------------

def records(*elements):
    from sorvane.model.element import Element

    return [Element.from_dict(element) for element in elements]


def test_steps_are_reachable_with_plain_values():
    parser = TableCaptionParser()
    rows = records(el("A"), el("B"), el("T", "table"), el("C"), el("U", "table"))
    assert [parser._is_table_with_upper_caption(rows, i) for i in range(5)] == [False, False, True, False, True]
    assert [parser._is_table_with_lower_caption(rows, i) for i in range(5)] == [False, False, True, False, False]
    # The option counts the nearest element; the joined length stays within the limit.
    assert parser._can_include_previous_element(rows, "B", 2, 1) is False
    assert parser._can_include_previous_element(rows, "B", 2, 1, max_caption_elements=2) is True
    assert parser._can_include_previous_element(rows, "B", 2, 1, max_caption_elements=2, max_caption_length=2) is False
    assert parser._can_include_previous_element(rows, "A\nB", 2, 2, max_caption_elements=3) is False  # no third
    assert parser._can_include_next_element(rows, "C", 2, 1, 4, max_caption_elements=2) is False  # a table ends it
    with pytest.raises(IndexError):
        parser._is_table_with_upper_caption(rows, 5)

    table = rows[2]
    assert parser._set_element_table_upper_caption(table, "  Up  ") is table
    assert parser._set_element_table_lower_caption(table, "Down") is table
    assert table.text == "Up\n\nT\n\nDown"
    assert (table.metadata.upper_table_caption, table.metadata.lower_table_caption) == ("Up", "Down")

    rows = records(el("A"), el("B"), el("T", "table"), el("C"))
    assert parser._extract_upper_table_caption(rows, max_caption_elements=2, remove_caption_from_element=True) is rows
    assert [row.text for row in rows] == ["", "", "A\nB\n\nT", "C"]
    assert parser._extract_lower_table_caption(rows) is rows
    assert rows[2].text == "A\nB\n\nT\n\nC" and rows[2].metadata.lower_table_caption == "C"


def test_long_caption_step_uses_the_callers_extractor():
    rows = records(el("x" * 401), el("T", "table"))
    TableCaptionParser()._extract_upper_table_caption(rows, upper_caption_extractor=lambda text: ("Cut", "rest"))
    assert [row.text for row in rows] == ["rest", "Cut\n\nT"]


class TwoAbove(TableCaptionParser):
    def _can_include_previous_element(self, elements, table_caption, index, caption_elements_count, **kwargs):
        return index - caption_elements_count - 1 >= 0 and caption_elements_count < 2


class NoUpperTables(TableCaptionParser):
    def _is_table_with_upper_caption(self, elements, index):
        return False


class NoLowerTables(TableCaptionParser):
    def _is_table_with_lower_caption(self, elements, index):
        return False


class AllBelow(TableCaptionParser):
    def _can_include_next_element(self, elements, table_caption, index, caption_elements_count, last_index, **kwargs):
        return index + caption_elements_count + 1 <= last_index


class Bracketed(TableCaptionParser):
    def _set_element_table_upper_caption(self, table, table_caption):
        table.text = f"[{table_caption}] {table.text}"
        return table

    def _set_element_table_lower_caption(self, table, table_caption):
        return super()._set_element_table_lower_caption(table, table_caption.upper())


class UpperPassOff(TableCaptionParser):
    def _extract_upper_table_caption(self, elements, **kwargs):
        assert kwargs == {"lower_element_is_caption": True}
        return elements


class LowerMarks(TableCaptionParser):
    def _extract_lower_table_caption(self, elements, **kwargs):
        for element in super()._extract_lower_table_caption(elements, **kwargs):
            element.text = element.text.replace("\n\n", " | ")
        return elements


GIVEN = [el("A"), el("B"), el("T", "table"), el("c"), el("d")]


@pytest.mark.parametrize("parser_class, table", [
    (TableCaptionParser, "B\n\nT\n\nc"),
    (TwoAbove, "A\nB\n\nT\n\nc"),
    (NoUpperTables, "T\n\nc"),
    (NoLowerTables, "B\n\nT"),
    (AllBelow, "B\n\nT\n\nc\nd"),
    (Bracketed, "[B] T\n\nC"),
    (UpperPassOff, "T\n\nc"),
    (LowerMarks, "B | T | c"),
])
def test_parse_runs_the_subclass_steps(parser_class, table):
    assert texts(parser_class().parse(GIVEN, lower_element_is_caption=True)) == ["A", "B", table, "c", "d"]


@pytest.mark.parametrize("through", ["the parser", "a pipeline"])
def test_the_steps_get_the_callers_own_option_objects(through):
    seen = []

    class Spy(TableCaptionParser):
        def _can_include_previous_element(self, elements, table_caption, index, caption_elements_count, **kwargs):
            seen.append(kwargs)
            return super()._can_include_previous_element(elements, table_caption, index, caption_elements_count,
                                                         **kwargs)

        def _extract_upper_table_caption(self, elements, **kwargs):
            seen.append(kwargs)
            return super()._extract_upper_table_caption(elements, **kwargs)

    def cut(text):
        return ("Cut", "rest")

    pair = ("a", ["b"])
    parser = Spy()
    if through == "a pipeline":
        pipeline = PipelineParser()
        pipeline.add_parser(parser)
        parser = pipeline
    out = parser.parse([el("A long caption."), el("T", "table")], upper_caption_extractor=cut, pair=pair,
                       max_caption_length=3)
    assert texts(out) == ["rest", "Cut\n\nT"]
    assert len(seen) == 2 and all(kwargs.keys() == {"upper_caption_extractor", "pair", "max_caption_length"}
                                  for kwargs in seen)
    assert all(kwargs["upper_caption_extractor"] is cut and kwargs["pair"] is pair for kwargs in seen)


def test_a_pass_hands_its_steps_one_list_that_follows_its_changes():
    seen = []

    class Spy(TableCaptionParser):
        def _is_table_with_upper_caption(self, elements, index):
            seen.append((elements, index, [element.text for element in elements]))
            return super()._is_table_with_upper_caption(elements, index)

    out = Spy().parse([el("A"), el("T", "table"), el("B"), el("U", "table")], remove_caption_from_element=True)
    assert texts(out) == ["A\n\nT", "B\n\nU"]
    assert all(elements is seen[0][0] for elements, _, _ in seen)  # not a new list per call
    assert [index for _, index, _ in seen] == [0, 1, 2, 3]
    assert seen[2][2] == ["", "A\n\nT", "B", "U"]  # what the pass changed so far


# A caption step's answer parse cannot use, and the words that name what it was.
UNUSABLE_CAPTION_ANSWERS = [
    ("_set_element_table_upper_caption", lambda self, table, table_caption: "caption", "returned str"),
    ("_set_element_table_lower_caption", lambda self, table, table_caption: [table], "returned list"),
    ("_extract_upper_table_caption", lambda self, elements, **kwargs: 0, "returned int"),
    ("_extract_lower_table_caption", lambda self, elements, **kwargs: {"elements": elements}, "returned dict"),
    ("_extract_upper_table_caption", lambda self, elements, **kwargs: [1, 2], "returned list[int]"),
]


@pytest.mark.parametrize("step, answer, words", UNUSABLE_CAPTION_ANSWERS,
                         ids=[f"{row[0]}-{i}" for i, row in enumerate(UNUSABLE_CAPTION_ANSWERS)])
def test_an_unusable_step_answer_is_refused_naming_the_step(step, answer, words):
    given = [el("A"), el("T", "table"), el("c")]
    kept = copy.deepcopy(given)
    wrong = type("Wrong", (TableCaptionParser,), {step: answer})()
    with pytest.raises(TypeError) as raised:
        wrong.parse(given, lower_element_is_caption=True)
    assert str(raised.value).startswith(step + " " + words + ", expected ")
    assert given == kept
