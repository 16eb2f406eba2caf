import base64
import hashlib
import logging
import subprocess
import sys
import zipfile
from concurrent.futures import ThreadPoolExecutor

import pytest

import sorvane.loader.pptx as pptx_package
from sorvane.loader import BaseLoader, PipelineLoader
from sorvane.loader.exception import UnsupportedFileExtensionError
from sorvane.loader.pptx import PythonPPTXLoader
from sorvane.loader.pptx.python_pptx_loader import UNTITLED_CHART

from office_packages import P, write_pptx, write_zip_bomb


@pytest.fixture
def pptx(fixtures):
    return fixtures / "pptx"


def media_id(data):
    return "image_" + hashlib.sha256(base64.b64encode(data)).hexdigest()[:16]


def summary(elements):
    return [(e["structure"], e["text"], e["metadata"]["slide_number"]) for e in elements]


def test_package_exports_the_loader():
    assert pptx_package.__all__ == ["PythonPPTXLoader"]
    assert PythonPPTXLoader.__module__ == "sorvane.loader.pptx.python_pptx_loader"
    assert isinstance(PythonPPTXLoader(), BaseLoader)
    assert UNTITLED_CHART == "Untitled Chart"


def test_deck_slide_by_slide(pptx, caplog):
    caplog.set_level(logging.DEBUG)
    path = str(pptx / "deck.pptx")
    elements = PythonPPTXLoader().load(path)
    package = zipfile.ZipFile(path)
    red, blue = package.read("ppt/media/image1.png"), package.read("ppt/media/image2.png")
    red_ref, blue_ref = f"[{media_id(red)}]", f"[{media_id(blue)}]"
    table_text = elements[7]["text"]
    sales_text = elements[8]["text"]
    assert summary(elements) == [
        ("uncategorized", "Quarterly Review", 1),
        ("uncategorized", "Visit [here](https://x.org) today\none\ntwo1", 1),
        ("paragraph", f"[{red_ref}](https://img.example/)", 1),
        ("image", red_ref, 1),
        ("image", blue_ref, 1),
        # the linked-only picture and the blank text box give nothing; group members are visited
        ("uncategorized", "Inside group", 1),
        ("image", blue_ref, 1),
        # the hidden slide 2 is left out; slide 3 keeps its number
        ("table", table_text, 3),
        ("paragraph", sales_text, 3),
        ("paragraph", "[Unsupported Chart: Depth]", 3),
        ("paragraph", "[Chart: Untitled Chart]\nType: COLUMN_CLUSTERED\n(No data or empty plot)", 3),
    ]
    title, linked = elements[0]["metadata"], elements[1]["metadata"]
    assert title["placeholder"] == "TITLE" and "links" not in title
    assert linked["links"] == ["https://x.org"] and "placeholder" not in linked
    assert list(linked) == ["source", "source_type", "loaded_datetime", "slide_number", "links"]
    assert elements[2]["metadata"] == elements[3]["metadata"]
    assert elements[3]["metadata"]["media"] == [{"media_type": "image", "media_content": base64.b64encode(red).decode(),
                                                  "media_content_type": "base64", "media_id": media_id(red)}]
    assert elements[7]["metadata"]["raw_table"] == [["Region", "Region", "Total"], ["North", "10", "wide"],
                                                     ["North", "20", ""]]
    assert sales_text.startswith("[Chart: Sales]\n|") and sales_text.endswith("|\n\nType: COLUMN_CLUSTERED")
    assert elements[8]["metadata"]["chart_type"] == "COLUMN_CLUSTERED"
    assert elements[8]["metadata"]["raw_chart_table"] == [["Category", "East", "Series 1"], ["Q1", "10.0", "2.5"],
                                                          ["Q2", "12.0", ""]]
    assert list(elements[9]["metadata"]) == ["source", "source_type", "loaded_datetime", "slide_number"]
    assert elements[10]["metadata"]["raw_chart_table"] == []
    assert len({e["metadata"]["loaded_datetime"] for e in elements}) == 1
    messages = [r.getMessage() for r in caplog.records]
    assert messages[0] == f"Loading PPTX from source: {path}, hidden slides included: False"
    assert "Skipping hidden slide 2" in messages
    assert "Skipping picture shape: no embedded image" in messages
    assert "Normalizing table with 3 rows and 3 columns." in messages
    assert "Chart extraction failed: unsupported plot type 'bar3DChart'" in messages
    assert {r.name for r in caplog.records} == {"PythonPPTXLoader"}


@pytest.mark.parametrize("flag, included", [("yes", True), (1, True), ([0], True), ("", False), (0, False), (None, False)])
def test_hidden_slide_flag_is_read_for_its_truth(pptx, flag, included):
    loader = PythonPPTXLoader(include_hidden_slides=flag)
    assert loader.include_hidden_slides is included
    texts = [e["text"] for e in loader.load(str(pptx / "deck.pptx"))]
    assert ("Hidden notes" in texts) is included


def test_hidden_slides_on_request(pptx):
    loader = PythonPPTXLoader(include_hidden_slides=True)
    assert loader.include_hidden_slides is True
    elements = loader.load(str(pptx / "deck.pptx"))
    assert [e["text"] for e in elements if e["metadata"]["slide_number"] == 2] == ["Hidden notes"]


def test_edge_presentation(pptx, caplog):
    elements = PythonPPTXLoader().load(str(pptx / "edge.pptx"))
    # show="false" hides the first slide as "0" would
    assert summary(elements)[0][2] == 2
    broken = elements[0]
    assert broken["text"] == "broken link" and "links" not in broken["metadata"]
    assert broken["metadata"]["placeholder"] == "BODY"
    assert "Failed to extract hyperlink for run text 'broken': 'rIdMissing'. Falling back to plain text." in caplog.text
    # a row short of cells is filled with blank ones
    assert elements[1]["metadata"]["raw_table"] == [["a", "b", ""], ["c", "d", "e"]]
    assert elements[2]["metadata"]["raw_chart_table"] == [["Category", "S"], ["a", "1.25"], ["b", "1e+20"]]
    assert elements[2]["metadata"]["chart_type"] == "LINE_MARKERS"
    assert elements[2]["text"].startswith("[Chart: Untitled Chart]\n")
    assert elements[3]["text"] == "[Unsupported Chart: Bad]"


def test_a_point_count_that_lies_lays_out_the_points_held_and_the_deck_goes_on(pptx, caplog):
    elements = PythonPPTXLoader().load(str(pptx / "counts.pptx"))
    assert [text.split("\n")[0] for _, text, _ in summary(elements)] == [
        "Before the charts", "[Chart: Lying labels]", "Between the charts", "[Chart: Lying values]",
        "[Chart: Room for more]", "After the charts", "Next slide"]
    assert not [r for r in caplog.records if r.levelno >= logging.WARNING]
    # Labels or values that claim 2147483647 points and hold three are the three they hold.
    for chart in elements[1], elements[3]:
        assert chart["metadata"]["raw_chart_table"] == [["Category", "S"], ["a", "1.0"], ["b", "2.0"], ["c", "3.0"]]
        assert chart["metadata"]["chart_type"] == "COLUMN_CLUSTERED"
    # A count a little beyond the points given leaves room that stays empty.
    assert elements[4]["metadata"]["raw_chart_table"] == [["Category", "S"], ["a", "1.0"], ["b", "2.0"], ["c", "3.0"],
                                                          ["", ""], ["", ""]]


def test_a_series_whose_count_lies_keeps_its_points_and_the_other_series_stay_whole(pptx, caplog):
    # "Lying" holds two values and declares room for 16,385 more; "Honest" holds its three.
    [title, chart] = PythonPPTXLoader().load(str(pptx / "lying.pptx"))
    assert title["text"] == "Two series"
    table = [["Category", "Honest", "Lying"], ["a", "1.0", "4.0"], ["b", "2.0", "5.0"], ["c", "3.0", ""]]
    assert chart["metadata"]["raw_chart_table"] == table
    assert chart["text"].startswith("[Chart: Two series]\n|") and chart["text"].endswith("\n\nType: COLUMN_CLUSTERED")
    assert not [r for r in caplog.records if r.levelno >= logging.WARNING]


SERIES_UNDER_LIMIT = """
import resource, sys
resource.setrlimit(resource.RLIMIT_AS, (512 << 20, resource.getrlimit(resource.RLIMIT_AS)[1]))
from sorvane.loader.pptx import PythonPPTXLoader
print([element["text"] for element in PythonPPTXLoader().load(sys.argv[1])])
"""


def test_chart_whose_counts_would_lay_out_millions_of_empty_cells_becomes_its_placeholder(pptx, caplog):
    # 1,000 series each declare 16,384 points and give one: a table of 16 million empty cells
    # from 9 KB. The chart stands as its placeholder, within 512 MiB of address space.
    path = str(pptx / "series.pptx")
    done = subprocess.run([sys.executable, "-c", SERIES_UNDER_LIMIT, path], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout == "['Many series', '[Unsupported Chart: Declared room]']\n"
    PythonPPTXLoader().load(path)
    assert [r.getMessage() for r in caplog.records if r.levelno == logging.WARNING] == [
        "Chart extraction failed: the chart would lay out 32768 cells but holds 2 points"]


@pytest.mark.parametrize("original_source, expected", [(None, "deck.pptx"), ("", "deck.pptx"), ("s3://b/d.pptx", "s3://b/d.pptx")])
def test_original_source(pptx, original_source, expected):
    elements = PythonPPTXLoader().load(str(pptx / "deck.pptx"), [{"text": "ignored"}], original_source=original_source)
    assert {e["metadata"]["source"] for e in elements} == {expected}
    assert "ignored" not in [e["text"] for e in elements]


@pytest.mark.parametrize("categories, series, expected", [
    (["Q1", "Q2"], [{"name": "A", "values": [1.0, None]}, {"name": "B", "values": [0.5]}],
     [["Category", "A", "B"], ["Q1", "1.0", "0.5"], ["Q2", "", ""]]),
    (["x"], [], [["Category"], ["x"]]),
    ([], [{"name": "A", "values": [3.0]}], [["Category", "A"]]),
    # Values are written as their own text: whole numbers without a decimal, floats as floats;
    # a series without a name keeps it null in the header.
    (["Q1", "Q2"], [{"name": None, "values": [2, 2.5]}, {"name": "B", "values": [10.0, -3]}],
     [["Category", None, "B"], ["Q1", "2", "10.0"], ["Q2", "2.5", "-3"]]),
])
def test_raw_chart_table(categories, series, expected):
    assert PythonPPTXLoader._build_raw_chart_table(categories, series) == expected


def test_wrong_extension_is_refused_before_logging(caplog):
    caplog.set_level(logging.DEBUG)
    with pytest.raises(UnsupportedFileExtensionError) as caught:
        PythonPPTXLoader().load("/no/such/deck.ppt")
    assert caught.value.message == "File extension 'ppt' is not supported for 'PythonPPTX Loader'"
    assert not caplog.records


def test_missing_file():
    with pytest.raises(FileNotFoundError):
        PythonPPTXLoader().load("/no/such/deck.pptx")


def presentation(tmp_path, slide_xml, slide_target="slides/slide1.xml", extra=None):
    return write_pptx(tmp_path / "bad.pptx", slide_xml, slide_target, extra)


def entity_bomb(tmp_path):
    entities = '<!ENTITY a0 "lol">' + "".join(f'<!ENTITY a{i} "&a{i-1};&a{i-1};&a{i-1};">' for i in range(1, 12))
    return presentation(tmp_path, f'<?xml version="1.0"?><!DOCTYPE p:sld [{entities}]><p:sld {P}>&a11;</p:sld>')


def self_referencing(tmp_path):
    return presentation(tmp_path, None, slide_target="presentation.xml")


def missing_slide(tmp_path):
    return presentation(tmp_path, None)


def missing_chart(tmp_path):
    frame = ('<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id="2" name="c"/><p:cNvGraphicFramePr/><p:nvPr/></p:nvGraphicFramePr>'
             '<a:graphic xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><a:graphicData uri="c">'
             '<c:chart xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart" r:id="rId5"/></a:graphicData></a:graphic></p:graphicFrame>')
    return presentation(tmp_path, f'<p:sld {P}><p:cSld><p:spTree>{frame}</p:spTree></p:cSld></p:sld>')


def huge_drawing(tmp_path):
    return write_zip_bomb(tmp_path / "huge.pptx", "ppt/presentation.xml", megabytes=100)


def damaged(tmp_path):
    path = tmp_path / "damaged.pptx"
    path.write_bytes(b"PK\x05\x06" + b"\x00" * 18)
    return str(path)


@pytest.mark.parametrize("make", [entity_bomb, self_referencing, missing_slide, missing_chart, huge_drawing, damaged])
def test_bad_presentations_raise_value_error(tmp_path, make):
    with pytest.raises(ValueError):
        PythonPPTXLoader().load(make(tmp_path))


def test_libreoffice_impress_deck(pptx):
    elements = PythonPPTXLoader().load(str(pptx / "impress.pptx"))
    assert summary(elements)[:2] == [("uncategorized", "Impress Title", 1),
                                     ("uncategorized", "Read [the docs](https://example.com/doc) now", 1)]
    assert elements[1]["metadata"]["links"] == ["https://example.com/doc"]
    assert elements[2]["structure"] == "table"
    assert elements[2]["metadata"]["raw_table"] == [["Both columns", "Both columns"], ["left", "right"]]


def test_slide_part_that_is_not_utf8_is_refused_naming_the_part(pptx, tmp_path):
    broken = tmp_path / "broken.pptx"
    with zipfile.ZipFile(pptx / "deck.pptx") as original, zipfile.ZipFile(broken, "w") as copy:
        for item in original.infolist():
            data = original.read(item)
            if item.filename == "ppt/slides/slide1.xml":
                start = data.index(b">", data.index(b"<a:t>")) + 1
                data = data[:start] + b"Deck \xff " + data[start:]
            copy.writestr(item, data)
    with pytest.raises(ValueError, match=r"ppt/slides/slide1\.xml.*not valid UTF-8"):
        PythonPPTXLoader().load(str(broken))


def without_load_time(elements):
    for element in elements:
        del element["metadata"]["loaded_datetime"]
    return elements


def test_direct_load_gives_what_the_core_gives_a_pipeline(pptx):
    # More elements than the load hands to Python at once, so the list is made in several goes.
    path = str(pptx / "many.pptx")
    pipeline = PipelineLoader()
    pipeline.add_loader(PythonPPTXLoader())
    direct = without_load_time(PythonPPTXLoader().load(path))
    assert len(direct) == 306
    assert [e["metadata"]["slide_number"] for e in direct[:102]] == [1] * 102
    assert (direct[0]["text"], direct[101]["structure"], direct[-1]["structure"]) == (
        "Slide 1 point 0\nsecond line", "image", "image")
    assert direct == without_load_time(pipeline.load(path))


def test_loads_from_threads_give_what_loads_in_turn_give(pptx):
    loader = PythonPPTXLoader(include_hidden_slides=True)
    paths = [str(pptx / name) for name in ("many.pptx", "deck.pptx", "edge.pptx", "impress.pptx")] * 4
    in_turn = [without_load_time(loader.load(path)) for path in paths]
    with ThreadPoolExecutor(8) as pool:
        threaded = list(pool.map(lambda path: without_load_time(loader.load(path)), paths))
    assert threaded == in_turn


def test_a_subclass_logs_every_line_of_a_load_under_its_own_name(pptx, caplog):
    class DeckLoader(PythonPPTXLoader):
        pass

    caplog.set_level(logging.DEBUG)
    DeckLoader().load(str(pptx / "edge.pptx"))
    lines = [(r.name, r.getMessage()) for r in caplog.records]
    assert {name for name, _ in lines} == {"DeckLoader"}
    assert any(message.startswith("Loading PPTX from source: ") for _, message in lines)
    assert ("DeckLoader", "Extracting table element.") in lines
    assert any(message.startswith("Chart extraction failed: ") for _, message in lines)
