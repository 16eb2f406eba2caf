import datetime
import logging
import re
import shutil
import subprocess
import sys
import warnings
import zipfile

import pytest

import sorvane.loader.xlsx as xlsx_package
from sorvane.loader import BaseLoader, PipelineLoader
from sorvane.loader.exception import UnsupportedFileExtensionError
from sorvane.loader.xlsx import OpenpyxlLoader

METADATA_KEYS = ["source", "source_type", "loaded_datetime", "sheet_name", "raw_table", "page_number"]


@pytest.fixture
def xlsx(fixtures):
    return fixtures / "xlsx"


def tables(elements):
    return {element["metadata"]["sheet_name"]: element["metadata"]["raw_table"] for element in elements}


def pipe_cells(line):
    """The cells of one markdown table line, with escaped pipes restored."""
    cells = re.split(r"(?<!\\)\|", line)[1:-1]
    return [cell.strip().replace("\\|", "|") for cell in cells]


def test_package_exports_the_loader():
    assert xlsx_package.__all__ == ["OpenpyxlLoader"]
    assert OpenpyxlLoader.__module__ == "sorvane.loader.xlsx.openpyxl_loader"
    assert isinstance(OpenpyxlLoader(), BaseLoader)


def test_one_table_element_per_sheet_in_workbook_order(xlsx, caplog):
    caplog.set_level(logging.DEBUG)
    elements = OpenpyxlLoader().load(str(xlsx / "workbook.xlsx"))
    assert [element["metadata"]["sheet_name"] for element in elements] == ["Values", "Offset", "Empty"]
    assert [element["metadata"]["page_number"] for element in elements] == [1, 2, 3]
    for element in elements:
        assert list(element) == ["text", "structure", "metadata"]
        assert element["structure"] == "table"
        assert list(element["metadata"]) == METADATA_KEYS
    stamps = {(e["metadata"]["source"], e["metadata"]["source_type"], e["metadata"]["loaded_datetime"]) for e in elements}
    assert len(stamps) == 1
    source, source_type, loaded = stamps.pop()
    assert (source, source_type) == ("workbook.xlsx", "xlsx")
    assert re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d", loaded)
    assert caplog.records == []


def test_cell_texts_follow_the_stored_values(xlsx):
    values = tables(OpenpyxlLoader().load(str(xlsx / "workbook.xlsx")))["Values"]
    # The merged area A1:B2 repeats its top-left value; C1 and C2 beside it keep their own.
    assert [row[:3] for row in values[:2]] == [["x", "x", "beside the merge"], ["x", "x", "7"]]
    zero, false, date, three, long_text, true, negative, small = values[2]
    assert (zero, false, date, true, negative, small) == ("0", "False", "2024-01-31 00:00:00", "True", "-12", "1.5e-07")
    assert three == "3"  # the writer stores 3.0 as the integer text 3
    assert long_text.startswith("A long text cell | with a pipe") and long_text.endswith("inside, ")
    assert values[3] == ["", "", "10:30:00", "2024-01-31 10:30:15.500000", "1 day, 2:00:00", "0.1",
                         "1.234567890123457e+19", "ünïcödé ✓"]


def test_grid_starts_at_a1_and_empty_sheets_have_no_rows(xlsx):
    elements = OpenpyxlLoader().load(str(xlsx / "workbook.xlsx"))
    by_name = {element["metadata"]["sheet_name"]: element for element in elements}
    assert by_name["Offset"]["metadata"]["raw_table"] == [
        ["", "", "", "", ""], ["", "", "", "", ""], ["", "", "c3", "", ""], ["", "", "", "", ""], ["", "", "", "", "5"]]
    assert by_name["Empty"]["metadata"]["raw_table"] == []
    assert isinstance(by_name["Empty"]["text"], str)


def test_text_is_the_markdown_of_the_raw_table(xlsx):
    for element in OpenpyxlLoader().load(str(xlsx / "workbook.xlsx"))[:2]:
        grid = element["metadata"]["raw_table"]
        lines = element["text"].split("\n")
        assert pipe_cells(lines[0]) == [""] + [str(i) for i in range(len(grid[0]))]
        assert set(lines[1]) <= set("|-: ")
        assert len(lines) == 2 + len(grid)
        for position, (line, row) in enumerate(zip(lines[2:], grid)):
            assert pipe_cells(line) == [str(position)] + [cell.strip() for cell in row]


def test_formula_cells_give_their_cached_result(xlsx):
    # Results cached by a spreadsheet application.
    assert tables(OpenpyxlLoader().load(str(xlsx / "formulas.xlsx")))["Formulas"] == [
        ["2", "6", "a|b", "#DIV/0!", "True", "0.5", "2024-01-31 00:00:00"]]
    # A formula that was never calculated has no stored result.
    assert tables(OpenpyxlLoader().load(str(xlsx / "uncached_formula.xlsx")))["Sheet"] == [["1", ""]]


def test_1904_date_system(xlsx):
    assert tables(OpenpyxlLoader().load(str(xlsx / "dates_1904.xlsx")))["Dates"] == [
        ["2024-01-31 00:00:00", "1904-01-02 00:00:00", "06:00:00", "1 day, 6:15:00"]]


def openpyxl_grid(sheet):
    """The reference reading: data-only values, covered cells of a merged area take the
    top-left cell's value, None becomes ""."""
    from openpyxl.cell.cell import Cell

    grid = []
    for row in sheet.iter_rows():
        texts = []
        for cell in row:
            if not isinstance(cell, Cell):
                area = next(r for r in sheet.merged_cells.ranges if cell.coordinate in r)
                cell = sheet[area.start_cell.coordinate]
            texts.append("" if cell.value is None else str(cell.value))
        grid.append(texts)
    return grid


def test_raw_tables_match_the_reference_reader(xlsx):
    import openpyxl  # the reference reader, a test dependency only
    paths = sorted(xlsx.glob("*.xlsx"))
    assert len(paths) >= 4
    for path in paths:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            workbook = openpyxl.load_workbook(path, data_only=True)
        expected = [(name, openpyxl_grid(workbook[name])) for name in workbook.sheetnames]
        ours = [(e["metadata"]["sheet_name"], e["metadata"]["raw_table"]) for e in OpenpyxlLoader().load(str(path))]
        assert ours == expected, path.name


@pytest.mark.parametrize("name", ["data.xls", "data.xlsm", "data.csv", "data"])
def test_other_extensions_are_refused_before_opening(tmp_path, name):
    with pytest.raises(UnsupportedFileExtensionError) as raised:
        OpenpyxlLoader().load(str(tmp_path / name))  # the file does not even exist
    assert "'Openpyxl Loader'" in raised.value.message


def test_extension_check_ignores_case_and_reads_the_source_argument(xlsx, tmp_path):
    upper = tmp_path / "DATA.XLSX"
    shutil.copyfile(xlsx / "uncached_formula.xlsx", upper)
    assert tables(OpenpyxlLoader().load(str(upper)))["Sheet"] == [["1", ""]]
    assert tables(OpenpyxlLoader().load(source=str(upper)))["Sheet"] == [["1", ""]]
    with pytest.raises(KeyError):
        OpenpyxlLoader().load()


def test_unreadable_files(tmp_path):
    with pytest.raises(FileNotFoundError):
        OpenpyxlLoader().load(str(tmp_path / "missing.xlsx"))
    corrupt = tmp_path / "corrupt.xlsx"
    corrupt.write_bytes(b"this is not a workbook")
    with pytest.raises(ValueError, match="not a zip archive"):
        OpenpyxlLoader().load(str(corrupt))
    no_workbook = tmp_path / "no_workbook.xlsx"
    with zipfile.ZipFile(no_workbook, "w") as package:
        package.writestr("hello.txt", "hi")
    with pytest.raises(ValueError, match="no workbook part"):
        OpenpyxlLoader().load(str(no_workbook))


def test_stray_far_cell_is_refused_instead_of_exhausting_memory(xlsx, tmp_path):
    path = tmp_path / "stray.xlsx"
    with zipfile.ZipFile(xlsx / "uncached_formula.xlsx") as source, zipfile.ZipFile(path, "w") as target:
        for item in source.infolist():
            data = source.read(item.filename)
            if item.filename == "xl/worksheets/sheet1.xml":
                data = data.replace(b"</sheetData>", b'<row r="1048576"><c r="XFD1048576"><v>1</v></c></row></sheetData>')
            target.writestr(item, data)
    with pytest.raises(ValueError, match="more than the limit"):
        OpenpyxlLoader().load(str(path))


def test_original_source_replaces_the_source(xlsx):
    path = str(xlsx / "workbook.xlsx")
    url = "https://example.org/book.xlsx"
    assert {e["metadata"]["source"] for e in OpenpyxlLoader().load(path, original_source=url)} == {url}
    assert {e["metadata"]["source"] for e in OpenpyxlLoader().load(path, original_source="")} == {"workbook.xlsx"}


def test_loaded_elements_are_ignored(xlsx):
    earlier = [{"text": "earlier", "structure": "paragraph",
                "metadata": {"source": "x", "source_type": "txt", "loaded_datetime": "2024-01-01 00:00:00"}}]
    path = str(xlsx / "uncached_formula.xlsx")
    for elements in (OpenpyxlLoader().load(path, earlier), OpenpyxlLoader().load(path, loaded_elements=earlier, ttl=5)):
        assert [e["metadata"]["sheet_name"] for e in elements] == ["Sheet"]
    pipeline = PipelineLoader()
    pipeline.add_loader(OpenpyxlLoader())
    assert tables(pipeline.load(path))["Sheet"] == [["1", ""]]


LIMIT = 256 << 20  # bytes of table text any one table may take


def test_sparse_sheet_is_refused_before_its_grid_is_built(xlsx):
    # Two cells, A1 and XFD3000: a dense grid of their extent would hold 49 million cells.
    path = str(xlsx / "limits" / "sparse_far_cell.xlsx")
    with pytest.raises(ValueError) as caught:
        OpenpyxlLoader().load(path)
    assert str(caught.value) == (
        f"Sheet 'Sparse' of '{path}' spans 49152000 cells (A1:XFD3000) but holds only 2; a sheet may span at most "
        "32 times the cells it holds, or 1000000 cells, whichever is more: the limit here is 1000000 cells")


def test_styled_empty_rows_at_the_sheet_end_are_not_content(xlsx):
    # 22 values in A1:D6, and empty cells carrying a fill and a number format in A:AV of the
    # sheet's last three rows: the span the sheet declares holds 50 million grid cells.
    import openpyxl  # the reference reader, a test dependency only
    path = xlsx / "limits" / "styled_empty_tail.xlsx"
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        book = openpyxl.load_workbook(path, read_only=True, data_only=True)
    try:
        sheet = book["Sheet1"]
        assert (sheet.max_row, sheet.max_column) == (1048576, 48)
        expected = {(r, c): str(value) for r, row in enumerate(sheet.iter_rows(values_only=True))
                    for c, value in enumerate(row) if value is not None}
    finally:
        book.close()
    assert len(expected) == 22

    [element] = OpenpyxlLoader().load(str(path))
    grid = element["metadata"]["raw_table"]
    assert {(r, c): text for r, row in enumerate(grid) for c, text in enumerate(row) if text != ""} == expected
    assert [len(row) for row in grid] == [4] * 6
    assert len(element["text"].split("\n")) == 2 + 6


WIDE = 32767  # the longest text a cell may hold


def wide_cell_workbook(path, merged):
    """Column A of 10,000 rows under a cell of the longest text, merged down the column or not:
    either way the table text repeats that cell's width 10,000 times, 328 MB."""
    from openpyxl import Workbook  # a test dependency only
    book = Workbook()
    sheet = book.active
    sheet["A1"] = "w" * WIDE
    if merged:
        sheet.merge_cells("A1:A10000")
    else:
        for row in range(2, 10001):
            sheet.cell(row=row, column=1, value="x")
    book.save(path)
    return str(path)


def test_table_text_beyond_the_limit_is_refused_by_its_size(tmp_path):
    path = wide_cell_workbook(tmp_path / "wide.xlsx", merged=False)
    with pytest.raises(ValueError) as caught:
        OpenpyxlLoader().load(path)
    message = str(caught.value)
    size = int(message.split(" would take ")[1].split(" ")[0])
    assert size > 10000 * WIDE
    assert message == f"The table of '{path}' would take {size} bytes as text, more than the limit of {LIMIT} bytes"


def test_merged_copies_beyond_the_limit_are_refused_before_copying(tmp_path):
    path = wide_cell_workbook(tmp_path / "merged.xlsx", merged=True)
    with pytest.raises(ValueError, match=re.escape(f"Sheet 'Sheet' of '{path}' would hold at least ")) as caught:
        OpenpyxlLoader().load(path)
    assert str(caught.value).endswith(f"bytes of cell text with its merged cells repeated, more than the limit of {LIMIT} bytes")


BOUNDED_LOAD = """
import resource, sys
from sorvane.loader.xlsx import OpenpyxlLoader
with open("/proc/self/status") as status:
    in_use = next(int(line.split()[1]) << 10 for line in status if line.startswith("VmSize:"))
resource.setrlimit(resource.RLIMIT_AS, (in_use + (1 << 30), resource.getrlimit(resource.RLIMIT_AS)[1]))
try:
    OpenpyxlLoader().load(sys.argv[1])
except ValueError as error:
    print(error)
"""


def test_shared_string_repeated_past_the_limit_is_refused_before_it_is_copied(xlsx):
    # 4,000 cells show one shared string of 1 MiB: 4,000 MiB of grid text from an 11 KB file. The
    # load runs with 1 GiB of address space to spare, so a copy per cell would end in MemoryError.
    path = str(xlsx / "limits" / "repeated_shared_string.xlsx")
    done = subprocess.run([sys.executable, "-c", BOUNDED_LOAD, path], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert done.stdout == (f"Sheet 'S' of '{path}' would hold {4000 << 20} bytes of cell text, "
                           f"more than the limit of {LIMIT} bytes\n")


# Stand-ins shaped like the spreadsheet library's objects, with only the attributes the sheet
# helpers read: a cell's value, coordinate and parent, a covered cell's class MergedCell, a
# sheet's title, iter_rows(), merged_cells.ranges and indexing by coordinate, and an area's
# containment test and start_cell.
class StandInCell:
    def __init__(self, sheet, coordinate, value):
        self.parent, self.coordinate, self.value = sheet, coordinate, value


class MergedCell:
    def __init__(self, sheet, coordinate):
        self.parent, self.coordinate = sheet, coordinate

    value = None


class StandInArea:
    def __init__(self, sheet, start, cells):
        self.start_cell = sheet[start]
        self.cells = cells

    def __contains__(self, coordinate):
        return coordinate in self.cells


class StandInSheet:
    """A sheet from rows of values; `merged` maps an area's top-left coordinate to the others."""

    def __init__(self, title, rows, merged=None):
        self.title = title
        self.merged_cells = type("MergedCells", (), {})()
        covered = {c for cells in (merged or {}).values() for c in cells}
        self.cells = {}
        self.rows = []
        for r, values in enumerate(rows, start=1):
            row = []
            for c, value in enumerate(values):
                coordinate = "ABCDEFGH"[c] + str(r)
                cell = MergedCell(self, coordinate) if coordinate in covered else StandInCell(self, coordinate, value)
                self.cells[coordinate] = cell
                row.append(cell)
            self.rows.append(tuple(row))
        self.merged_cells.ranges = [StandInArea(self, start, {start, *cells}) for start, cells in (merged or {}).items()]

    def __getitem__(self, coordinate):
        return self.cells[coordinate]

    def iter_rows(self):
        return iter(self.rows)


def base_metadata():
    from sorvane.model import ElementMetadata
    return ElementMetadata(source="book.xlsx", source_type="xlsx", loaded_datetime="2024-01-01 00:00:00")


@pytest.mark.parametrize("rows, merged, expected", [
    # A merged area repeats its top-left value; the cells beside it keep their own.
    ([["x", None, "beside"], [None, None, 7]], {"A1": ["B1", "A2", "B2"]}, [["x", "x", "beside"], ["x", "x", "7"]]),
    # Empty cells are empty texts; zero, False and an empty string keep their own forms.
    ([[None, 0, False, ""]], None, [["", "0", "False", ""]]),
    # Numbers and dates in their default text forms.
    ([[3, 3.0, 1.5e-07, -12, datetime.datetime(2024, 1, 31), datetime.time(10, 30), datetime.timedelta(days=1, hours=2)]],
     None, [["3", "3.0", "1.5e-07", "-12", "2024-01-31 00:00:00", "10:30:00", "1 day, 2:00:00"]]),
    # A formula cell read in data-only mode gives its stored result; one never calculated gives None.
    ([[1, 2, "#DIV/0!", None]], None, [["1", "2", "#DIV/0!", ""]]),
    # A merged area whose top-left cell is empty leaves all of its cells empty.
    ([[None, None], ["y", None]], {"A1": ["B1"]}, [["", ""], ["y", ""]]),
    ([], None, []),
])
def test_sheet_helpers_take_objects_shaped_like_the_spreadsheet_library(rows, merged, expected):
    loader = OpenpyxlLoader()
    sheet = StandInSheet("Data", rows, merged)
    element = loader._extract_table_element(sheet, base_metadata())
    assert element.structure == "table"
    assert element.metadata.sheet_name == "Data"
    assert element.metadata.raw_table == expected
    assert element.metadata.source == "book.xlsx"
    assert getattr(element.metadata, "page_number", None) is None
    for row in sheet.rows:
        for cell in row:
            if isinstance(cell, MergedCell):
                top_left = loader._get_parent_of_merged_cell(cell)
                assert top_left in merged and cell.coordinate in merged[top_left]
                assert loader._get_cell_value(cell) == sheet[top_left].value
            else:
                assert loader._get_cell_value(cell) is cell.value


def test_sheet_helpers_follow_the_first_area_and_read_none_outside_every_area():
    sheet = StandInSheet("S", [["a", None, "b"]], {"A1": ["B1"], "C1": ["B1"]})
    loader = OpenpyxlLoader()
    assert loader._get_parent_of_merged_cell(sheet["B1"]) == "A1"
    orphan = MergedCell(sheet, "H9")
    assert loader._get_parent_of_merged_cell(orphan) is None
    assert loader._get_cell_value(orphan) is None


@pytest.mark.parametrize("call, message", [
    (lambda l: l._get_cell_value(object()), "'value'"),
    (lambda l: l._get_parent_of_merged_cell(StandInCell(None, "A1", 1)), "'merged_cells'"),
    (lambda l: l._get_parent_of_merged_cell(type("C", (), {"coordinate": "A1"})()), "'parent'"),
    (lambda l: l._get_cell_value(MergedCell(type("S", (), {"merged_cells": None})(), "A1")), "'ranges'"),
    (lambda l: l._extract_table_element(object(), base_metadata()), "'title'"),
    (lambda l: l._extract_table_element(type("S", (), {"title": "T"})(), base_metadata()), "'iter_rows'"),
    (lambda l: l._extract_table_element(type("S", (), {"title": 5, "iter_rows": lambda s: []})(), base_metadata()),
     "title must be str"),
])
def test_sheet_helpers_name_what_a_wrong_object_lacks(call, message):
    with pytest.raises(TypeError, match=message):
        call(OpenpyxlLoader())


def test_sheet_helpers_on_the_spreadsheet_library_give_the_loader_elements(xlsx):
    openpyxl = pytest.importorskip("openpyxl")
    loader = OpenpyxlLoader()
    for path in sorted(xlsx.glob("*.xlsx")):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            workbook = openpyxl.load_workbook(path, data_only=True)
        ours = loader.load(str(path))
        assert len(ours) == len(workbook.sheetnames)
        for name, loaded in zip(workbook.sheetnames, ours):
            element = loader._extract_table_element(workbook[name], base_metadata())
            assert element.text == loaded["text"], (path.name, name)
            assert element.metadata.raw_table == loaded["metadata"]["raw_table"], (path.name, name)
            assert element.metadata.sheet_name == name


# ---- steps a subclass replaces ----

STEPS = ["_extract_table_element", "_get_cell_value", "_get_parent_of_merged_cell"]


def deferring(step, calls):
    """A subclass whose `step` records what it was handed and defers to super()."""
    def replacement(self, *args):
        calls.append(args)
        return getattr(super(subclass, self), step)(*args)
    subclass = type("Deferring", (OpenpyxlLoader,), {step: replacement})
    return subclass


@pytest.mark.parametrize("step", STEPS)
@pytest.mark.parametrize("name", ["workbook.xlsx", "sales.xlsx", "formulas.xlsx"])
def test_a_replaced_step_is_called_by_load_and_super_gives_the_same_elements(xlsx, step, name):
    path = str(xlsx / name)
    expected = [dict(e, metadata={k: v for k, v in e["metadata"].items() if k != "loaded_datetime"})
                for e in OpenpyxlLoader().load(path)]
    calls = []
    loaded = deferring(step, calls)().load(path)
    assert [dict(e, metadata={k: v for k, v in e["metadata"].items() if k != "loaded_datetime"})
            for e in loaded] == expected
    if step != "_get_parent_of_merged_cell" or name == "workbook.xlsx":  # only that workbook has a merged area
        assert calls


def test_a_replaced_step_is_handed_the_sheet_and_its_cells(xlsx):
    seen = {}

    class Recording(OpenpyxlLoader):
        def _extract_table_element(self, sheet, element_metadata):
            seen.setdefault("sheets", []).append((sheet.title, type(sheet).__name__))
            if sheet.title == "Values":
                seen["ranges"] = [(area.coord, area.start_cell.coordinate, "B2" in area, "C1" in area)
                                  for area in sheet.merged_cells.ranges]
                seen["rows"] = [[(type(cell).__name__, cell.coordinate, cell.value) for cell in row[:3]]
                                for row in list(sheet.iter_rows())[:2]]
                seen["parent"] = sheet["B2"].parent.title
            return super()._extract_table_element(sheet, element_metadata)

        def _get_parent_of_merged_cell(self, cell):
            answer = super()._get_parent_of_merged_cell(cell)
            seen.setdefault("covered", []).append((cell.coordinate, answer))
            return answer

    Recording().load(str(xlsx / "workbook.xlsx"))
    assert seen["sheets"] == [("Values", "Worksheet"), ("Offset", "Worksheet"), ("Empty", "Worksheet")]
    assert seen["ranges"] == [("A1:B2", "A1", True, False)]
    assert seen["rows"] == [[("Cell", "A1", "x"), ("MergedCell", "B1", None), ("Cell", "C1", "beside the merge")],
                            [("MergedCell", "A2", None), ("MergedCell", "B2", None), ("Cell", "C2", "7")]]
    assert seen["parent"] == "Values"
    assert seen["covered"] == [("B1", "A1"), ("A2", "A1"), ("B2", "A1")]


def test_the_answers_of_replaced_steps_make_the_table(xlsx):
    class Doubling(OpenpyxlLoader):
        def _get_cell_value(self, cell):
            value = super()._get_cell_value(cell)
            return None if value is None else datetime.date(2024, 1, 2) if value == "x" else value * 2

        def _get_parent_of_merged_cell(self, cell):
            return "C2"  # every covered cell reads the cell beside the area

    values = tables(Doubling().load(str(xlsx / "workbook.xlsx")))["Values"]
    assert [row[:3] for row in values[:2]] == [
        ["2024-01-02", "77", "beside the mergebeside the merge"], ["77", "77", "77"]]


def test_super_of_a_step_reaches_the_other_replaced_steps(xlsx):
    class Shouting(OpenpyxlLoader):
        def _get_cell_value(self, cell):
            value = super()._get_cell_value(cell)
            return value.upper() if isinstance(value, str) else value

        def _extract_table_element(self, sheet, element_metadata):
            return super()._extract_table_element(sheet, element_metadata)

    values = tables(Shouting().load(str(xlsx / "workbook.xlsx")))["Values"]
    assert [row[:3] for row in values[:2]] == [["X", "X", "BESIDE THE MERGE"], ["X", "X", "7"]]


@pytest.mark.parametrize("step, answer, error, words", [
    ("_extract_table_element", lambda *args: "not an element", TypeError,
     "_extract_table_element returned str, expected Element"),
    ("_get_parent_of_merged_cell", lambda *args: 5, TypeError, "_get_parent_of_merged_cell returned int"),
    ("_get_parent_of_merged_cell", lambda *args: "not a cell", ValueError,
     "_get_parent_of_merged_cell gave 'not a cell' for the cell B1, which is no cell coordinate"),
    ("_get_parent_of_merged_cell", lambda *args: "A0", ValueError, "gave 'A0'"),
    ("_get_parent_of_merged_cell", lambda *args: "XFE1", ValueError, "gave 'XFE1'"),
])
def test_a_wrong_answer_of_a_replaced_step_is_refused_naming_it(xlsx, step, answer, error, words):
    lying = type("Lying", (OpenpyxlLoader,), {step: lambda self, *args: answer(*args)})
    with pytest.raises(error, match=re.escape(words)):
        lying().load(str(xlsx / "workbook.xlsx"))


def test_a_covered_cell_pointed_beyond_the_sheet_reads_empty(xlsx):
    far = type("Far", (OpenpyxlLoader,), {"_get_parent_of_merged_cell": lambda self, cell: "XFD1048576"})
    values = tables(far().load(str(xlsx / "workbook.xlsx")))["Values"]
    assert [row[:2] for row in values[:2]] == [["x", ""], ["", ""]]


def one_sheet_workbook(path, sheet_xml):
    """A workbook of one sheet "S" written from the sheet's own XML, for layouts a spreadsheet
    application would not save (overlapping merged areas, a value under a covered cell)."""
    main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
    relationships = "http://schemas.openxmlformats.org/package/2006/relationships"
    office = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    with zipfile.ZipFile(path, "w") as package:
        package.writestr("[Content_Types].xml", (
            '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            '<Default Extension="xml" ContentType="application/xml"/></Types>'))
        package.writestr("_rels/.rels", f'<Relationships xmlns="{relationships}"><Relationship Id="rId1" '
                                        f'Type="{office}/officeDocument" Target="xl/workbook.xml"/></Relationships>')
        package.writestr("xl/workbook.xml", f'<workbook xmlns="{main}" xmlns:r="{office}"><sheets>'
                                            '<sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>')
        package.writestr("xl/_rels/workbook.xml.rels", f'<Relationships xmlns="{relationships}"><Relationship '
                                                       f'Id="rId1" Type="{office}/worksheet" '
                                                       'Target="worksheets/sheet1.xml"/></Relationships>')
        package.writestr("xl/worksheets/sheet1.xml", f'<worksheet xmlns="{main}">{sheet_xml}</worksheet>')
    return str(path)


def inline_cells(**cells):
    by_row = {}
    for reference, text in cells.items():
        by_row.setdefault(int(reference[1:]), []).append(
            f'<c r="{reference}" t="inlineStr"><is><t>{text}</t></is></c>')
    return "<sheetData>" + "".join(f'<row r="{r}">{"".join(c)}</row>' for r, c in sorted(by_row.items())) + \
        "</sheetData>"


@pytest.mark.parametrize("cells, areas", [
    # Overlapping areas: where they overlap the first listed wins, and a top-left cell covered by
    # an earlier area still lends its stored value to its own area's other cells.
    (inline_cells(A1="x", B1="nine", C1="c"), ["A1:B1", "B1:C1"]),
    (inline_cells(A1="x", B1="nine", C1="c"), ["B1:C1", "A1:B1"]),
    # A value stored under a covered cell is not shown; an area with an empty top-left cell is empty.
    (inline_cells(A1="x", B2="stale", C3="c"), ["A1:B2", "C1:C2"]),
    # An area reaching past every value widens the grid.
    (inline_cells(A1="x"), ["B2:D4"]),
], ids=["overlap", "overlap-reversed", "stale-and-empty", "wide"])
def test_a_deferring_step_gives_the_fused_load_on_unusual_merged_areas(tmp_path, cells, areas):
    merges = "".join(f'<mergeCell ref="{area}"/>' for area in areas)
    path = one_sheet_workbook(tmp_path / "book.xlsx", f"{cells}<mergeCells>{merges}</mergeCells>")
    expected = tables(OpenpyxlLoader().load(path))
    for step in STEPS:
        calls = []
        assert tables(deferring(step, calls)().load(path)) == expected, step
        assert calls, step
