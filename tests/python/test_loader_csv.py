import logging
import os

import pytest

import sorvane.loader.csv as csv_package
from sorvane.loader import BaseLoader, PipelineLoader
from sorvane.loader.csv import PandasLoader
from sorvane.loader.csv.pandas_loader import CSV_VARIANTS
from sorvane.loader.exception import UnsupportedFileExtensionError

DEBUG, WARNING, ERROR = logging.DEBUG, logging.WARNING, logging.ERROR
COMMA_FALLBACK = "Could not detect separator automatically: {}. Using default comma separator."


@pytest.fixture
def csv_dir(fixtures):
    return fixtures / "csv"


@pytest.fixture
def log(caplog):
    caplog.set_level(logging.DEBUG, logger="PandasLoader")

    def lines():
        return [(r.levelno, r.getMessage()) for r in caplog.records if r.name == "PandasLoader"]

    return lines


def load_one(path, **options):
    elements = PandasLoader().load(str(path), **options)
    assert len(elements) == 1
    return elements[0]


def raw_table(path, **options):
    return load_one(path, **options)["metadata"]["raw_table"]


def test_exports():
    assert csv_package.__all__ == ["PandasLoader"]
    assert CSV_VARIANTS == ["csv", "tsv", "psv", "ssv"]
    assert issubclass(PandasLoader, BaseLoader)
    assert PandasLoader.__module__ == "sorvane.loader.csv.pandas_loader"


@pytest.mark.parametrize("name, separator, line", [
    ("semicolon.csv", ";", (DEBUG, "separator: ;")),
    ("pipes.csv", "|", (DEBUG, "separator: |")),
    ("DATA.TSV", "\t", (DEBUG, "Detected TSV file extension, using tab separator.")),
    ("spaces.ssv", " ", (DEBUG, "Detected SSV file extension, using space separator.")),
    # The extension alone decides: the file is not even opened.
    ("does_not_exist.psv", "|", (DEBUG, "Detected PSV file extension, using pipe separator.")),
    ("single_column.csv", ",", (WARNING, COMMA_FALLBACK.format("Could not determine delimiter"))),
    ("bad_utf8.csv", ",", (WARNING, COMMA_FALLBACK.format(
        "'utf-8' codec can't decode byte 0xff in position 4: invalid start byte"))),
])
def test_detect_separator(csv_dir, log, name, separator, line):
    assert PandasLoader()._detect_separator(str(csv_dir / name)) == separator
    assert log() == [line]


def test_detect_separator_of_a_missing_file_falls_back_to_comma(tmp_path, log):
    path = str(tmp_path / "missing.csv")
    assert PandasLoader()._detect_separator(path, encoding="utf-8") == ","
    assert log() == [(WARNING, COMMA_FALLBACK.format(f"[Errno 2] No such file or directory: '{path}'"))]


def test_cells_stay_text_without_a_header(csv_dir):
    element = load_one(csv_dir / "semicolon.csv")
    assert element["structure"] == "table"
    metadata = element["metadata"]
    assert list(metadata) == ["source", "source_type", "loaded_datetime", "raw_table"]
    assert (metadata["source"], metadata["source_type"]) == ("semicolon.csv", "csv")
    assert metadata["raw_table"] == [["name", "code", "note"], ["Anna", "007", "NA"], ["Bert", "010", ""]]
    assert element["text"].splitlines()[0] == "|    | 0    | 1    | 2    |"
    assert "|  1 | Anna | 007  | NA   |" in element["text"]


def test_header_row_puts_the_labels_first(csv_dir):
    element = load_one(csv_dir / "semicolon.csv", header=0)
    assert element["metadata"]["raw_table"] == [["name", "code", "note"], ["Anna", "007", "NA"], ["Bert", "010", ""]]
    lines = element["text"].splitlines()
    # 007 and 010 read as integers for alignment only: right-aligned, text unchanged.
    assert lines[0] == "|    | name   |   code | note   |"
    assert lines[2] == "|  0 | Anna   |    007 | NA     |"
    assert len(lines) == 4
    assert raw_table(csv_dir / "semicolon.csv", header=1) == [["Anna", "007", "NA"], ["Bert", "010", ""]]


def test_extension_decides_the_separator(csv_dir, log):
    assert raw_table(csv_dir / "DATA.TSV") == [["x,y,z"], ["1,2,3"]]
    assert raw_table(csv_dir / "spaces.ssv") == [["a", "b", "c"], ["1", "", "3"]]


def test_given_separator_skips_detection(csv_dir, log):
    assert raw_table(csv_dir / "DATA.TSV", sep=",") == [["x", "y", "z"], ["1", "2", "3"]]
    assert log() == []


@pytest.mark.parametrize("name, extension", [("notes.txt", "txt"), ("data.JSON", "JSON"), ("archive.csv.gz", "gz")])
def test_wrong_extension_is_refused_before_anything_is_read(tmp_path, log, name, extension):
    path = tmp_path / name  # does not exist: nothing is opened
    with pytest.raises(UnsupportedFileExtensionError) as caught:
        PandasLoader().load(str(path))
    assert caught.value.message == f"File extension '{extension}' is not supported for 'Pandas Loader'"
    assert log() == []


def test_wrong_extension_message_exactly(tmp_path):
    with pytest.raises(UnsupportedFileExtensionError) as caught:
        PandasLoader().load(source=str(tmp_path / "notes.txt"))
    assert str(caught.value) == "File extension 'txt' is not supported for 'Pandas Loader'"


def test_source_is_required(csv_dir):
    with pytest.raises(KeyError) as caught:
        PandasLoader().load()
    assert caught.value.args == ("source",)
    assert PandasLoader().load(source=str(csv_dir / "pipes.csv"))[0]["metadata"]["raw_table"] == [["a", "b"], ["1", "2"]]


@pytest.mark.parametrize("name, table", [
    ("crlf.csv", [["a", "b"], ["1", "2"]]),
    ("bom.csv", [["id", "name"], ["1", "Zo\u00eb"]]),
])
def test_line_ends_and_byte_order_mark(csv_dir, name, table):
    assert raw_table(csv_dir / name) == table


def test_encoding_option(csv_dir):
    assert raw_table(csv_dir / "latin1.csv", encoding="latin-1") == [["name", "city"], ["Jos\u00e9", "M\u00e1laga"]]
    with pytest.raises(UnicodeDecodeError):
        raw_table(csv_dir / "latin1.csv", sep=",")


def test_bad_utf8_is_logged_and_raised(csv_dir, log):
    with pytest.raises(UnicodeDecodeError) as caught:
        PandasLoader().load(str(csv_dir / "bad_utf8.csv"), sep=",")
    assert (caught.value.start, caught.value.end, caught.value.reason) == (4, 5, "invalid start byte")
    assert log() == [(ERROR, "Error loading delimited text file: " + str(caught.value))]


def test_quoted_pipe_and_line_break(csv_dir):
    element = load_one(csv_dir / "quoted.csv", header=0)
    assert element["metadata"]["raw_table"] == [
        ["id", "text"], ["1", "pipe | inside"], ["2", "line\nbreak"], ["3", 'say "hi"']]
    assert element["text"] == (
        "|    |   id | text           |\n"
        "|---:|-----:|:---------------|\n"
        "|  0 |    1 | pipe \\| inside |\n"
        "|  1 |    2 | line<br>break  |\n"
        '|  2 |    3 | say "hi"       |')


def test_longer_row_names_its_file_and_line(csv_dir, log):
    path = str(csv_dir / "longer_row.csv")
    message = f"Cannot read the CSV file {path!r}: line 3 has 3 fields where the first row (line 1) has 2"
    with pytest.raises(ValueError) as caught:
        PandasLoader().load(path)
    assert type(caught.value) is ValueError
    assert str(caught.value) == message
    # The uneven lines leave the sniffer undecided as well.
    assert log() == [(WARNING, COMMA_FALLBACK.format("Could not determine delimiter")),
                     (ERROR, "Error loading delimited text file: " + message)]


@pytest.mark.parametrize("name, content, options, where", [
    # One field on the first line, seven on the next.
    ("one_then_seven.csv", b"id\n1,2,3,4,5,6,7\n", {"sep": ","}, "line 2 has 7 fields where the first row (line 1) has 1"),
    ("one_then_seven_header.csv", b"id\n1,2,3,4,5,6,7\n", {"sep": ",", "header": 0},
     "line 2 has 7 fields where the header (line 1) has 1"),
    # Shorter rows are padded; the first longer one is refused, wherever it comes.
    ("short_then_long.csv", b"a,b,c\n1\n1,2\n1,2,3,4\n", {"sep": ","},
     "line 4 has 4 fields where the first row (line 1) has 3"),
    # Lines count blank ones, line breaks inside quotes and CRLF ends as the file holds them.
    ("counted.csv", b"\r\na,b\r\n\"x\r\ny\",2\r\n\r\n1,2,3\r\n", {"sep": ","},
     "line 6 has 3 fields where the first row (line 2) has 2"),
    ("bom.csv", b"\xef\xbb\xbfa;b\n1;2;3\n", {"sep": ";"}, "line 2 has 3 fields where the first row (line 1) has 2"),
    # The header may sit below rows that are dropped.
    ("low_header.csv", b"title\nx,y\n1,2,3\n", {"sep": ",", "header": 1},
     "line 3 has 3 fields where the header (line 2) has 2"),
    ("wide.tsv", b"a\tb\n1\t2\n3\t4\t5\t6\n", {}, "line 3 has 4 fields where the first row (line 1) has 2"),
    # An empty last field still counts.
    ("trailing_separator.psv", b"a|b\n1|2|\n", {}, "line 2 has 3 fields where the first row (line 1) has 2"),
])
def test_ragged_rows_are_refused_naming_the_file_and_lines(tmp_path, log, name, content, options, where):
    path = tmp_path / name
    path.write_bytes(content)
    with pytest.raises(ValueError) as caught:
        PandasLoader().load(str(path), **options)
    assert type(caught.value) is ValueError
    assert str(caught.value) == f"Cannot read the CSV file {str(path)!r}: {where}"
    assert log()[-1] == (ERROR, "Error loading delimited text file: " + str(caught.value))


def test_missing_file_logs_warning_then_error(tmp_path, log):
    path = str(tmp_path / "missing.csv")
    with pytest.raises(FileNotFoundError) as caught:
        PandasLoader().load(path)
    assert caught.value.filename == path
    reason = f"[Errno 2] No such file or directory: '{path}'"
    assert log() == [(WARNING, COMMA_FALLBACK.format(reason)), (ERROR, "Error loading delimited text file: " + reason)]


def test_header_only_and_empty_files(csv_dir):
    element = load_one(csv_dir / "header_only.csv", header=0)
    assert element["metadata"]["raw_table"] == [["first", "second"]]
    assert element["text"] == "| first   | second   |\n|---------|----------|"
    with pytest.raises(ValueError, match="^No columns to parse from file$"):
        PandasLoader().load(str(csv_dir / "empty.csv"))


@pytest.mark.parametrize("options, error", [
    ({"header": True}, TypeError),
    ({"header": 1.5}, ValueError),
    ({"header": -1}, ValueError),
    ({"header": 9}, ValueError),
    ({"sep": ""}, ValueError),
    ({"sep": "::"}, ValueError),
    ({"sep": 5}, TypeError),
])
def test_bad_options_are_logged_and_raised(csv_dir, log, options, error):
    with pytest.raises(error) as caught:
        PandasLoader().load(str(csv_dir / "pipes.csv"), **options)
    assert log()[-1] == (ERROR, "Error loading delimited text file: " + str(caught.value))


def test_original_source(csv_dir):
    path = csv_dir / "pipes.csv"
    assert load_one(path, original_source="https://host/pipes.csv")["metadata"]["source"] == "https://host/pipes.csv"
    for absent in ({}, {"original_source": None}, {"original_source": ""}):
        assert load_one(path, **absent)["metadata"]["source"] == "pipes.csv"


def test_loaded_elements_are_ignored_and_the_pipeline_passes_options(csv_dir):
    earlier = [{"text": "x", "structure": "paragraph", "metadata": {}}]
    assert len(PandasLoader().load(str(csv_dir / "pipes.csv"), earlier)) == 1
    pipeline = PipelineLoader()
    pipeline.add_loader(PandasLoader())
    elements = pipeline.load(str(csv_dir / "semicolon.csv"), header=0, ttl=5)
    assert [e["metadata"]["raw_table"][0] for e in elements] == [["name", "code", "note"]]


def test_relative_source_stores_the_file_name(csv_dir, monkeypatch):
    monkeypatch.chdir(csv_dir)
    assert load_one("crlf.csv")["metadata"]["source"] == "crlf.csv"
    assert os.path.basename(load_one(str(csv_dir / "crlf.csv"))["metadata"]["source"]) == "crlf.csv"


LIMIT = 256 << 20  # bytes of table text any one table may take


def wide_cell_csv(path, rows):
    """A CSV whose first data row holds a cell of 1 MiB: the markdown pads it into every row."""
    with open(path, "w", encoding="utf-8") as out:
        out.write("id,note\n")
        out.write("0," + "w" * (1 << 20) + "\n")
        for row in range(1, rows):
            out.write(f"{row},short\n")
    return path


def test_one_wide_cell_loads_while_the_table_stays_under_the_limit(tmp_path):
    element = load_one(wide_cell_csv(tmp_path / "wide.csv", 100), sep=",")
    assert element["metadata"]["raw_table"][1][1] == "w" * (1 << 20)
    assert element["text"].count("\n") == 102
    assert len(element["text"]) < 103 * ((1 << 20) + 20)


def test_table_text_beyond_the_limit_is_refused_by_its_size(tmp_path, log):
    # 2,000 rows padded to a column 1 MiB wide would take 2 GB of text.
    path = str(wide_cell_csv(tmp_path / "huge.csv", 2000))
    with pytest.raises(ValueError) as caught:
        PandasLoader().load(path, sep=",")
    message = str(caught.value)
    size = int(message.split(" would take ")[1].split(" ")[0])
    assert size > 2000 * (1 << 20)
    assert message == (f"The table of '{path}' would take {size} bytes as text, "
                       f"more than the limit of {LIMIT} bytes")
    assert log() == [(ERROR, "Error loading delimited text file: " + message)]
