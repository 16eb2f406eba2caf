"""The nested HTML parser: elements from the nested loader's tree, numbering, lists, links, tables."""

import json
import logging
import pathlib
import uuid

import pytest

from sorvane.parser.html import HTMLNestedParser
from sorvane.parser.html.nested.html_json_processor import HTMLJsonProcessor

FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "fixtures" / "html_nested"
HEAD = {"source": "page.html", "source_type": "html", "loaded_datetime": "2024-01-01 00:00:00"}


def load(name):
    return json.loads((FIXTURES / name).read_text())


def page(*nodes, **head):
    nodes = [dict(n) for n in nodes]
    nodes[0]["metadata"] = dict(HEAD, **head)
    return nodes


def text(value):
    return {"tag": "text", "content": value}


def node(tag, *children, **attrs):
    return {"tag": tag, "class": None, "content": list(children), **attrs}


def by_text(result):
    return {e["text"]: e for e in result}


def test_lists_links_and_paragraph_groups():
    out = HTMLNestedParser().parse(load("page_lists_links.json"))
    assert [e["text"] for e in out] == [
        "My page", "1. first", "2. second", "    - Pears", "[[alt A](s.png)](u)", "Hello", "bold", "next line",
    ]
    assert [e["metadata"]["element_id"] for e in out] == list(range(1, len(out) + 1))
    assert all(list(e) == ["text", "structure", "metadata"] for e in out)
    assert all(e["metadata"]["url"] == "https://example.org/page.html" for e in out)
    els = by_text(out)
    assert els["My page"]["structure"] == "title"
    first, second, pears = els["1. first"], els["2. second"], els["    - Pears"]
    assert first["metadata"]["list_type"] == ["ol"] and first["metadata"]["index"] == [1]
    assert second["metadata"]["index"] == [2] and first["metadata"]["is_list_first_item"] is True
    assert first["metadata"]["group_id"] == second["metadata"]["group_id"]
    uuid.UUID(first["metadata"]["group_id"][0], version=4)
    assert pears["metadata"]["index"] == [2, 1] and pears["metadata"]["list_type"] == ["ol", "ul"]
    assert len(pears["metadata"]["group_id"]) == 2
    assert pears["metadata"]["parent_id"] == second["metadata"]["element_id"]
    image = els["[[alt A](s.png)](u)"]
    assert image["structure"] == "image" and image["metadata"]["link"] == "u"
    hello, bold, next_line = els["Hello"], els["bold"], els["next line"]
    assert hello["structure"] == "paragraph" and "parent_id" not in hello["metadata"]
    assert bold["metadata"]["formats"] == ["b"] and bold["metadata"]["parent_id"] == hello["metadata"]["element_id"]
    assert bold["metadata"]["group_id"] == hello["metadata"]["group_id"]
    # The line after a break starts an element and a group of its own within the same parents.
    assert "parent_id" not in next_line["metadata"]
    assert len(next_line["metadata"]["group_id"]) == 1
    assert next_line["metadata"]["group_id"] != hello["metadata"]["group_id"]
    assert "combine_prev" not in next_line["metadata"] and "line_break" not in next_line["metadata"]


def test_second_call_numbers_from_one_again_and_options_change_nothing():
    parser = HTMLNestedParser()
    tree = load("page_lists_links.json")
    first = parser.parse(tree)
    second = parser.parse(tree, some_option=3)
    assert [e["metadata"]["element_id"] for e in second] == [e["metadata"]["element_id"] for e in first]
    assert second[0]["metadata"]["element_id"] == 1
    assert tree == load("page_lists_links.json")


def test_table_segments_media_and_unread_table():
    out = HTMLNestedParser().parse(load("page_table.json"))
    assert [e["structure"] for e in out] == ["table", "table", "image", "paragraph", "video", "paragraph"]
    first, second = out[0]["text"], out[1]["text"]
    assert first == (
        "| Data 1 | Data 2 |\n|--------|--------|\n| a      | bb     |\n| cc     | d\\|e   |\n| f1     | F      |\n"
    )
    assert second == "| H1     | H2     |\n|--------|--------|\n| x      | y      |\n"
    assert [e["text"] for e in out[2:]] == ["(circle)", "(https://v.example/e)", "(clip.mp4)", "\n"]
    assert [e["metadata"]["element_id"] for e in out] == [1, 2, 3, 4, 5, 6]


def test_list_continuations_line_breaks_and_structure_from_outer_tag():
    tree = page(
        node("ul", text("stray"), node("li", text("one"), node("br"), text("two"), node("em", text("three")))),
        node("header", node("h2", text("Head")), node("img", src="h.png")),
        node("a", text("plain")),
        node("div"),
        {"tag": "input", "class": None, "content": [text("type here")]},
    )
    out = HTMLNestedParser().parse(tree)
    els = by_text(out)
    assert els["stray"]["metadata"]["parent_id"] == 0
    assert els["- one"]["metadata"]["index"] == [1]
    two = els["\ntwo"]
    assert two["metadata"]["parent_id"] == els["- one"]["metadata"]["element_id"]
    assert "is_list_first_item" not in two["metadata"]
    assert els["three"]["metadata"]["formats"] == ["em"]
    assert els["Head"]["structure"] == "header"
    assert els["(h.png)"]["structure"] == "image"
    assert els["plain"]["metadata"]["link"] is None
    assert els["type here"]["structure"] == "paragraph"
    assert len(out) == 8


def test_page_without_title_starts_at_one_and_logs_info(caplog):
    with caplog.at_level(logging.INFO):
        out = HTMLNestedParser().parse(page(node("p", text("only"))))
    assert [(e["text"], e["metadata"]["element_id"]) for e in out] == [("only", 1)]
    assert "Failed to add title element" in caplog.text


def test_failure_in_the_page_logs_once_and_returns_empty(caplog):
    tree = page(node("p", text("fine")), {"tag": "div"}, title="T")
    with caplog.at_level(logging.INFO):
        assert HTMLNestedParser().parse(tree) == []
    errors = [r for r in caplog.records if r.levelno == logging.ERROR]
    assert [r.getMessage() for r in errors] == ["Failed to process item page.html"]


@pytest.mark.parametrize(
    "tree, error",
    [([], IndexError), ([{"tag": "p", "content": []}], KeyError), ([{"tag": "p", "metadata": {}}], KeyError)],
)
def test_no_page_source_raises_the_lookup_error(tree, error):
    with pytest.raises(error):
        HTMLNestedParser().parse(tree)


def test_very_deep_tree_is_walked_without_crash():
    tree = text("bottom")
    for _ in range(20000):
        tree = {"tag": "div", "class": None, "content": [tree]}
    out = HTMLNestedParser().parse(page(tree, title="Deep"))
    assert [e["text"] for e in out] == ["Deep", "bottom"]


def test_processor_and_row_helpers():
    assert HTMLJsonProcessor.print_row(["Apple", "3"], [5, 3]) == "| Apple | 3   |\n"
    assert HTMLJsonProcessor.print_row(["a"]) == "| a |\n"
    assert HTMLJsonProcessor.print_table_separator([5, 3]) == "|-------|-----|\n"
    processor = HTMLJsonProcessor()
    elements = processor.process_item(page(node("p", text("x")), title="T"))
    assert [e.text for e in elements] == ["T", "x"]
    assert elements[1].metadata.element_id == 2


def test_packages_export_as_declared():
    import sorvane.parser.html as html
    import sorvane.parser.html.nested as nested

    assert html.__all__ == ["HTMLFlatParser", "HTMLNestedParser"]
    assert not hasattr(nested, "HTMLNestedParser") and getattr(nested, "__all__", []) == []
    assert HTMLNestedParser.__module__ == "sorvane.parser.html.nested.html_nested_parser"


def test_nested_element_to_element_copies_metadata_and_places_the_number():
    from sorvane.parser.html.nested.nested_element import NestedElement

    record = NestedElement(text="", structure="", metadata=dict(HEAD, element_id=7, extra=[1]))
    assert record.element_id == 0
    record.element_id = 3
    element = record.to_element()
    dumped = element.metadata.model_dump()
    assert list(dumped) == ["source", "source_type", "loaded_datetime", "element_id", "extra"]
    assert dumped["element_id"] == 3 and element.text == "" and element.structure == ""
    assert record.metadata.element_id == 7
    assert NestedElement(text="t", metadata=HEAD).to_element().metadata.element_id == 0
    with pytest.raises(ValueError):
        NestedElement(text="t", metadata={"source": "s"})


def whole_page():
    """Both fixture pages as one: title, lists, a linked image, a grouped paragraph, a table, media."""
    table_page = load("page_table.json")
    table_page[0] = {k: v for k, v in table_page[0].items() if k != "metadata"}
    return load("page_lists_links.json") + table_page


def texts(elements):
    return [e.text for e in elements]


def _native(name):
    return getattr(HTMLJsonProcessor, name)


def _start_lists_at_ten(self, current, data):
    data, args = _native("handle_current_tag")(self, current, data)
    if current["tag"] == "ol":
        args["list_number"] = 10
    return data, args


def _reverse_paragraphs(self, current, data, args):
    if current["tag"] == "p":
        current = dict(current, content=current["content"][::-1])  # a new mapping, read afresh
    _native("handle_content")(self, current, data, args)


def _quote_text(self, current, data):
    data.structure = "quote"
    _native("handle_string_content")(self, current, data)


def _shout(self, data):
    data.text = data.text.upper()
    _native("add_result")(self, data)


def _media_placeholder(self, current, data):
    data = _native("handle_media")(self, current, data)
    data.text = "<media>"
    return data


def _skip_tag(step, tag):
    def override(self, current, data):
        if current["tag"] != tag:
            _native(step)(self, current, data)
    return override


# One override per walk step, the text or structure it must change, and what must stay.
STEP_OVERRIDES = [
    ("add_title_element", lambda self, item: None,
     lambda out: texts(out)[0] == "1. first" and out[0].metadata.element_id == 1),
    ("extract_data", _skip_tag("extract_data", "b"),
     lambda out: "bold" not in texts(out) and "Hello" in texts(out)),
    ("handle_table_data", lambda self, current, data: None,
     lambda out: "table" not in [e.structure for e in out] and "(circle)" in texts(out)),
    ("handle_media_data", lambda self, current, data: None,
     lambda out: not {"image", "video"} & {e.structure for e in out} and "Hello" in texts(out)),
    ("handle_string_content", _quote_text,
     lambda out: by_structure(out, "quote") >= {"1. first", "Hello", "bold", "next line"}),
    ("handle_other_cases", _skip_tag("handle_other_cases", "ol"),
     lambda out: not any("first" in t or "Pears" in t for t in texts(out)) and "Hello" in texts(out)),
    ("handle_current_tag", _start_lists_at_ten,
     lambda out: texts(out)[1:3] == ["10. first", "11. second"]),
    ("handle_content", _reverse_paragraphs,
     lambda out: texts(out)[5:8] == ["next line", "bold", "Hello"]
     and out[7].metadata.parent_id == out[6].metadata.element_id),
    ("add_result", _shout,
     lambda out: texts(out)[:2] == ["MY PAGE", "1. FIRST"]
     and [e.metadata.element_id for e in out] == list(range(1, len(out) + 1))),
    ("add_link", lambda self, data: data,
     lambda out: "[alt A](s.png)" in texts(out) and "1. first" in texts(out)),
    ("add_index", lambda self, data: data,
     lambda out: texts(out)[1:4] == ["first", "second", "Pears"]),
    ("handle_media", _media_placeholder,
     lambda out: "[<media>](u)" in texts(out) and "(circle)" not in texts(out)),
    ("handle_table", lambda self, current, data: _native("handle_table")(self, current, data)[:1],
     lambda out: [e.text[:8] for e in out if e.structure == "table"] == ["| Data 1"]),
]


def by_structure(elements, structure):
    return {e.text for e in elements if e.structure == structure}


@pytest.mark.parametrize("step, override, check", STEP_OVERRIDES, ids=[row[0] for row in STEP_OVERRIDES])
def test_each_walk_step_can_be_overridden_from_python(step, override, check):
    baseline = HTMLJsonProcessor().process_item(whole_page())
    assert check(baseline) is False  # each check tells the override's work from the native walk
    custom = type("Custom" + step.title().replace("_", ""), (HTMLJsonProcessor,), {step: override})
    out = custom().process_item(whole_page())
    assert check(out), texts(out)


def test_override_sees_the_callers_nodes_and_runs_once_per_element():
    calls, seen = [], []
    tree = whole_page()

    class Counting(HTMLJsonProcessor):
        def add_link(self, data):
            calls.append(data.text)
            return super().add_link(data)

        def add_title_element(self, item):
            seen.append(item)
            super().add_title_element(item)

    out = Counting().process_item(tree)
    assert seen[0] is tree
    assert texts(out) == texts(HTMLJsonProcessor().process_item(whole_page()))
    # Text and media pieces only: no call for the title, the table segments or steps not overridden.
    assert len(calls) == len(out) - 1 - 2


def test_failing_override_fails_the_page_and_logs_under_the_subclass_name(caplog):
    class Broken(HTMLJsonProcessor):
        def add_index(self, data):
            raise RuntimeError("no markers today")

    with caplog.at_level(logging.DEBUG):
        assert Broken().process_item(whole_page()) == []
    errors = [(r.name, r.getMessage()) for r in caplog.records if r.levelno == logging.ERROR]
    assert [message for _, message in errors] == ["Failed to process item page.html"]
    assert "Broken" in errors[0][0]
    assert "no markers today" in caplog.text


def _record(self, *args):
    from sorvane.parser.html.nested.nested_element import NestedElement
    return NestedElement(text="", metadata=HEAD)


# A replaced step's answer the walk cannot use, and the words that name what it was.
UNUSABLE_ANSWERS = [
    ("handle_media", lambda self, current, data: "not a record", "returned str, expected NestedElement"),
    ("add_link", lambda self, data: None, "returned NoneType, expected NestedElement"),
    ("add_index", lambda self, data: [data], "returned list, expected NestedElement"),
    ("handle_current_tag", lambda self, current, data: data, "returned NestedElement, expected tuple"),
    ("handle_current_tag", lambda self, current, data: (data,), "returned tuple, expected tuple"),
    ("handle_current_tag", lambda self, current, data: (data, [("list_number", 3)]),
     "returned tuple[NestedElement, list], expected tuple"),
    ("handle_current_tag", lambda self, current, data: ({}, {}), "returned tuple[dict, dict], expected tuple"),
    ("handle_table", lambda self, current, data: data, "returned NestedElement, expected list[NestedElement]"),
    ("handle_table", lambda self, current, data: [_record(self), "| a |"],
     "returned list[str], expected list[NestedElement]"),
    ("print_row", lambda self, row, col_size=None: None, "returned NoneType, expected str"),
    ("print_table_separator", lambda self, row: 3, "returned int, expected str"),
]


@pytest.mark.parametrize("step, answer, words", UNUSABLE_ANSWERS,
                         ids=[f"{row[0]}-{i}" for i, row in enumerate(UNUSABLE_ANSWERS)])
def test_an_unusable_answer_is_raised_naming_the_step_not_logged_as_a_failed_page(step, answer, words, caplog):
    wrong = type("Wrong", (HTMLJsonProcessor,), {step: answer})()
    with caplog.at_level(logging.DEBUG), pytest.raises(TypeError) as raised:
        wrong.process_item(whole_page())
    assert str(raised.value).startswith(step + " ") and words in str(raised.value)
    assert "Failed to process item" not in caplog.text
    assert wrong.processor_result == []  # nothing of the abandoned page is kept


def test_steps_called_on_their_own_walk_the_whole_node():
    from sorvane.parser.html.nested.nested_element import NestedElement

    for processor in (HTMLJsonProcessor(), type("Sub", (HTMLJsonProcessor,), {})()):
        data = NestedElement(text="", structure="", metadata=HEAD)
        processor.extract_data(node("ol", node("li", text("a")), node("li", text("b"))), data)
        assert texts(processor.processor_result) == ["1. a", "2. b"]
        fresh = NestedElement(text="", structure="", metadata=HEAD)
        record, args = processor.handle_current_tag(node("ol"), fresh)
        assert record is fresh and args == {"list_number": 1} and fresh.metadata.list_type == ["ol"]
        table = load("page_table.json")[0]
        segments = processor.handle_table(table, NestedElement(text="", structure="", metadata=HEAD))
        assert [s.structure for s in segments] == ["table", "table"]


def test_changes_an_override_makes_to_its_node_reach_the_native_steps():
    class Rewrite(HTMLJsonProcessor):
        def extract_data(self, current, data):
            if current.get("tag") == "b":
                current["content"][0]["content"] = "strong"
            if current.get("tag") == "a":
                current["href"] = "v"
            super().extract_data(current, data)

    out = texts(Rewrite().process_item(whole_page()))
    assert "strong" in out and "bold" not in out
    assert "[[alt A](s.png)](v)" in out


def _fresh_record(**changes):
    from sorvane.parser.html.nested.nested_element import NestedElement
    record = NestedElement(text="t", structure="", metadata=HEAD)
    for name, value in changes.items():
        setattr(record, name, value)
    return record


# Steps of ours that answer the record they were given: the answer is the caller's own object,
# changed in place.
OWN_RECORD_ANSWERS = [
    ("add_link", lambda p, r: p.add_link(r), lambda r: r.text == "[t](u)"),
    ("add_index", lambda p, r: p.add_index(r), lambda r: r.text == "1. t"),
    ("handle_media", lambda p, r: p.handle_media(node("img", src="i.png"), r), lambda r: r.text == "(i.png)"),
    ("handle_current_tag", lambda p, r: p.handle_current_tag(node("h2"), r)[0], lambda r: r.structure == "heading 2"),
]


@pytest.mark.parametrize("step, call, changed", OWN_RECORD_ANSWERS, ids=[row[0] for row in OWN_RECORD_ANSWERS])
@pytest.mark.parametrize("kind", ["native", "subclass"])
def test_our_step_answers_the_callers_own_record_changed_in_place(step, call, changed, kind):
    processor = HTMLJsonProcessor() if kind == "native" else type("Sub", (HTMLJsonProcessor,), {})()
    record = _fresh_record()
    record.metadata = dict(HEAD, link="u", index=[1], list_type=["ol"], is_list_first_item=True)
    assert call(processor, record) is record
    assert changed(record)


def test_our_handle_content_advances_the_callers_list_number():
    args = {"list_number": 3}
    HTMLJsonProcessor().handle_content(node("ol", node("li", text("a")), node("li", text("b"))), _fresh_record(), args)
    assert args == {"list_number": 5}


def test_a_record_a_replacement_answers_in_place_of_its_own_is_the_one_the_walk_goes_on_with():
    class Relabel(HTMLJsonProcessor):
        def handle_current_tag(self, current, data):
            record, args = super().handle_current_tag(current, data)
            if current["tag"] == "ol":
                other = _fresh_record(structure="ordered")
                other.metadata = record.metadata
                return other, args
            return record, args

    out = Relabel().process_item(whole_page())
    assert {e.structure for e in out if e.text in ("1. first", "2. second")} == {"ordered"}
    assert "ordered" not in {e.structure for e in HTMLJsonProcessor().process_item(whole_page())}


def test_nodes_a_replacement_keeps_outlive_the_walk_and_still_walk():
    kept = []

    class Keep(HTMLJsonProcessor):
        def handle_content(self, current, data, args):
            kept.append((current, data))
            super().handle_content(current, data, args)

    processor = Keep()
    processor.process_item(whole_page())
    current, data = next((c, d) for c, d in kept if c["tag"] == "p")
    processor.element_id = 1
    processor.handle_content(current, data, {})
    assert "Hello" in texts(processor.processor_result)
