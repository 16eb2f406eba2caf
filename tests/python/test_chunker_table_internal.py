"""The steps of the table chunker called from Python, and the Python overrides that `chunk`
calls."""

import pytest

from sorvane.chunker.structured_element import StructuredElementChunker
from sorvane.chunker.table import CSV, HTML, MARKDOWN, YAML, TableChunker
from sorvane.model.element import Element, ElementMetadata

BASE = {"source": "book.xlsx", "source_type": "xlsx", "loaded_datetime": "2024-05-01 10:00:00"}
RELATION_KEYS = ["file_id", "chunk_id", "previous_chunk", "next_chunk", "parent_chunk", "children_chunk"]


def table(raw_table, **captions):
    return Element.from_dict({"text": "", "structure": "table",
                              "metadata": dict(BASE, raw_table=raw_table, **captions)})


def table_dict(raw_table, **captions):
    return {"text": "", "structure": "table", "metadata": dict(BASE, raw_table=raw_table, **captions)}


LONG = [["name", "value"]] + [[f"row {i}", str(i)] for i in range(12)]


@pytest.mark.parametrize("table_format, is_header_exist, index, expected", [
    (MARKDOWN, True, False, "Above\n\n|   a |   b |\n|----:|----:|\n|   1 |   2 |\n\nBelow"),
    (MARKDOWN, False, False, "Above\n\n| 0   | 1   |\n|:----|:----|\n| a   | b   |\n| 1   | 2   |\n\nBelow"),
    (CSV, True, True, "Above\n\n,a,b\n0,1,2\n\nBelow"),
    (CSV, False, False, "Above\n\n0,1\na,b\n1,2\n\nBelow"),
    (YAML, False, True, "Above\n\n- index: 0\n  a: '1'\n  b: '2'\n\nBelow"),
])
def test_convert_table_to_expected_format_writes_the_rendering_between_the_captions(
        table_format, is_header_exist, index, expected):
    element = table([["a", "b"], ["1", "2"]], upper_table_caption="Above", lower_table_caption="Below")
    result = TableChunker(table_format=table_format)._convert_table_to_expected_format(
        element, is_header_exist=is_header_exist, is_table_need_index=index)
    assert result is element
    assert element.text == expected


@pytest.mark.parametrize("frame, raw_table, index, expected", [
    # Several rows: row 0 keys the others; the frame plays no part.
    (None, [["a", "b", "a"], ["1", "2", "3"], ["4"]], False, "- a: '3'\n  b: '2'\n- a: '4'"),
    (None, [["index", "v"], ["7", "x"]], True, "- index: '7'\n  v: x"),
    # One row or none: the frame's rows, keyed by its labels.
    ([["a", "b"]], [["a", "b"]], True, "- index: 0\n  0: a\n  1: b"),
    ([["é", None, 1.5]], [["é", None, 1.5]], False, "- 0: é\n  1: ''\n  2: '1.5'"),
    ({"name": ["Ann"], "age": ["5"]}, [["Ann", "5"]], False, "- name: Ann\n  age: '5'"),
    ([], [], True, "[]"),
])
def test_yaml_text_of_a_table(frame, raw_table, index, expected):
    import pandas as pd

    table_df = pd.DataFrame(frame) if frame is not None else object()
    assert TableChunker(table_format=YAML)._to_yaml_text(table_df, raw_table, index) == expected


@pytest.mark.parametrize("raw_table", [[], [["a", "b"]], [["a", "b"], ["1", "2"]], [["k", "k"], ["1", "2"], ["3"]]])
@pytest.mark.parametrize("index", [True, False])
def test_yaml_text_is_the_yaml_rendering_of_the_conversion(raw_table, index):
    import pandas as pd

    converted = TableChunker(table_format=YAML)._convert_table_to_expected_format(table(raw_table), False, index)
    assert TableChunker()._to_yaml_text(pd.DataFrame(raw_table), raw_table, index) == converted.text


def test_yaml_text_wants_a_data_frame_and_a_grid():
    with pytest.raises(TypeError, match="table_df must be a data frame"):
        TableChunker()._to_yaml_text([["a"]], [["a"]], False)
    with pytest.raises(TypeError, match="raw_table must be a list of rows"):
        TableChunker()._to_yaml_text(None, ["a", "b"], False)


def test_convert_html_has_head_and_body_and_no_blank_lines_without_captions():
    element = table([["a", "b"], ["1", "2"]])
    text = TableChunker(table_format=HTML)._convert_table_to_expected_format(element, True, False).text
    assert text.startswith("<table") and text.endswith("</tbody>\n</table>")
    assert "<thead>" in text and text.count("<tr") == 2 and text.count("<td>") == 2


@pytest.mark.parametrize("table_format, upper, lower", [
    (MARKDOWN, "Up\n\n| h1   | h2   |\n|:-----|:-----|", "\nLow"),
    (CSV, "Up\n\nh1,h2", "\nLow"),
    (YAML, "Up\n\n", "Low"),
])
def test_update_upper_lower_caption(table_format, upper, lower):
    element = table([["h1", "h2"], ["a", "b"]], upper_table_caption="Up", lower_table_caption="Low")
    assert TableChunker(table_format=table_format)._update_upper_lower_caption(element, False) == (upper, lower)


def test_update_caption_repeats_every_line_of_a_multi_line_header():
    element = table([["two\nlines", "h"], ["a", "b"]])
    upper, lower = TableChunker()._update_upper_lower_caption(element, is_table_need_index=False)
    # One line break in a header cell: three header lines (two label lines and the separator).
    assert upper.count("\n") == 2 + 2 and upper.startswith("\n\n")
    assert lower == "\n"


def test_update_caption_in_html_opens_the_body_and_closes_it_after():
    element = table([["h1", "h2"], ["a", "b"]], upper_table_caption="Up", lower_table_caption="Low")
    upper, lower = TableChunker(table_format=HTML)._update_upper_lower_caption(element, True)
    assert upper.startswith("Up\n\n<table") and "</tbody>" not in upper and upper.rstrip().endswith("<tbody>")
    assert lower == "</tbody>\n</table>\n\nLow"


def test_split_table_fills_the_table_and_repeats_captions_and_header():
    element = table([["h1", "h2", "h3"], ["a"], ["b", "c"], ["d", "e", "f"]],
                    upper_table_caption="Up", lower_table_caption="Low")
    chunker = TableChunker(chunk_size=40)
    chunks = chunker._split_table(element, False, ElementMetadata(**BASE))
    assert element.metadata.raw_table == [["h1", "h2", "h3"], ["a", "", ""], ["b", "c", ""], ["d", "e", "f"]]
    upper, lower = chunker._update_upper_lower_caption(element, False)
    assert len(chunks) > 2
    assert chunks[0].text.endswith("\n" + lower.strip()) and chunks[0].text.startswith("Up\n\n| h1")
    for chunk in chunks[1:]:
        assert chunk.text.startswith(upper)
    for chunk in chunks[:-1]:
        assert chunk.text.endswith("Low")
    assert all(chunk.structure == "table" for chunk in chunks)
    assert all(chunk.metadata.model_dump() == BASE for chunk in chunks)
    assert chunks[0].metadata is not chunks[1].metadata


def test_split_table_of_one_row_keeps_the_first_rendering_whole():
    element = table([["x" * 50]])
    chunker = TableChunker(chunk_size=10)
    chunker._convert_table_to_expected_format(element, False, True)
    first = element.text
    chunks = chunker._split_table(element, True, ElementMetadata(**BASE))
    assert [chunk.text for chunk in chunks] == [first]


def test_add_chunks_relation_metadata_links_the_chunks_of_the_table():
    element = table([["a"], ["b"]], upper_table_caption="Up")
    chunker = TableChunker(chunk_size=100, chunk_overlap=5, table_format=CSV)
    chunks = [Element.from_dict({"text": t, "structure": "table", "metadata": dict(BASE)}) for t in "xyz"]
    result = chunker._add_chunks_relation_metadata(chunks, element.metadata)
    assert result is chunks
    file_id = chunks[0].metadata.file_id
    assert len(file_id) == 64 and all(c in "0123456789abcdef" for c in file_id)
    base = f"{file_id}-TableChunker-100-5-csv"
    assert [c.metadata.chunk_id for c in chunks] == [f"{base}-1", f"{base}-2", f"{base}-3"]
    assert [c.metadata.previous_chunk for c in chunks] == [None, f"{base}-1", f"{base}-2"]
    assert [c.metadata.next_chunk for c in chunks] == [f"{base}-2", f"{base}-3", None]
    assert all(c.metadata.parent_chunk is None and c.metadata.children_chunk is None for c in chunks)
    # The identifier is the table's content: the same table in another format gets the same one.
    other = [Element.from_dict({"text": "x", "structure": "table", "metadata": dict(BASE)})]
    TableChunker(table_format=HTML)._add_chunks_relation_metadata(other, element.metadata)
    assert other[0].metadata.file_id == file_id
    changed = table([["a"], ["c"]], upper_table_caption="Up")
    TableChunker()._add_chunks_relation_metadata(other, changed.metadata)
    assert other[0].metadata.file_id != file_id


# ---- overrides that chunk calls ------------------------------------------------------------------

def test_chunk_uses_the_python_conversion():
    class Plain(TableChunker):
        def _convert_table_to_expected_format(self, table, is_header_exist, is_table_need_index):
            table.text = f"{len(table.metadata.raw_table)} rows, header {is_header_exist}, index {is_table_need_index}"
            return table

    result = Plain().chunk([table_dict([["a"], ["b"]])], is_table_need_index=False)
    assert [item["text"] for item in result] == ["2 rows, header False, index False"]
    assert result[0]["metadata"]["raw_table"] == [["a"], ["b"]]


def test_chunk_uses_the_python_split_and_captions():
    calls = []

    class Custom(TableChunker):
        def _split_table(self, table, is_table_need_index, base_metadata):
            calls.append(("split", base_metadata.model_dump()))
            return super()._split_table(table, is_table_need_index, base_metadata)

        def _update_upper_lower_caption(self, table, is_table_need_index):
            calls.append(("captions", is_table_need_index))
            return ("TOP", "BOTTOM")

    result = Custom(chunk_size=60).chunk([table_dict(LONG)])
    assert calls[0] == ("split", BASE) and ("captions", True) in calls
    texts = [item["text"] for item in result]
    assert len(texts) > 1
    assert all(text.startswith("TOP") for text in texts[1:])
    assert all(text.endswith("BOTTOM") for text in texts[:-1])


def test_chunk_uses_the_python_relation_metadata_also_inside_the_structured_chunker():
    class Numbered(TableChunker):
        def _add_chunks_relation_metadata(self, chunked_elements, table_element_metadata):
            chunked = super()._add_chunks_relation_metadata(chunked_elements, table_element_metadata)
            for i, chunk in enumerate(chunked):
                chunk.metadata.table_piece = i
            return chunked

    result = Numbered(chunk_size=60).chunk([table_dict(LONG)])
    assert [item["metadata"]["table_piece"] for item in result] == list(range(len(result)))
    assert all(set(RELATION_KEYS) <= set(item["metadata"]) for item in result)


def test_the_structured_chunker_reaches_the_python_steps_of_its_table_chunker():
    class Tagged(TableChunker):
        def _convert_table_to_expected_format(self, table, is_header_exist, is_table_need_index):
            table.text = "TABLE:" + ",".join(cell for row in table.metadata.raw_table for cell in row)
            return table

    chunks = StructuredElementChunker(table_chunker=Tagged()).chunk([table_dict([["a"], ["b"]])])
    assert [chunk["text"] for chunk in chunks] == ["TABLE:a,b"]


def test_the_plain_chunker_is_unchanged_by_the_steps():
    plain = TableChunker(chunk_size=60).chunk([table_dict(LONG)])
    class Same(TableChunker):
        pass
    assert Same(chunk_size=60).chunk([table_dict(LONG)]) == plain


@pytest.mark.parametrize("chunk_size", [4000, 60], ids=["whole", "split"])
def test_a_python_conversion_leaves_the_table_identifier_to_the_grid(chunk_size):
    # The identifier is the digest of the numbered markdown between the captions, whatever text a
    # replaced conversion writes.
    class Shouting(TableChunker):
        def _convert_table_to_expected_format(self, table, is_header_exist, is_table_need_index):
            table = super()._convert_table_to_expected_format(table, is_header_exist, is_table_need_index)
            table.text = table.text.upper()
            return table

    rows = [["name", "value"]] + [[f"row {i}", f"v{i}"] for i in range(12)]
    plain = TableChunker(chunk_size=chunk_size).chunk([table_dict(rows, upper_table_caption="Up")])
    shouting = Shouting(chunk_size=chunk_size).chunk([table_dict(rows, upper_table_caption="Up")])
    assert [chunk["text"] for chunk in shouting] != [chunk["text"] for chunk in plain]
    assert {chunk["metadata"]["file_id"] for chunk in shouting} == {plain[0]["metadata"]["file_id"]}
    assert [chunk["metadata"]["chunk_id"] for chunk in shouting] == [chunk["metadata"]["chunk_id"] for chunk in plain]


# ---- every step on every road of chunk -------------------------------------------------------------

STEPS = ["_convert_table_to_expected_format", "_to_yaml_text", "_split_table", "_update_upper_lower_caption",
         "_add_chunks_relation_metadata"]
TEXT_ONLY = {"text": "words of a table known only as text " * 4, "structure": "table", "metadata": dict(BASE)}

# (road, how the chunks are made with a chunker class, the steps that road takes)
ROADS = [
    ("whole, markdown with the index", lambda cls: cls().chunk([table_dict([["a"], ["b"]])]),
     {"_convert_table_to_expected_format", "_add_chunks_relation_metadata"}),
    ("whole, csv without the index",
     lambda cls: cls(table_format=CSV).chunk([table_dict([["a"], ["b"]])], is_table_need_index=False),
     {"_convert_table_to_expected_format", "_add_chunks_relation_metadata"}),
    ("whole, yaml of one row", lambda cls: cls(table_format=YAML).chunk([table_dict([["a", "b"]])]),
     {"_convert_table_to_expected_format", "_to_yaml_text", "_add_chunks_relation_metadata"}),
    ("split, markdown", lambda cls: cls(chunk_size=60).chunk([table_dict(LONG, upper_table_caption="Up")]),
     {"_convert_table_to_expected_format", "_split_table", "_update_upper_lower_caption",
      "_add_chunks_relation_metadata"}),
    ("split, yaml", lambda cls: cls(chunk_size=60, table_format=YAML).chunk([table_dict(LONG)]), set(STEPS)),
    ("split, one row", lambda cls: cls(chunk_size=10).chunk([table_dict([["x" * 50]])]),
     {"_convert_table_to_expected_format", "_split_table", "_add_chunks_relation_metadata"}),
    ("split, text only", lambda cls: cls(chunk_size=40).chunk([TEXT_ONLY]),
     {"_convert_table_to_expected_format", "_split_table", "_update_upper_lower_caption",
      "_add_chunks_relation_metadata"}),
    ("inside the structured chunker",
     lambda cls: StructuredElementChunker(table_chunker=cls(chunk_size=60)).chunk([table_dict(LONG)]),
     {"_convert_table_to_expected_format", "_split_table", "_update_upper_lower_caption",
      "_add_chunks_relation_metadata"}),
]


def recording(step, calls):
    def replacement(self, *args):
        calls.append(step)
        return getattr(super(subclass, self), step)(*args)
    subclass = type("Recording", (TableChunker,), {step: replacement})
    return subclass


@pytest.mark.parametrize("step", STEPS)
@pytest.mark.parametrize("road, chunks, reached", ROADS, ids=[road for road, _, _ in ROADS])
def test_each_road_of_chunk_calls_the_replaced_steps_it_takes(road, chunks, reached, step):
    """A replacement deferring to super() is called on every road that takes its step, and the
    chunks are the plain chunker's."""
    calls = []
    assert chunks(recording(step, calls)) == chunks(TableChunker)
    assert bool(calls) == (step in reached)


@pytest.mark.parametrize("step, answer, message", [
    ("_convert_table_to_expected_format", None, "_convert_table_to_expected_format returned NoneType, expected Element"),
    ("_to_yaml_text", 5, "_to_yaml_text returned int, expected str"),
    ("_split_table", [5], "_split_table returned list[int], expected List[Element]"),
    ("_update_upper_lower_caption", ("top",), "_update_upper_lower_caption returned tuple, expected Tuple[str, str]"),
    ("_update_upper_lower_caption", ("top", 5), "_update_upper_lower_caption returned tuple, expected Tuple[str, str]"),
    ("_add_chunks_relation_metadata", "chunks", "_add_chunks_relation_metadata returned str, expected List[Element]"),
])
def test_an_answer_of_the_wrong_type_is_refused_naming_the_step(step, answer, message):
    wrong = type("Wrong", (TableChunker,), {step: lambda self, *args: answer})
    with pytest.raises(TypeError) as raised:
        wrong(chunk_size=60, table_format=YAML).chunk([table_dict(LONG)])
    assert str(raised.value) == message


def test_the_yaml_step_is_handed_the_table_as_a_data_frame():
    from sorvane.platform.dataframe import DataFrame

    seen = []

    class Reading(TableChunker):
        def _to_yaml_text(self, table_df, raw_table, is_table_need_index):
            seen.append((type(table_df), table_df.columns, len(table_df), table_df.to_dict(orient="records"),
                         raw_table, is_table_need_index))
            with pytest.raises(ValueError, match="orient must be 'records'"):
                table_df.to_dict("dict")
            return super()._to_yaml_text(table_df, raw_table, is_table_need_index)

    rows = [["é", "b", ""]]
    assert Reading(table_format=YAML).chunk([table_dict(rows)]) == TableChunker(table_format=YAML).chunk(
        [table_dict(rows)])
    assert seen == [(DataFrame, [0, 1, 2], 1, [{0: "é", 1: "b", 2: ""}], rows, True)]


def test_the_table_a_replaced_split_leaves_is_the_one_its_chunks_are_identified_by():
    class Renaming(TableChunker):
        def _split_table(self, table, is_table_need_index, base_metadata):
            chunks = super()._split_table(table, is_table_need_index, base_metadata)
            table.metadata.raw_table = [["other"]]
            return chunks

    other = TableChunker().chunk([table_dict([["other"]])])[0]["metadata"]["file_id"]
    own = TableChunker(chunk_size=60).chunk([table_dict(LONG)])[0]["metadata"]["file_id"]
    chunks = Renaming(chunk_size=60).chunk([table_dict(LONG)])
    assert other != own
    assert {chunk["metadata"]["file_id"] for chunk in chunks} == {other}
