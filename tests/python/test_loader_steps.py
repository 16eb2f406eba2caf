"""The loaders' replaceable steps as load runs them: what a replacement is handed, its answer
checked before use (a wrong type refused naming the step), and a chart whose table step fails
costing that chart only."""

import logging
import pathlib

import pytest

from sorvane.loader.csv import PandasLoader
from sorvane.loader.json import VantiroJSONLoader
from sorvane.loader.pptx import PythonPPTXLoader
from sorvane.loader.txt import TXTLoader

FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "fixtures"
CRAWL = FIXTURES / "json" / "crawl_records.json"
DECK = FIXTURES / "pptx" / "deck.pptx"
SEMICOLON = FIXTURES / "csv" / "semicolon.csv"


def replacing(base, step, answer):
    return type("Sub" + base.__name__, (base,), {step: lambda self, *args: answer})


@pytest.mark.parametrize("base, step, answer, source, refusal", [
    (PandasLoader, "_detect_separator", 5, SEMICOLON, "_detect_separator returned int, expected str"),
    (PandasLoader, "_detect_separator", None, SEMICOLON, "_detect_separator returned NoneType, expected str"),
    (VantiroJSONLoader, "_normalize_value", 5, CRAWL, "_normalize_value returned int, expected str"),
    (VantiroJSONLoader, "_normalize_value", b"x", CRAWL, "_normalize_value returned bytes, expected str"),
    (VantiroJSONLoader, "_resolve_columns", 5, CRAWL, "_resolve_columns returned int, expected "),
    (VantiroJSONLoader, "_resolve_columns", ["title", 3], CRAWL, "_resolve_columns returned list[int], expected "),
    (PythonPPTXLoader, "_convert_hyperlink_to_markdown", 5, DECK,
     "_convert_hyperlink_to_markdown returned int, expected str"),
])
def test_an_answer_of_another_type_is_refused_naming_the_step(base, step, answer, source, refusal):
    with pytest.raises(TypeError) as raised:
        replacing(base, step, answer)().load(str(source))
    assert str(raised.value).startswith(refusal)


def test_each_value_of_each_record_goes_through_the_value_step_a_missing_one_as_none():
    seen = []

    class Recording(VantiroJSONLoader):
        def _normalize_value(self, value):
            seen.append(value)
            return super()._normalize_value(value)

    assert Recording().load(str(CRAWL)) == VantiroJSONLoader().load(str(CRAWL))
    columns = VantiroJSONLoader()._resolve_columns(
        [{"source_url": 1, "title": 1, "score": 1, "views": 1, "reach": 1, "ratio": 1, "count": 1, "active": 1,
          "tags": 1, "meta": 1, "missing": 1}, {"extra": 1}], None)
    assert len(seen) == 2 * len(columns)
    second = dict(zip(columns, seen[len(columns):]))
    assert second == {**dict.fromkeys(columns), "title": "Second\nline", "extra": -7}


@pytest.mark.parametrize("options, encoding", [({}, "utf-8"), ({"encoding": "latin-1"}, "latin-1")])
def test_the_separator_step_is_asked_with_the_source_and_encoding_of_the_load(options, encoding):
    asked = []

    class Recording(PandasLoader):
        def _detect_separator(self, source, encoding="utf-8"):
            asked.append((source, encoding))
            return super()._detect_separator(source, encoding)

    assert Recording().load(str(SEMICOLON), **options) == PandasLoader().load(str(SEMICOLON), **options)
    assert asked == [(str(SEMICOLON), encoding)]


def test_the_text_check_is_asked_for_the_file_being_loaded(tmp_path):
    path = tmp_path / "notes.md"
    path.write_text("a\nb")
    asked = []

    class Recording(TXTLoader):
        def is_text_file(self, source):
            asked.append(source)
            return super().is_text_file(source)

    assert [e["text"] for e in Recording().load(str(path))] == ["a\n", "b"]
    assert asked == [str(path)]


class Opaque:
    """A value with no JSON form."""


def raising(*args):
    raise ValueError("no table for this chart")


@pytest.mark.parametrize("replacement, logged", [
    (raising, "no table for this chart"),
    (lambda *args: 5, "not a list of rows of texts"),
    (lambda *args: [["Category", 1.5]], "not a list of rows of texts"),
    (lambda *args: [[Opaque()]], "not a list of rows of texts"),
])
def test_a_chart_whose_table_step_fails_is_the_unsupported_chart_and_the_deck_loads(replacement, logged, caplog):
    caplog.set_level(logging.WARNING)
    loaded = type("Sub", (PythonPPTXLoader,), {"_build_raw_chart_table": staticmethod(replacement)})().load(str(DECK))
    whole = PythonPPTXLoader().load(str(DECK))
    assert len(loaded) == len(whole)
    charts = [i for i, e in enumerate(whole) if "raw_chart_table" in e["metadata"] and e["metadata"]["raw_chart_table"]]
    assert charts
    for i, (got, own) in enumerate(zip(loaded, whole)):
        if i in charts:
            title = own["text"].split("]", 1)[0].removeprefix("[Chart: ")
            assert got["text"] == f"[Unsupported Chart: {title}]"
            assert "raw_chart_table" not in got["metadata"]
        else:
            assert got["text"] == own["text"]
    assert any("Chart extraction failed" in r.getMessage() and logged in r.getMessage() for r in caplog.records)
