import hashlib

import pytest

from sorvane.chunker import BaseChunker
from sorvane.chunker.table import CSV, HTML, MARKDOWN, YAML, TableChunker

pandas = pytest.importorskip("pandas")
yaml = pytest.importorskip("yaml")

BASE = {"source": "book.xlsx", "source_type": "xlsx", "loaded_datetime": "2024-05-01 10:00:00"}
HEADER = ["id", "name", "note"]
ROWS = [[str(i), f"name {i}", f"note number {i}"] for i in range(120)]


def table(rows, upper=None, lower=None, **extra):
    metadata = {**BASE, "raw_table": rows, **extra}
    if upper is not None:
        metadata["upper_table_caption"] = upper
    if lower is not None:
        metadata["lower_table_caption"] = lower
    return {"text": "", "structure": "table", "metadata": metadata}


def sha256(text):
    return hashlib.sha256(text.encode()).hexdigest()


def check_relations(chunks, base):
    ids = [c["metadata"]["chunk_id"] for c in chunks]
    assert ids == [f"{base}-{i}" for i in range(1, len(chunks) + 1)]
    for i, chunk in enumerate(chunks):
        meta = chunk["metadata"]
        assert meta["previous_chunk"] == (ids[i - 1] if i else None)
        assert meta["next_chunk"] == (ids[i + 1] if i + 1 < len(ids) else None)
        assert meta["parent_chunk"] is None and meta["children_chunk"] is None


def test_markdown_split_repeats_header_and_captions():
    rows = [HEADER] + ROWS
    chunks = TableChunker(chunk_size=400).chunk([table(rows, "Up", "Down")])
    assert len(chunks) > 1
    expected_id = sha256("Up\n\n" + pandas.DataFrame(rows).to_markdown() + "\n\nDown")
    assert {c["metadata"]["file_id"] for c in chunks} == {expected_id}
    check_relations(chunks, f"{expected_id}-TableChunker-400-0-markdown")

    header = pandas.DataFrame(ROWS, columns=HEADER).to_markdown().split("\n")[:2]
    body = []
    for i, chunk in enumerate(chunks):
        text = chunk["text"]
        assert text.startswith("Up\n\n" + "\n".join(header) + "\n")
        if i < len(chunks) - 1:
            assert text.endswith("\nDown")
        assert chunk["structure"] == "table"
        lines = text.split("\n")[4:]
        body += [line for line in lines if line.startswith("|")]
        # Split chunks carry only the base fields and the relation keys.
        assert "raw_table" not in chunk["metadata"]
    assert chunks[-1]["text"].endswith("\n\nDown")
    expected_body = pandas.DataFrame(ROWS, columns=HEADER).to_markdown().split("\n")[2:]
    assert body == expected_body


@pytest.mark.parametrize("index", [True, False])
def test_html_pieces_are_whole_tables(index):
    rows = [HEADER] + ROWS
    chunks = TableChunker(chunk_size=1500, table_format=HTML).chunk([table(rows, "Up", "Down")],
                                                                   is_table_need_index=index)
    assert len(chunks) >= 3
    rendered = pandas.DataFrame(ROWS, columns=HEADER).to_html(index=index)
    opening = rendered[:rendered.index("</thead>")]
    cells = []
    for i, chunk in enumerate(chunks):
        text = chunk["text"]
        assert text.count('<table border="1" class="dataframe">') == 1
        assert text.count("</tbody>\n</table>") == 1
        assert text.startswith("Up\n\n" + opening)
        assert text.endswith("</table>\n\nDown")
        cells += [line.strip() for line in text.split("\n") if line.strip().startswith("<td>")]
    expected = [line.strip() for line in rendered.split("\n") if line.strip().startswith("<td>")]
    assert cells == expected
    assert ("<th>0</th>" in chunks[0]["text"]) == index
    check_relations(chunks, f"{chunks[0]['metadata']['file_id']}-TableChunker-1500-0-html")


def test_csv_split_repeats_label_line():
    rows = [HEADER] + ROWS
    chunks = TableChunker(chunk_size=500, table_format=CSV).chunk([table(rows, "Up", "Down")])
    assert len(chunks) > 1
    lines = []
    for chunk in chunks:
        text = chunk["text"]
        assert text.startswith("Up\n\n,id,name,note\n")
        lines += [l for l in text.split("\n")[3:] if l and l != "Down"]
    assert lines == pandas.DataFrame(ROWS, columns=HEADER).to_csv().strip().split("\n")[1:]


def test_yaml_records_keyed_by_header_with_index_first():
    rows = [HEADER] + ROWS
    chunks = TableChunker(chunk_size=600, table_format=YAML).chunk([table(rows, "Up", "Down")])
    assert len(chunks) > 1
    assert all(c["text"].startswith("Up\n\n") for c in chunks[1:])
    assert all(c["text"].endswith("\nDown") for c in chunks[:-1])
    # The pieces cut between records read back as the records, in order.
    records = []
    for chunk in chunks:
        body = chunk["text"].removeprefix("Up\n\n").removesuffix("Down").strip()
        records += yaml.safe_load(body)
    assert records == [{"index": i, "id": r[0], "name": r[1], "note": r[2]} for i, r in enumerate(ROWS)]
    assert list(records[0]) == ["index", "id", "name", "note"]


def test_single_chunk_keeps_metadata_and_numbers_columns():
    element = table([["a", "b"], ["1", "2"]], "Above", page_number=3)
    [chunk] = TableChunker().chunk([element])
    assert chunk["text"] == "Above\n\n" + pandas.DataFrame([["a", "b"], ["1", "2"]]).to_markdown()
    meta = chunk["metadata"]
    assert meta["raw_table"] == [["a", "b"], ["1", "2"]] and meta["page_number"] == 3
    assert meta["chunk_id"].endswith("-TableChunker-4000-0-markdown-1")
    assert meta["previous_chunk"] is None and meta["next_chunk"] is None
    assert element["metadata"].get("file_id") is None  # the caller's dictionary is untouched


@pytest.mark.parametrize("fmt, render", [
    (MARKDOWN, lambda df, index: df.to_markdown(index=index)),
    (CSV, lambda df, index: df.to_csv(index=index).strip()),
    (HTML, lambda df, index: df.to_html(index=index).strip()),
])
@pytest.mark.parametrize("index", [True, False])
def test_renderings_match_the_data_frame_exports(fmt, render, index):
    rows = [["name", "multi\nline", "007"], ["a|b", "x & <y>", "  padded "], ["é", "", "tab\there"]]
    [chunk] = TableChunker(table_format=fmt).chunk([table(rows)], is_table_need_index=index)
    assert chunk["text"] == render(pandas.DataFrame(rows), index)


def test_yaml_single_row_keyed_by_position_and_empty_table():
    [one] = TableChunker(table_format=YAML).chunk([table([["a", "007"]])])
    assert yaml.safe_load(one["text"]) == [{"index": 0, 0: "a", 1: "007"}]
    [empty] = TableChunker(table_format=YAML).chunk([table([])])
    assert empty["text"] == "[]"
    [plain] = TableChunker(table_format=YAML).chunk([table([["k", "v"], ["ü", "true"]])], is_table_need_index=False)
    assert "ü" in plain["text"]
    assert yaml.safe_load(plain["text"]) == [{"k": "ü", "v": "true"}]


def test_boundary_at_chunk_size_and_ragged_split():
    rows = [["h1", "h2"], ["a", "b"], ["c"]]
    text = TableChunker().chunk([table(rows)])[0]["text"]
    assert len(TableChunker(chunk_size=len(text)).chunk([table(rows)])) == 1
    chunks = TableChunker(chunk_size=len(text) - 1).chunk([table(rows)])
    expected = pandas.DataFrame([["a", "b"], ["c", ""]], columns=["h1", "h2"]).to_markdown()
    assert chunks[0]["text"] == expected  # fits once the header row became the labels
    assert chunks[0]["metadata"]["file_id"] == sha256(pandas.DataFrame([["h1", "h2"], ["a", "b"], ["c", ""]]).to_markdown())


def test_multiline_header_repeats_three_lines():
    rows = [["first\nsecond", "b"]] + [[f"row {i}", str(i)] for i in range(40)]
    chunks = TableChunker(chunk_size=200).chunk([table(rows)])
    assert len(chunks) > 2
    header = "\n".join(pandas.DataFrame(rows[1:], columns=rows[0]).to_markdown().split("\n")[:3])
    assert all(c["text"].startswith(header + "\n") for c in chunks)


@pytest.mark.parametrize("rows", [[["only one row with a long text " * 5]], []])
def test_tables_without_a_header_to_repeat_stay_whole(rows):
    chunks = TableChunker(chunk_size=20).chunk([table(rows, "A caption longer than twenty")])
    assert len(chunks) == 1
    assert chunks[0]["text"] == TableChunker(chunk_size=10000).chunk([table(rows, "A caption longer than twenty")])[0]["text"]
    assert set(chunks[0]["metadata"]) == {"source", "source_type", "loaded_datetime", "file_id", "chunk_id",
                                          "previous_chunk", "next_chunk", "parent_chunk", "children_chunk"}


def text_table(text, **metadata):
    return {"text": text, "structure": "table", "metadata": {**BASE, **metadata}}


CAPTIONS = {"upper_table_caption": "Listing 1", "lower_table_caption": "Source: the manual"}


@pytest.mark.parametrize("fmt", [MARKDOWN, CSV, HTML, YAML])
@pytest.mark.parametrize("metadata", [{}, {"raw_table": None}, CAPTIONS])
def test_a_table_known_only_by_its_text_keeps_that_text(fmt, metadata):
    # A parser that renders its tables itself gives them no grid: their text is the table.
    text = "| line | code |\n|------|------|\n| 1 | int main(void) { |\n| 2 | return 0; |"
    [chunk] = TableChunker(table_format=fmt).chunk([text_table(text, **metadata)])
    expected = "\n\n".join(filter(None, [metadata.get("upper_table_caption"), text,
                                          metadata.get("lower_table_caption")]))
    assert chunk["text"] == expected
    assert chunk["structure"] == "table"
    assert chunk["metadata"]["file_id"] == sha256(expected)
    other = TableChunker(table_format=fmt).chunk([text_table(text + "\n| 3 | } |", **metadata)])
    assert other[0]["metadata"]["file_id"] != chunk["metadata"]["file_id"]


@pytest.mark.parametrize("fmt", [MARKDOWN, CSV])
def test_a_long_table_known_only_by_its_text_is_cut_between_lines_with_its_captions(fmt):
    lines = [f"| {i} | int value_{i} = compute({i}); |" for i in range(300)]
    chunks = TableChunker(chunk_size=500, table_format=fmt).chunk([text_table("\n".join(lines), **CAPTIONS)])
    assert len(chunks) > 10
    body = []
    for chunk in chunks:
        own = chunk["text"].split("\n")
        assert own[0] == "Listing 1" and own[-1] == "Source: the manual"
        assert len(chunk["text"]) <= 500 + len("Listing 1\n\n\n\nSource: the manual")
        body += [line for line in own[1:-1] if line]
    assert body == lines
    assert len({c["metadata"]["file_id"] for c in chunks}) == 1
    check_relations(chunks, chunks[0]["metadata"]["file_id"] + f"-TableChunker-500-0-{fmt}")


def test_identifier_follows_content_not_settings():
    rows = [HEADER] + ROWS[:3]
    ids = {fmt: TableChunker(table_format=fmt).chunk([table(rows, "U")])[0]["metadata"] for fmt in (MARKDOWN, CSV)}
    assert ids[MARKDOWN]["file_id"] == ids[CSV]["file_id"]
    assert ids[MARKDOWN]["chunk_id"] != ids[CSV]["chunk_id"]
    other = TableChunker().chunk([table(rows, "V")])[0]["metadata"]["file_id"]
    assert other != ids[MARKDOWN]["file_id"]
    stale = TableChunker().chunk([table(rows, "U", file_id="old")])[0]["metadata"]
    assert stale["file_id"] == ids[MARKDOWN]["file_id"]


@pytest.mark.parametrize("elements", [
    [], [table([["a"]]), table([["b"]])], [{"text": "x", "structure": "paragraph", "metadata": BASE}]])
def test_refuses_anything_but_one_table(elements):
    with pytest.raises(ValueError, match=r"^Table Chunker only accepts a single table element as input\.$"):
        TableChunker().chunk(elements)


def test_bad_settings_and_input():
    with pytest.raises(ValueError, match=r"^Unsupported table format: xml$"):
        TableChunker(table_format="xml")
    for size, overlap in [(0, 0), (10, -1), (10, 11)]:
        with pytest.raises(ValueError):
            TableChunker(chunk_size=size, chunk_overlap=overlap)
    with pytest.raises(TypeError):
        TableChunker().chunk([table([["a"]], upper=5)])
    with pytest.raises(KeyError):
        TableChunker().chunk([{"structure": "table", "metadata": BASE}])
    with pytest.raises(ValueError):
        TableChunker().chunk([{"text": "", "structure": "table", "metadata": {"source": "x"}}])


def test_is_a_chunker_with_its_settings():
    chunker = TableChunker(chunk_size=100, chunk_overlap=10, table_format=CSV)
    assert isinstance(chunker, BaseChunker)
    assert (chunker.chunk_size, chunker.chunk_overlap, chunker.table_format) == (100, 10, "csv")
    assert chunker.table_splitter._chunk_size == 100 and chunker.table_splitter._separators == ["\n"]
    assert TableChunker.__module__ == "sorvane.chunker.table.table_chunker"
    assert (MARKDOWN, CSV, HTML, YAML) == ("markdown", "csv", "html", "yaml")


def is_float(text):
    try:
        float(text)
    except ValueError:
        return False
    return True


CELL_PIECES = ["a", "word", "x y", " padded ", "007", "1.50", "-3", "True", "nan", "é", "漢字", "|", "&", "<b>",
               '"q"', "a,b", "line\nbreak", "two\n\nbreaks", "tab\tin", "", " ", "1e5", "back\\slash", "'s"]


@pytest.mark.parametrize("seed", range(120))
def test_renderings_match_the_data_frame_exports_on_random_tables(seed):
    import random
    rng = random.Random(seed)
    width = rng.randint(1, 4)
    rows = [["".join(rng.choice(CELL_PIECES) for _ in range(rng.randint(0, 2))) for _ in range(width)]
            for _ in range(rng.randint(1, 6))]
    index = rng.random() < 0.5
    for fmt, render in [(MARKDOWN, lambda df: df.to_markdown(index=index)),
                        (CSV, lambda df: df.to_csv(index=index).strip()),
                        (HTML, lambda df: df.to_html(index=index).strip())]:
        [chunk] = TableChunker(chunk_size=100000, table_format=fmt).chunk([table(rows)], is_table_need_index=index)
        expected = render(pandas.DataFrame(rows))
        if fmt == MARKDOWN:
            # The data frame's writer drops a row whose cells are all empty from a multi-line table
            # and reformats numbers; neither is copied, so such tables are left out here.
            if "\n" in "".join(map("".join, rows)) and any(not "".join(r).strip() for r in rows) and not index:
                continue
            if any(all(is_float(row[c]) for row in rows) for c in range(width)):
                continue
        assert chunk["text"] == expected, (fmt, rows, index)


YAML_PIECES = CELL_PIECES + ["a: b", "- c", "#x", "~", "null", "{x}", "[1]", "*a", "!t", "%p", "@q", "`b", "yes",
                             "No", "0x1F", "12:30", "2024-01-01", ".inf", "\u2028", "\x85", "\x07bell", "\ufeff"]


@pytest.mark.parametrize("seed", range(100))
def test_yaml_reads_back_as_the_table(seed):
    import random
    rng = random.Random(seed)
    width = rng.randint(1, 3)
    rows = [["".join(rng.choice(YAML_PIECES) for _ in range(rng.randint(0, 2))) for _ in range(width)]
            for _ in range(rng.randint(2, 4))]
    [chunk] = TableChunker(table_format=YAML).chunk([table(rows)], is_table_need_index=False)
    expected = [dict(zip(rows[0], row)) for row in rows[1:]]
    assert yaml.safe_load(chunk["text"]) == expected, chunk["text"]


def test_integers_beyond_64_bits_show_their_digits_as_the_data_frame_does():
    rows = [["a", "b"], [2**80, "x"], [-(2**70), "y"]]
    assert TableChunker().chunk([table(rows)])[0]["text"] == pandas.DataFrame(rows).to_markdown()
