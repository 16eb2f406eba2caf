import copy
import json
import logging
import pickle
import subprocess
import sys

import pytest

import sorvane.parser as parser_package
from sorvane.parser import BaseParser, PipelineParser
from sorvane.parser.document import PDFParser, TXTParser

BASE = {"source": "doc.pdf", "source_type": "pdf", "loaded_datetime": "2024-05-01 10:00:00"}


def element(text, structure=None, **metadata):
    out = {"text": text}
    if structure is not None:
        out["structure"] = structure
    out["metadata"] = {**BASE, **metadata}
    return out


def pdf_line(text, size, family, top, page=1, **extra):
    return element(text, font_size=size, font_family=family, coordinates=[72, 500, top + 12, top],
                   layout_width=612, layout_height=792, page_number=page, **extra)


# ---------------------------------------------------------------------------------------------
# The contract.

def test_base_parser_and_incomplete_subclasses_cannot_be_instantiated():
    class Incomplete(BaseParser):
        pass

    class IncompleteWithInit(BaseParser):
        def __init__(self):
            self.ready = True

    for cls in (BaseParser, Incomplete, IncompleteWithInit):
        with pytest.raises(TypeError, match="abstract method parse"):
            cls()


def test_subclass_with_parse_needs_no_constructor():
    class Upper(BaseParser):
        def parse(self, loaded_elements, **kwargs):
            return [dict(item, text=item["text"].upper()) for item in loaded_elements]

    parser = Upper()
    assert isinstance(parser, BaseParser)
    assert parser.parse([element("a")]) == [dict(element("a"), text="A")]
    parser.note = "subclasses take attributes"
    assert parser.note == "subclasses take attributes"


def test_native_parsers_take_the_list_by_position_or_by_name():
    elements = [element("a")]
    expected = TXTParser().parse(elements)
    assert TXTParser().parse(loaded_elements=elements) == expected
    assert TXTParser().parse(elements, header_footer_tolerance=2, other=object()) == expected
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'loaded_elements'"):
        TXTParser().parse()
    with pytest.raises(TypeError, match="multiple values"):
        TXTParser().parse(elements, loaded_elements=elements)
    with pytest.raises(TypeError, match="takes 1 positional argument"):
        TXTParser().parse(elements, elements)


def test_exports_in_order_and_identical_to_the_module_classes():
    import sorvane.parser.base_parser as base_module
    import sorvane.parser.document as document
    import sorvane.parser.document.docx_parser as docx_module
    import sorvane.parser.document.google_docs_json_parser as google_module
    import sorvane.parser.document.pdf_parser as pdf_module
    import sorvane.parser.document.pptx_parser as pptx_module
    import sorvane.parser.document.txt_parser as txt_module
    import sorvane.parser.document.xlsx_parser as xlsx_module
    import sorvane.parser.pipeline_parser as pipeline_module

    assert parser_package.__all__ == ["BaseParser", "PipelineParser"]
    assert parser_package.BaseParser is base_module.BaseParser
    assert parser_package.PipelineParser is pipeline_module.PipelineParser
    modules = [docx_module, google_module, pdf_module, pptx_module, txt_module, xlsx_module]
    names = ["DOCXParser", "GoogleDocsJSONParser", "PDFParser", "PPTXParser", "TXTParser", "XLSXParser"]
    assert document.__all__ == names
    for module, name in zip(modules, names):
        cls = getattr(document, name)
        assert cls is getattr(module, name)
        assert cls.__module__ == module.__name__
        assert issubclass(cls, BaseParser)
        assert isinstance(cls(), BaseParser)
    assert BaseParser.__module__ == "sorvane.parser.base_parser"
    assert PipelineParser.__module__ == "sorvane.parser.pipeline_parser"
    assert not issubclass(PipelineParser, BaseParser)
    assert (pdf_module.HEADER_THRESHOLD_POSITION, pdf_module.FOOTER_THRESHOLD_POSITION,
            pdf_module.FOOTNOTE_POSITION_RATIO) == (100, 75, 0.75)
    assert xlsx_module.DEFAULT_SHEET_NAME_PATTERN == r"^Sheet\d+$"
    assert list(google_module._NAMED_STYLE_TO_STRUCTURE) == [
        "TITLE", "SUBTITLE", "HEADING_1", "HEADING_2", "HEADING_3", "HEADING_4", "HEADING_5", "HEADING_6",
        "NORMAL_TEXT"]


def test_parser_package_does_not_load_the_document_parsers():
    code = ("import sys, sorvane.parser as p; p.BaseParser, p.PipelineParser; "
            "print('sorvane.parser.document' in sys.modules)")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "False"


# ---------------------------------------------------------------------------------------------
# The pipeline.

class Tagger(BaseParser):
    def __init__(self, tag, calls):
        self.tag = tag
        self.calls = calls

    def parse(self, loaded_elements, **kwargs):
        self.calls.append((self.tag, kwargs))
        return loaded_elements + [self.tag]


def test_pipeline_runs_parsers_in_order_with_the_same_options():
    calls = []
    callback = lambda: None  # noqa: E731 - an option without a JSON form
    a, b = Tagger("a", calls), Tagger("b", calls)
    pipeline = PipelineParser()
    pipeline.add_parser(a)
    pipeline.add_parser(b)
    pipeline.add_parser(a)
    assert pipeline.parsers == [a, b, a]
    assert pipeline.parse(["start"], flag=True, callback=callback) == ["start", "a", "b", "a"]
    assert [tag for tag, _ in calls] == ["a", "b", "a"]
    for _, options in calls:
        assert options["flag"] is True and options["callback"] is callback


def test_python_parsers_get_option_values_the_native_ones_could_not_read():
    calls = []
    holding_itself = []
    holding_itself.append(holding_itself)
    pipeline = PipelineParser()
    pipeline.add_parser(Tagger("a", calls))
    pipeline.add_parser(Tagger("b", calls))
    assert pipeline.parse(["start"], cycle=holding_itself) == ["start", "a", "b"]
    assert [options["cycle"] for _, options in calls] == [holding_itself, holding_itself]
    assert all(options["cycle"] is holding_itself for _, options in calls)


def test_pipeline_without_parsers_returns_the_very_list():
    elements = [element("a")]
    assert PipelineParser().parse(elements, anything=1) is elements
    assert PipelineParser().parsers == []


def test_pipeline_mixes_native_and_python_parsers_and_duck_typed_objects():
    class Duck:
        def parse(self, loaded_elements, **kwargs):
            return [dict(item, text=item["text"] + "!") for item in loaded_elements]

    pipeline = PipelineParser()
    pipeline.add_parser(Duck())
    pipeline.add_parser(TXTParser())
    result = pipeline.parse([element("hi")], header_footer_tolerance=1)
    assert [(item["text"], item["structure"]) for item in result] == [("hi!", "paragraph")]


def test_pipeline_passes_on_whatever_a_parser_returns():
    class Counter(BaseParser):
        def parse(self, loaded_elements, **kwargs):
            return {"count": len(loaded_elements)}

    pipeline = PipelineParser()
    pipeline.add_parser(Counter())
    assert pipeline.parse([1, 2, 3]) == {"count": 3}


def test_pipeline_failure_stops_the_run_and_a_second_run_starts_over():
    calls = []

    class Broken(BaseParser):
        def parse(self, loaded_elements, **kwargs):
            calls.append("broken")
            raise LookupError("no luck")

    pipeline = PipelineParser()
    pipeline.add_parser(Tagger("first", calls))
    pipeline.add_parser(Broken())
    pipeline.add_parser(Tagger("never", calls))
    for _ in range(2):
        with pytest.raises(LookupError, match="no luck"):
            pipeline.parse([])
    assert [call if isinstance(call, str) else call[0] for call in calls] == ["first", "broken"] * 2


def test_parsers_is_the_list_that_runs():
    calls = []
    a, b = Tagger("a", calls), Tagger("b", calls)
    pipeline = PipelineParser()
    pipeline.add_parser(a)
    assert pipeline.parsers is pipeline.parsers
    pipeline.parsers.append(b)
    assert pipeline.parse(["start"]) == ["start", "a", "b"]
    pipeline.parsers.remove(a)
    assert pipeline.parse(["start"]) == ["start", "b"]
    pipeline.parsers.clear()
    elements = ["start"]
    assert pipeline.parse(elements) is elements
    pipeline.parsers = [TXTParser(), a]
    assert pipeline.parse([element("hi")])[-1] == "a"


def test_python_parsers_receive_exactly_what_their_predecessor_returned():
    class Record:
        def __init__(self, text):
            self.text = text

    received = []

    class Producer:
        def parse(self, loaded_elements, **kwargs):
            return (Record("one"), b"raw")

    class Consumer(BaseParser):
        def parse(self, loaded_elements, **kwargs):
            received.append(loaded_elements)
            return loaded_elements

    produced_then_native = PipelineParser()
    produced_then_native.parsers = [Producer(), Consumer()]
    result = produced_then_native.parse([])
    assert result is received[0] and isinstance(result, tuple) and result[0].text == "one"


def test_object_without_parse_fails_at_its_turn():
    calls = []
    pipeline = PipelineParser()
    pipeline.add_parser(Tagger("first", calls))
    pipeline.add_parser(object())
    with pytest.raises(AttributeError, match="parse"):
        pipeline.parse([])
    assert len(calls) == 1


def test_pipeline_keeps_python_parsers_alive():
    class Stateful(PDFParser):
        def __init__(self):
            super().__init__()
            self.seen = 0

        def parse(self, loaded_elements, **kwargs):
            self.seen += 1
            return [dict(item, structure="x") for item in super().parse(loaded_elements, **kwargs)]

    pipeline = PipelineParser()
    pipeline.add_parser(Stateful())  # the pipeline holds the only reference
    import gc
    gc.collect()
    result = pipeline.parse([pdf_line("Body text", 11, "Helvetica", 300)])
    assert [item["structure"] for item in result] == ["x"]
    assert pipeline.parsers[0].seen == 1


def pipeline_of(*parsers):
    pipeline = PipelineParser()
    for parser in parsers:
        pipeline.add_parser(parser)
    return pipeline


@pytest.mark.parametrize("parser", [PDFParser(), pipeline_of(PDFParser(), TXTParser())],
                         ids=lambda value: type(value).__name__)
def test_parsed_elements_share_texts_they_repeat_but_no_container(parser):
    # Every element of a parsed document repeats its source, load time, font and page size: one
    # object each in the result, as a loader's result has them, while each element's lists and
    # dictionaries stay its own.
    elements = [pdf_line(f"Line {i} of the manual", 11, "Helvetica", 100 + 12 * (i % 50), page=1 + i // 50,
                         links=["https://example.org/manual"]) for i in range(120)]
    parsed = parser.parse(elements)
    assert [e["text"] for e in parsed] == [e["text"] for e in elements]
    first, second = parsed[1]["metadata"], parsed[2]["metadata"]
    for key in ("source", "loaded_datetime", "font_family", "layout_height"):
        assert first[key] == elements[1]["metadata"][key]
        assert first[key] is second[key]
    assert first["links"][0] is second["links"][0]
    first["links"].append("https://example.org/other")
    first["coordinates"].append(99)
    assert second["links"] == ["https://example.org/manual"]
    assert 99 not in second["coordinates"]
    assert parsed[1] is not parsed[2] and first is not second


# ---------------------------------------------------------------------------------------------
# Input is never modified; bad input raises the kind the caller can act on.

def parser_inputs():
    from sorvane.parser.document import DOCXParser, GoogleDocsJSONParser, PPTXParser, XLSXParser
    return [
        (PDFParser(), [pdf_line("Title", 18, "Helvetica-Bold", 80), pdf_line("Body " * 30, 11, "Helvetica", 200)]),
        (DOCXParser(), [element("Heading", style_name="Heading 1"), element(" ", "table")]),
        (GoogleDocsJSONParser(), [element("Intro", named_style_type="TITLE"), element("")]),
        (PPTXParser(), [element("Slide", placeholder="title"), element("\n")]),
        (TXTParser(), [element("line")]),
        (XLSXParser(), [element("t", "table", sheet_name="Costs", raw_table=[["", ""], ["", "a"]])]),
    ]


@pytest.mark.parametrize("parser, elements", parser_inputs(), ids=lambda value: type(value).__name__)
def test_input_is_never_modified(parser, elements):
    before = copy.deepcopy(elements)
    first = parser.parse(elements)
    assert elements == before
    for item in first:
        item["structure"] = "changed"
        item["metadata"]["extra"] = 1
    assert elements == before
    assert parser.parse(elements) != first


def element_list_readers():
    from sorvane.parser.image import ImageMIMENormalizationParser, ImagePlainSmallFilterParser
    from sorvane.parser.table import TableCaptionParser
    return parser_inputs() + [
        (TableCaptionParser(), [element("Caption"), element("| a |", "table")]),
        (ImageMIMENormalizationParser(), [element("text")]),
        (ImagePlainSmallFilterParser(), [element("text")]),
    ]


@pytest.mark.parametrize("parser, elements", element_list_readers(), ids=lambda value: type(value).__name__)
def test_element_model_errors_reach_the_caller(parser, elements):
    item = elements[0]
    without_text = {key: value for key, value in item.items() if key != "text"}
    without_metadata = {key: value for key, value in item.items() if key != "metadata"}
    without_source = dict(item, metadata={key: value for key, value in item["metadata"].items() if key != "source"})
    # A list that holds something other than elements names the element and the key it lacks;
    # the refusal is a KeyError (and a ValueError, as it was) whose text is the plain sentence.
    for broken, key in ((without_text, "text"), (without_metadata, "metadata")):
        for place, given in ((0, [broken]), (1, [item, broken])):
            with pytest.raises(KeyError) as raised:
                parser.parse(given)
            assert isinstance(raised.value, ValueError)
            assert str(raised.value).startswith(f"element {place} has no '{key}' key")
            copy = pickle.loads(pickle.dumps(raised.value))
            assert type(copy) is type(raised.value) and str(copy) == str(raised.value)
    with pytest.raises(ValueError) as raised:
        parser.parse([without_source])
    assert [error["loc"][0] for error in raised.value.errors()] == ["source"]
    with pytest.raises(TypeError):
        parser.parse(None)


def test_pdf_bad_input():
    good = pdf_line("Body text", 11, "Helvetica", 300)

    def changed(**metadata):
        return [dict(good, metadata={**good["metadata"], **metadata}), good]

    no_box = dict(good, metadata={key: value for key, value in good["metadata"].items() if key != "coordinates"})
    with pytest.raises(IndexError, match="coordinates"):
        PDFParser().parse([no_box])
    with pytest.raises(IndexError, match="coordinates"):
        PDFParser().parse(changed(coordinates=[1, 2, 3]))
    with pytest.raises(TypeError, match="font_family"):
        PDFParser().parse(changed(font_family=None))
    with pytest.raises(TypeError, match="font_size"):
        PDFParser().parse(changed(font_size=None))
    with pytest.raises(TypeError, match="role"):
        PDFParser().parse(changed(role=["title"]))
    two = [pdf_line("a", 11, "Helvetica", 100), pdf_line("b", 11, "Helvetica", 200)]
    for tolerance in ("1", None, [1], print):
        with pytest.raises(TypeError, match="header_footer_tolerance must be a number"):
            PDFParser().parse(two, header_footer_tolerance=tolerance)
    with pytest.raises(TypeError, match="not builtin_function_or_method"):
        PDFParser().parse(two, header_footer_tolerance=print)
    # Options without a JSON form that the parser does not read are ignored.
    assert PDFParser().parse(two, callback=print) == PDFParser().parse(two)


def test_document_parser_bad_metadata_values():
    from sorvane.parser.document import DOCXParser, GoogleDocsJSONParser, PPTXParser, XLSXParser
    with pytest.raises(TypeError, match="style_name"):
        DOCXParser().parse([element("x", style_name=2)])
    with pytest.raises(TypeError, match="unhashable"):
        GoogleDocsJSONParser().parse([element("x", named_style_type=["TITLE"])])
    assert GoogleDocsJSONParser().parse([element("x", named_style_type=2)])[0]["structure"] == "paragraph"
    with pytest.raises(AttributeError, match="upper"):
        PPTXParser().parse([element("x", placeholder=3)])
    with pytest.raises(AttributeError, match="raw_table"):
        XLSXParser().parse([element("x", "table")])
    [ragged] = XLSXParser().parse([element("x", "table", raw_table=[["", "a"], [], ["", "b"]])])
    assert ragged["metadata"]["raw_table"] == [["a"], [], ["b"]]


# ---------------------------------------------------------------------------------------------
# A five-page report through the PDF parser.

def load_report(fixtures, name):
    data = json.loads((fixtures / "parser" / name).read_text(encoding="utf-8"))
    return data["elements"], data["drawn"]


@pytest.mark.parametrize("tolerance", [0, 1])
def test_report_is_labelled_as_drawn(fixtures, tolerance):
    elements, drawn = load_report(fixtures, "report_elements.json")
    assert {"header", "footer", "footnote", "title", "heading 1", "paragraph", "table"} <= set(drawn)
    before = copy.deepcopy(elements)
    result = PDFParser().parse(elements, header_footer_tolerance=tolerance)
    assert [item["structure"] for item in result] == drawn
    assert "uncategorized" not in {item["structure"] for item in result}
    assert elements == before
    for item, original in zip(result, elements):
        assert item["text"] == original["text"]
        assert list(item["metadata"].items()) == list(original["metadata"].items())


def test_drifting_header_needs_a_tolerance(fixtures):
    elements, drawn = load_report(fixtures, "report_elements_drifting_header.json")
    exact = [item["structure"] for item in PDFParser().parse(elements)]
    tolerant = [item["structure"] for item in PDFParser().parse(elements, header_footer_tolerance=1)]
    assert tolerant == drawn
    headers = [i for i, structure in enumerate(drawn) if structure == "header"]
    assert len(headers) == 5
    assert all(exact[i] == "paragraph" for i in headers)
    assert [s for i, s in enumerate(exact) if i not in headers] == [s for i, s in enumerate(drawn) if i not in headers]


def test_report_through_a_pipeline(fixtures):
    elements, drawn = load_report(fixtures, "report_elements.json")
    pipeline = PipelineParser()
    pipeline.add_parser(PDFParser())
    assert [item["structure"] for item in pipeline.parse(elements, header_footer_tolerance=0)] == drawn


# ---------------------------------------------------------------------------------------------
# DOCX and Google Docs style tables.

DOCX_STYLES = [
    ("Heading 1", "heading 1"), ("Heading 6", "heading 6"), ("Heading 7", "paragraph"), ("Heading 0", "paragraph"),
    ("Heading 10", "paragraph"), ("Heading1", "heading 1"), ("Heading 01", "heading 1"),
    ("Heading  3 ", "heading 3"), ("Heading", "paragraph"), ("Heading Body", "paragraph"),
    ("Heading 1 Char", "paragraph"), ("Heading -1", "paragraph"), ("heading 1", "paragraph"),
    (" Heading 1", "paragraph"), ("Title", "title"), ("Title 1", "paragraph"), ("title", "paragraph"),
    ("Header", "header"), ("Footer", "footer"), ("Subtitle", "paragraph"), ("Normal", "paragraph"),
    ("", "paragraph"), (None, "paragraph"), ("<absent>", "paragraph"),
]

GOOGLE_STYLES = [
    ("TITLE", "title"), ("SUBTITLE", "paragraph"), ("HEADING_1", "heading 1"), ("HEADING_6", "heading 6"),
    ("HEADING_7", "paragraph"), ("NORMAL_TEXT", "paragraph"), ("title", "paragraph"), ("HEADING_1 ", "paragraph"),
    ("SOMETHING_ELSE", "paragraph"), ("", "paragraph"), (None, "paragraph"), ("<absent>", "paragraph"),
]


def styled(key, value, text="Some text", structure=None):
    return element(text, structure) if value == "<absent>" else element(text, structure, **{key: value})


@pytest.mark.parametrize("style_name, expected", DOCX_STYLES)
def test_docx_style_names(style_name, expected):
    from sorvane.parser.document import DOCXParser
    result = DOCXParser().parse([styled("style_name", style_name)], unknown_option=True)
    assert [item["structure"] for item in result] == [expected]
    assert result == DOCXParser().parse(loaded_elements=[styled("style_name", style_name)])


@pytest.mark.parametrize("named_style_type, expected", GOOGLE_STYLES)
def test_google_docs_named_styles(named_style_type, expected):
    from sorvane.parser.document import GoogleDocsJSONParser
    result = GoogleDocsJSONParser().parse([styled("named_style_type", named_style_type)], unknown_option=True)
    assert [item["structure"] for item in result] == [expected]


@pytest.mark.parametrize("key", ["style_name", "named_style_type"])
def test_labelled_elements_kept_and_blank_elements_dropped(key):
    from sorvane.parser.document import DOCXParser, GoogleDocsJSONParser
    parser = DOCXParser() if key == "style_name" else GoogleDocsJSONParser()
    elements = [
        styled(key, "Title" if key == "style_name" else "TITLE", "kept", "table"),
        styled(key, "<absent>", "", "header"),
        styled(key, "<absent>", " \t\n\u00a0"),
        styled(key, "<absent>", " a "),
        styled(key, "<absent>", "pic", "image"),
    ]
    result = parser.parse(elements)
    assert [(item["text"], item["structure"]) for item in result] == [
        ("kept", "table"), (" a ", "paragraph"), ("pic", "image")]
    assert parser.parse([]) == []
    assert [list(item["metadata"]) for item in result] == [list(e["metadata"]) for e in (elements[0], elements[3],
                                                                                          elements[4])]


# ---------------------------------------------------------------------------------------------
# TXT, XLSX and PPTX.

def test_pptx_parser_logs_through_python_logging(caplog):
    from sorvane.parser.document import PPTXParser
    caplog.set_level(logging.DEBUG, logger="PPTXParser")
    result = PPTXParser().parse([element("Deck", placeholder="CENTER_TITLE"), element("  "),
                                 element("Chart", "image", placeholder="TITLE")])
    assert [(item["text"], item["structure"]) for item in result] == [("Deck", "title"), ("Chart", "image")]
    assert [(record.name, record.levelno, record.getMessage()) for record in caplog.records] == [
        ("PPTXParser", logging.DEBUG, "Parsing 3 loaded elements"),
        ("PPTXParser", logging.DEBUG, "Skipping empty or unsupported chart element"),
        ("PPTXParser", logging.INFO, "Finished parsing. 2 elements retained after filtering."),
    ]


def test_xlsx_parser_keeps_the_loader_text_of_an_untrimmed_sheet(fixtures):
    from sorvane.loader.xlsx import OpenpyxlLoader
    from sorvane.parser.document import XLSXParser
    loaded = OpenpyxlLoader().load(str(fixtures / "xlsx" / "workbook.xlsx"))
    parsed = XLSXParser().parse(loaded)
    by_sheet = {item["metadata"]["sheet_name"]: item for item in parsed}
    compared = 0
    for item in loaded:
        name = item["metadata"]["sheet_name"]
        table = item["metadata"]["raw_table"]
        if not table or any(all(cell == "" for cell in row) for row in (table[0], table[-1])):
            continue
        if all(row and row[0] == "" for row in table) or all(row and row[-1] == "" for row in table):
            continue
        compared += 1
        caption = "" if name.startswith("Sheet") and name[5:].isdigit() else name + "\n\n"
        assert by_sheet[name]["text"] == caption + item["text"]
        assert by_sheet[name]["metadata"]["raw_table"] == table
    assert compared > 0
