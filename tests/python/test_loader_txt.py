import json
import logging
import shutil
import subprocess
import sys

import pytest

import sorvane.loader.txt as txt_package
from sorvane.loader import PipelineLoader
from sorvane.loader.txt import TXTLoader
from sorvane.model import ValidationError

DEFAULTS = ["text/", "application/json", "application/typescript", "application/javascript", "application/x-ndjson"]


@pytest.fixture
def txt(fixtures):
    return fixtures / "txt"


def texts(elements):
    return [element["text"] for element in elements]


def test_package_exports_the_loader():
    assert txt_package.__all__ == ["TXTLoader"]
    assert TXTLoader.__module__ == "sorvane.loader.txt.txt_loader"
    assert TXTLoader.DEFAULT_SUPPORTED_PREFIX_MIME_TYPES == DEFAULTS


@pytest.mark.parametrize("name, expected", [
    ("lines_crlf.txt", ["a\n", "\n", "b"]),
    ("mixed_endings.txt", ["one\n", "two\n", "  three\t\n", "\tfour\x0bfive\x0csix  "]),
    ("bom.txt", ["\ufeffhead\n", "tail\n"]),
    ("notes.md", ["# Notes\n", "\n", "Some *markdown* text.\n"]),
    ("plainfile", ["no extension here\n", "second line\n"]),
    ("records.json", ['{"name": "value", "items": [1, 2, 3]}\n']),
])
def test_one_element_per_line_with_universal_line_ends(txt, name, expected):
    path = txt / name
    assert texts(TXTLoader().load(str(path))) == expected
    # The same lines as the host's own text reading.
    with open(path, encoding="utf-8") as handle:
        assert list(handle) == expected


def test_elements_share_one_base_metadata(txt):
    elements = TXTLoader().load(str(txt / "lines_crlf.txt"), [{"text": "earlier"}], ttl=3)
    assert len(elements) == 3
    assert {element["structure"] for element in elements} == {"uncategorized"}
    metadata = [element["metadata"] for element in elements]
    assert list(metadata[0]) == ["source", "source_type", "loaded_datetime"]
    assert metadata[0]["source"] == "lines_crlf.txt" and metadata[0]["source_type"] == "txt"
    assert all(m == metadata[0] for m in metadata)


def test_original_source_replaces_the_source_when_given(txt):
    path = str(txt / "plainfile")
    assert TXTLoader().load(path, original_source="notes://1")[0]["metadata"]["source"] == "notes://1"
    for absent in ({}, {"original_source": None}, {"original_source": ""}):
        assert TXTLoader().load(path, **absent)[0]["metadata"]["source"] == "plainfile"


def test_files_that_are_not_text_are_refused_before_reading(txt, caplog):
    caplog.set_level(logging.INFO, logger="TXTLoader")
    png = str(txt / "tiny.png")
    with pytest.raises(ValueError) as raised:
        TXTLoader().load(png)
    assert str(raised.value) == "File is not a text file."
    assert [(r.levelname, r.getMessage()) for r in caplog.records] == [
        ("INFO", f"MIME type of {png}: image/png"),
        ("ERROR", f"File {png} is not a text file."),
    ]


def test_missing_file_is_not_text(tmp_path, caplog):
    caplog.set_level(logging.INFO, logger="TXTLoader")
    missing = str(tmp_path / "missing.txt")
    assert TXTLoader().is_text_file(missing) is False
    assert caplog.records[-1].levelname == "ERROR"
    assert caplog.records[-1].getMessage() == \
        f"Error checking if file is a text file: [Errno 2] No such file or directory: '{missing}'"
    with pytest.raises(ValueError, match=r"^File is not a text file\.$"):
        TXTLoader().load(missing)


@pytest.mark.parametrize("source", [None, 5, object(), ["a.txt"]])
def test_a_source_that_is_no_path_is_not_text_and_raises_nothing(source, caplog):
    caplog.set_level(logging.INFO, logger="TXTLoader")
    assert TXTLoader().is_text_file(source) is False
    assert [(r.levelname, r.getMessage()) for r in caplog.records] == [
        ("ERROR", f"Error checking if file is a text file: source must be a path, not {type(source).__name__}")]


def test_is_text_file_takes_every_form_of_path(txt):
    path = txt / "plainfile"
    assert all(TXTLoader().is_text_file(form) for form in (str(path), bytes(path), path))


@pytest.mark.parametrize("value", [5, 1.5, True, b"notes://1", ["notes://1"], {"a": 1}, object()])
def test_an_original_source_that_is_no_text_is_refused(txt, value):
    with pytest.raises(ValidationError, match="source") as raised:
        TXTLoader().load(str(txt / "plainfile"), original_source=value)
    assert [error["type"] for error in raised.value.errors()] == ["string_type"]


@pytest.mark.parametrize("value", [0, False, [], {}])
def test_an_empty_original_source_of_any_type_leaves_the_path(txt, value):
    assert TXTLoader().load(str(txt / "plainfile"), original_source=value)[0]["metadata"]["source"] == "plainfile"


def test_source_is_a_plain_required_argument(txt):
    with pytest.raises(TypeError):
        TXTLoader().load()
    assert texts(TXTLoader().load(source=str(txt / "plainfile"))) == ["no extension here\n", "second line\n"]


def test_invalid_utf8_raises_the_decoding_error(txt):
    with pytest.raises(UnicodeDecodeError) as raised:
        TXTLoader().load(str(txt / "bad_utf8.txt"))
    assert (raised.value.encoding, raised.value.start, raised.value.reason) == ("utf-8", 17, "invalid start byte")


def test_empty_text_file_gives_no_elements(tmp_path):
    path = tmp_path / "blank.txt"
    path.write_bytes(b"")
    loader = TXTLoader(["inode/x-empty", "text/"])  # what libmagic reports for an empty file
    assert loader.load(str(path)) == []


def test_prefixes_decide_what_counts_as_text(txt, caplog):
    caplog.set_level(logging.INFO, logger="TXTLoader")
    html = str(txt / "page.html")
    assert TXTLoader().is_text_file(html) is True
    assert caplog.records[-1].getMessage() == f"MIME type of {html}: text/html"
    plain_only = TXTLoader(supported_prefix_mime_types=["text/plain"])
    assert plain_only.supported_prefix_mime_types == ["text/plain"]
    assert plain_only.is_text_file(html) is False
    with pytest.raises(ValueError, match="File is not a text file."):
        plain_only.load(html)
    assert TXTLoader(["text/"]).is_text_file(str(txt / "records.json")) is False
    assert TXTLoader([]).supported_prefix_mime_types == DEFAULTS
    assert TXTLoader(None).supported_prefix_mime_types == DEFAULTS
    assert TXTLoader().is_text_file(str(txt)) is False  # a directory
    with pytest.raises(TypeError):
        TXTLoader("text/")


def test_prefixes_are_a_setting_of_the_cache_key(txt):
    loader = TXTLoader(["text/"])
    pipeline = PipelineLoader()
    pipeline.add_loader(loader)
    assert pipeline._get_pipeline_loader_cache_key_prefix() == "TXTLoader:{'supported_prefix_mime_types': '[text/]'}_{}"
    loader.supported_prefix_mime_types = ["image/"]
    assert loader.supported_prefix_mime_types == ["image/"]
    assert pipeline._get_pipeline_loader_cache_key_prefix() == "TXTLoader:{'supported_prefix_mime_types': '[image/]'}_{}"
    assert loader.is_text_file(str(txt / "tiny.png")) is True


def test_the_name_is_never_examined(txt, tmp_path):
    disguised = tmp_path / "photo.txt"
    shutil.copy(txt / "tiny.png", disguised)
    with pytest.raises(ValueError):
        TXTLoader().load(str(disguised))
    renamed = tmp_path / "data.bin"
    shutil.copy(txt / "notes.md", renamed)
    assert texts(TXTLoader().load(str(renamed)))[0] == "# Notes\n"


@pytest.mark.parametrize("line_end", [b"\n", b"\r\n", b"\r"])
def test_a_small_file_of_over_a_million_short_lines_loads(tmp_path, line_end):
    path = tmp_path / "many.txt"
    path.write_bytes((b"a" + line_end) * 1_000_000 + b"one more")
    loaded = TXTLoader().load(str(path))
    assert len(loaded) == 1_000_001
    assert loaded[0]["text"] == "a\n" and loaded[-1]["text"] == "one more"


def test_a_file_needing_more_memory_than_is_left_is_refused_before_loading(tmp_path):
    path = tmp_path / "many.txt"
    path.write_bytes(b"a\n" * 2_000_000)
    # The child may grow its address space by 300 MiB: the file's elements need about 1 GB.
    script = f"""
import resource
from sorvane.loader.txt import TXTLoader
size = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
resource.setrlimit(resource.RLIMIT_AS, (size + (300 << 20), resource.RLIM_INFINITY))
try:
    TXTLoader().load({str(path)!r})
except MemoryError as error:
    print(error)
"""
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    assert run.stdout == f"TXTLoader.load(): not enough memory to load {str(path)!r}\n"

def test_a_file_of_two_million_line_ends_loads_under_an_address_space_of_one_and_a_half_gib(tmp_path):
    # Its elements take about 870 MB, as a list of the same dicts built by the host itself does.
    path = tmp_path / "line_ends.txt"
    path.write_bytes(b"\n" * (2 << 20))
    script = f"""
import resource
from sorvane.loader.txt import TXTLoader
resource.setrlimit(resource.RLIMIT_AS, (3 << 29, resource.RLIM_INFINITY))
loaded = TXTLoader().load({str(path)!r})
print(len(loaded), loaded[-1]["text"] == "\\n")
"""
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr[-2000:]
    assert run.stdout == f"{2 << 20} True\n"


def prose_lines(count):
    # Wrapped lines of words, a blank line between paragraphs, now and then a typographic quote.
    words = ["the", "river", "bank", "of", "an", "old", "mill", "turned", "slowly", "under", "grey", "light"]
    for number in range(count):
        if number % 9 == 8:
            yield "\n"
            continue
        line = " ".join(words[(number * 7 + k * 5) % len(words)] for k in range(11)) + f" {number}"
        yield (line + (" \u2019tis" if number % 5 == 0 else "")).capitalize() + ".\n"


# Files of each shape, as made from their line number, with about 100 MB of elements each.
FILE_SHAPES = {
    "line ends": lambda: "\n" * 250_000,
    "short lines": lambda: "".join(f"{number}\n" for number in range(250_000)),
    "long lines": lambda: "".join(f"{number:09} " + "lorem ipsum dolor sit amet " * 370 + "\n" for number in range(4_000)),
    "prose": lambda: "".join(prose_lines(180_000)),
    "lines of wide characters": lambda: "".join(f"{number} \u65e5\u672c " * 6 + "\n" for number in range(120_000)),
    "lines past the basic plane": lambda: "".join(f"{number:09} " + "x" * 60 + "\U0001f600\n" for number in range(120_000)),
}

# In a child: loads the file once to see what the load takes at its peak (from before the file is
# read), then again with the address space limited to 1.3 times that, then to that over 1.3.
# The estimate made before the elements are made must let the first through and refuse the
# second before it takes the memory.
WITHIN_AN_ESTIMATE = r"""
import gc, json, resource, sys
from sorvane.loader.txt import TXTLoader

def status(name):
    with open("/proc/self/status") as lines:
        return next(int(line.split()[1]) << 10 for line in lines if line.startswith(name + ":"))

def reset_peak():
    with open("/proc/self/clear_refs", "w") as clear:
        clear.write("5")

def load_within(limit=None):
    gc.collect()
    reset_peak()
    resident = status("VmRSS")
    if limit is not None:
        resource.setrlimit(resource.RLIMIT_AS, (status("VmSize") + limit, resource.RLIM_INFINITY))
    try:
        outcome = len(loader.load(path))
    except MemoryError as error:
        outcome = str(error)
    finally:
        resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    return outcome, status("VmHWM") - resident

loader, path = TXTLoader(), sys.argv[1]
loader.load(sys.argv[2])  # the file type database is read before anything is measured
count, used = load_within()
print(json.dumps({"count": count, "used": used, "roomy": load_within(int(used * 1.3)),
                  "tight": load_within(int(used / 1.3))}))
"""


@pytest.mark.parametrize("shape", list(FILE_SHAPES.values()), ids=list(FILE_SHAPES))
def test_a_file_loads_with_a_third_more_memory_than_it_uses_and_is_refused_up_front_with_less(tmp_path, shape):
    path, small = tmp_path / "shape.txt", tmp_path / "small.txt"
    path.write_text(shape(), encoding="utf-8")
    small.write_text("one\n")
    run = subprocess.run([sys.executable, "-c", WITHIN_AN_ESTIMATE, str(path), str(small)],
                         capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr[-2000:]
    seen = json.loads(run.stdout)
    size = path.stat().st_size
    assert seen["used"] > size + (40 << 20), seen  # the shape makes enough elements to measure
    assert seen["roomy"][0] == seen["count"], seen
    refusal, taken = seen["tight"]
    assert refusal == f"TXTLoader.load(): not enough memory to load {str(path)!r}"
    # Refused with the file read and no more: a load that ran out on the way would have taken
    # most of what it was allowed.
    assert taken < size + (8 << 20), seen


# Long lines whose widest character comes early, late or at the very end, around the length
# from which the text is decoded in one pass at its final width.
LONG_LINES = [
    "a" * 20_000,
    "a" * 20_000 + "\u00e9",
    "\u00e9" + "a" * 20_000 + "\u0444",
    "a" * 20_000 + "\u00e9\u20ac" + "b" * 100 + "\U0001d400",
    "\U0001d400" + "x" * 20_000,
    "\u00fcn\u00ef \u65e5\u672c \u2028 " * 2_000,
    "a" * 16_382 + "\u00e9",
    "a" * 16_381 + "\u00e9",
    "\U0010ffff" * 5_000 + "\ud7ff\ue000\uffff",
]


@pytest.mark.parametrize("line", LONG_LINES, ids=lambda line: f"{len(line)}-{max(map(ord, line)):x}")
def test_a_long_line_comes_back_as_the_same_str_at_the_same_width(tmp_path, line):
    path = tmp_path / "long.txt"
    path.write_text(line + "\nshort \u00e9\n", encoding="utf-8")
    loaded = texts(TXTLoader().load(str(path)))
    assert loaded == [line + "\n", "short \u00e9\n"]
    # A str of a wider kind than its characters need compares unequal, but check the size too.
    assert sys.getsizeof(loaded[0]) == sys.getsizeof(line + "\n")
