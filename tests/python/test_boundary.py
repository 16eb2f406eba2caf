"""Values cross between Python and the native core unchanged: odd file names, lone surrogates,
integers of any size, objects the core has no JSON form for, and deep or cyclic structures."""

import concurrent.futures
import contextlib
import ctypes
import datetime
import decimal
import gc
import json
import os
import re
import subprocess
import sys
import threading
import time
import weakref

import pytest

import sorvane
from sorvane.chunker.structured_element import StructuredElementChunker
from sorvane.chunker.table import TableChunker
from sorvane.indexer.vector import VectorDBIndexer
from sorvane.indexer.vector.utils.vector_db_utils import dict_to_hashable
from sorvane.loader import BaseLoader, PipelineLoader
from sorvane.loader.csv import PandasLoader
from sorvane.loader.html import HTMLBaseLoader, HTMLFlatLoader, HTMLNestedLoader
from sorvane.loader.json import JSONElementsLoader, VantiroJSONLoader
from sorvane.loader.loader_utils import create_base_element_metadata, validate_file_extension
from sorvane.loader.pptx import PythonPPTXLoader
from sorvane.loader.txt import TXTLoader
from sorvane.loader.xlsx import OpenpyxlLoader
from sorvane.model.element_metadata import ElementMetadata
from sorvane.parser.document import DOCXParser, GoogleDocsJSONParser, PDFParser, TXTParser
from sorvane.parser.html import HTMLFlatParser
from sorvane.parser.table import TableCaptionParser
from sorvane.platform.pdf_layout import PDFDocumentError
from sorvane.tvr_router import DownloaderRouter, LoaderRouter, ParserRouter
from sorvane.utils.file_utils import read_json_file, save_to_json
from sorvane.validator.model import ValidatorInput

BIG = 123456789012345678901234567890
BASE = {"source": "s", "source_type": "pdf", "loaded_datetime": "2026-01-01 00:00:00"}


def element(text, structure="paragraph", **metadata):
    return {"text": text, "structure": structure, "metadata": {**BASE, **metadata}}


def without_load_time(elements):
    return [{**e, "metadata": {k: v for k, v in e["metadata"].items() if k != "loaded_datetime"}} for e in elements]


# --- Row 1: file names that are not UTF-8 ----------------------------------------------------

@pytest.fixture
def odd_txt(tmp_path):
    path = os.path.join(os.fsdecode(bytes(tmp_path)), os.fsdecode(b"caf\xe9.txt"))
    with open(path, "w", encoding="utf-8") as out:
        out.write("Hello there.\n")
    return path


def test_a_file_name_that_is_not_utf8_loads_routes_and_validates(odd_txt):
    loaded = TXTLoader().load(odd_txt)
    assert loaded[0]["metadata"]["source"] == os.path.basename(odd_txt) and "Hello" in loaded[0]["text"]
    pipeline = PipelineLoader()
    pipeline.add_loader(TXTLoader())
    # Two loads may fall in different seconds: compare what does not depend on the clock.
    assert without_load_time(pipeline.load(odd_txt)) == without_load_time(loaded)
    assert LoaderRouter().route(odd_txt)["loader_type"] == "txt_loader"
    assert DownloaderRouter().route(odd_txt)["downloader_type"] == "local_file"
    assert ParserRouter().route(loaded)["parser_type"] == "txt_parser"
    assert ParserRouter().route([element("x", source=odd_txt)])["parser_type"] == "pdf_parser"
    with ValidatorInput.from_path(odd_txt) as record:
        assert record.name == os.path.basename(odd_txt)
    assert create_base_element_metadata(odd_txt, "txt").source == os.path.basename(odd_txt)

    class Checked(BaseLoader):
        @validate_file_extension(["txt"], "Checked Loader")
        def load(self, source, loaded_elements=None, **options):
            return "checked"

    assert Checked().load(odd_txt) == "checked"


def odd_name(folder, stem, extension):
    return os.path.join(os.fsdecode(bytes(folder)), os.fsdecode(b"caf\xe9-" + stem.encode() + b"." + extension.encode()))


def names(path, message):
    # A message holds a path as it is or in its quoted (repr) form.
    return path in message or repr(path) in message


def file_loaders():
    from sorvane.loader.audio import AudioLoader
    from sorvane.loader.csv import PandasLoader
    from sorvane.loader.docx import DOCX2PythonLoader, PythonDOCXLoader, PythonDOCXTableLoader
    from sorvane.loader.google import GoogleDocsJSONLoader
    from sorvane.loader.image import ImageLoader
    from sorvane.loader.pdf import (AdobePDFExtractLoader, AzureAIDocumentIntelligenceLoader,
                                    AzureAIDocumentIntelligenceRawLoader, PDFMinerLoader, PDFMinerWordLoader,
                                    PDFPageLoader, PDFPlumberLoader, PyMuPDFLoader, PyMuPDFSpanLoader, TabulaLoader,
                                    TextInjectPDFPlumberLoader, UmbrixVisionOCRLoader)
    from sorvane.loader.video import VideoTranscriptLoader
    from sorvane.loader.xlsx import OpenpyxlLoader

    unreachable = "http://127.0.0.1:9"
    return {
        # Loaders that report the missing file as the system does: FileNotFoundError(errno, ..., path).
        "errno": [
            (PandasLoader, "csv"), (PythonDOCXLoader, "docx"), (PythonDOCXTableLoader, "docx"),
            (DOCX2PythonLoader, "docx"), (GoogleDocsJSONLoader, "json"), (JSONElementsLoader, "json"),
            (VantiroJSONLoader, "json"), (PythonPPTXLoader, "pptx"), (OpenpyxlLoader, "xlsx"),
            (PDFMinerLoader, "pdf"), (PDFPageLoader, "pdf"), (PDFMinerWordLoader, "pdf"), (PDFPlumberLoader, "pdf"),
            (PyMuPDFLoader, "pdf"), (PyMuPDFSpanLoader, "pdf"), (TabulaLoader, "pdf"),
            (TextInjectPDFPlumberLoader, "pdf"),
            (lambda: AdobePDFExtractLoader(client_id="id", client_secret="secret"), "pdf"),
            (lambda: AzureAIDocumentIntelligenceLoader(endpoint=unreachable, key="k"), "pdf"),
            (lambda: AzureAIDocumentIntelligenceRawLoader(endpoint=unreachable, key="k"), "pdf"),
            (lambda: UmbrixVisionOCRLoader(username="u", password="p", api_key="k"), "pdf"),
        ],
        # Loaders whose own message names the missing file.
        "message": [
            (ImageLoader, "png", FileNotFoundError),
            (VideoTranscriptLoader, "mp4", FileNotFoundError),
            (AudioLoader, "wav", ValueError),  # every converter of the chain failed on it
        ],
    }


def recording_loaders():
    from sorvane.loader.csv import PandasLoader
    from sorvane.loader.docx import DOCX2PythonLoader, PythonDOCXLoader, PythonDOCXTableLoader
    from sorvane.loader.image import ImageLoader
    from sorvane.loader.pdf import PDFMinerLoader, PDFPageLoader, PyMuPDFLoader

    return [(PandasLoader, "csv/quoted.csv"), (PythonDOCXLoader, "docx/sections.docx"),
            (DOCX2PythonLoader, "docx/sections.docx"), (PythonDOCXTableLoader, "docx/sections.docx"),
            (ImageLoader, "image/picture.png"), (PDFMinerLoader, "pdf/a.pdf"), (PDFPageLoader, "pdf/a.pdf"),
            (PyMuPDFLoader, "pdf/a.pdf"), (TXTLoader, "txt/plainfile")]


@pytest.mark.parametrize("make, name", recording_loaders(), ids=lambda value: getattr(value, "__name__", value))
def test_a_loader_refuses_an_original_source_that_is_no_text(fixtures, make, name):
    from sorvane.model import ValidationError

    path = str(fixtures / name)
    assert {e["metadata"]["source"] for e in make().load(path, original_source="s3://b/k")} == {"s3://b/k"}
    for value in (7, ["s3://b/k"], decimal.Decimal("1")):
        with pytest.raises(ValidationError, match="Input should be a valid string"):
            make().load(path, original_source=value)


@pytest.fixture
def no_service(monkeypatch):
    monkeypatch.setenv("OPENAI_API_KEY", "key")
    for name in ("SORVANE_ADOBE_PDF_SERVICES_BASE_URL", "SORVANE_UMBRIX_VISION_BASE_URL"):
        monkeypatch.setenv(name, "http://127.0.0.1:9")


def test_a_missing_file_whose_name_is_not_utf8_is_file_not_found_with_that_name(tmp_path, no_service):
    loaders = file_loaders()
    for make, extension in loaders["errno"]:
        path = odd_name(tmp_path, "missing", extension)
        with pytest.raises(FileNotFoundError) as raised:
            make().load(path)
        assert raised.value.filename == path and names(path, str(raised.value)), make
    for make, extension, kind in loaders["message"]:
        path = odd_name(tmp_path, "missing", extension)
        with pytest.raises(kind) as raised:
            make().load(path)
        assert names(path, str(raised.value)), make


@pytest.mark.parametrize("extension, content, kind", [
    ("docx", b"PK\x03\x04 cut short", ValueError), ("xlsx", b"PK\x03\x04 cut short", ValueError),
    ("pptx", b"not a zip archive", ValueError), ("pdf", b"%PDF-1.4\n no objects", PDFDocumentError),
])
def test_a_damaged_file_whose_name_is_not_utf8_is_named_in_the_message(tmp_path, extension, content, kind):
    path = odd_name(tmp_path, "damaged", extension)
    with open(path, "wb") as out:
        out.write(content)
    # The loaders of the kind that read the file themselves.
    loaders = [make for make, taken in file_loaders()["errno"] if taken == extension and isinstance(make, type)]
    for loader in loaders:
        with pytest.raises(kind) as raised:
            loader().load(path)
        assert names(path, str(raised.value)), loader
        assert getattr(raised.value, "path", path) == path


def test_a_callers_converter_or_override_gets_a_path_that_is_not_utf8_as_it_was_passed(tmp_path):
    from sorvane.loader.audio import AudioLoader
    from sorvane.loader.image import ImageLoader
    from sorvane.loader.video import VideoCaptionLoader

    seen = []

    class Recording:
        async def convert(self, source):
            seen.append(source)
            raise ValueError("no transcript")

    class Checking(ImageLoader):
        def is_image_file(self, source):
            seen.append(source)
            return False

    path = odd_name(tmp_path, "clip", "mp4")
    with open(path, "wb") as out:
        out.write(b"not a clip")
    for make in (lambda: AudioLoader(audio_to_text_converters=[Recording()]),
                 lambda: VideoCaptionLoader(video_to_caption=Recording()), Checking):
        seen.clear()
        with pytest.raises(ValueError):
            make().load(path)
        assert seen == [path]


def test_native_texts_that_are_not_utf8_reach_the_message_as_surrogate_escapes(tmp_path):
    import sqlite3

    from sorvane.platform.datastore import HybridCache

    # A cache file whose schema holds an object named with a byte that is not UTF-8.
    path = str(tmp_path / "cache.sqlite")
    with sqlite3.connect(path) as connection:
        connection.execute("CREATE TABLE t (x)")
        connection.execute("PRAGMA writable_schema = ON")
        connection.execute("UPDATE sqlite_master SET name = CAST(x'74e9' AS TEXT), sql = 'CREATE TABLE (' WHERE name = 't'")
    connection.close()
    with pytest.raises(RuntimeError) as raised:
        HybridCache(path)
    assert "(t\udce9)" in str(raised.value) and path in str(raised.value)


# --- Row 2: lone surrogates in text ----------------------------------------------------------

SURROGATE_TEXTS = ["a\udcff b", "x\ud800y", "\udce9t\udc80"]


def pdf_element(text, top=80, size=11, family="Helvetica", **metadata):
    return element(text, font_size=size, font_family=family, coordinates=[72, 500, top + 12, top], layout_width=612,
                   layout_height=792, page_number=1, **metadata)


@pytest.mark.parametrize("text", SURROGATE_TEXTS)
def test_lone_surrogates_survive_the_parsers(text):
    for parser, elements in [(PDFParser(), [pdf_element(text, source=text)]),
                             (DOCXParser(), [element(text, source=text)]),
                             (GoogleDocsJSONParser(), [element(text, source=text)]),
                             (HTMLFlatParser(), [element(text, source=text)])]:
        out = parser.parse(elements)
        assert text in "".join(e["text"] for e in out), type(parser).__name__
        assert out[0]["metadata"]["source"] == text


@pytest.mark.parametrize("loader", [HTMLFlatLoader, HTMLNestedLoader])
def test_html_loaders_take_lone_surrogates(loader):
    out = json.dumps(loader().load("<html><body><p>a\udcff b</p></body></html>"), ensure_ascii=False)
    assert "a" in out and "b" in out


@pytest.mark.parametrize("loader", [HTMLFlatLoader, HTMLNestedLoader])
@pytest.mark.parametrize("body", ["a\udcff b", "<p>a\udcff b</p>", "\U000f0000&#xf0801; <p>a\udcff b</p>"])
def test_html_loaders_keep_lone_surrogates(loader, body):
    out = json.dumps(loader().load(f"<html><body>{body}</body></html>"), ensure_ascii=False)
    assert "a\udcff b" in out
    # The page's own private-use characters stay what they were.
    assert ("\U000f0000" in out) == ("\U000f0000" in body) and ("\U000f0801" in out) == ("&#xf0801;" in body)


def test_an_error_of_a_callers_function_holding_lone_surrogates_comes_back_as_it_was():
    from sorvane.downloader import RetryableDownloader

    class Downloader(RetryableDownloader):
        def download(self, source, output, **kwargs):
            pass

    failure = ValueError("caf\udce9 failed \ud800")

    def fail(*args):
        raise failure

    calls = [lambda: HTMLBaseLoader(fail).load("<html><body><p>x</p></body></html>"),
             lambda: Downloader(retry_config={"max_retries": 0})._retry_executor(fail)]
    for call in calls:
        with pytest.raises(ValueError) as raised:
            call()
        assert raised.value is failure


def test_a_cache_store_failure_holding_lone_surrogates_is_logged_as_it_was(odd_txt, caplog):
    class Failing:
        async def retrieve(self, key):
            raise ValueError("caf\udce9 is down")

        async def store(self, key, value, ttl):
            pass

    pipeline = PipelineLoader(cache_data_store=Failing())
    pipeline.add_loader(TXTLoader())
    with caplog.at_level("INFO", logger="PipelineLoader"):
        texts = [element["text"] for element in pipeline.load(odd_txt, ttl=5)]
    assert texts == [element["text"] for element in TXTLoader().load(odd_txt)]
    assert any(record.getMessage().endswith("due to caf\udce9 is down") for record in caplog.records)


def test_lone_surrogates_in_attributes_title_and_tables_come_back_as_they_went_in():
    page = ('<html><head><title>t\ud800</title></head><body><img src="x\udce9.png" alt="\udc80">'
            '<table><tr><th>h</th></tr><tr><td>\udcffc</td></tr></table></body></html>')
    title, image, table = HTMLFlatLoader().load(page)
    assert title["text"] == "t\ud800"
    assert image["metadata"]["media"][0]["media_content"] == "x\udce9.png"
    assert image["metadata"]["alternate_text"] == "\udc80"
    assert table["metadata"]["raw_table"] == [["h"], ["\udcffc"]]
    nodes = HTMLNestedLoader().load(page)
    assert nodes[0]["src"] == "x\udce9.png" and nodes[0]["metadata"]["title"] == "t\ud800"
    assert nodes[1]["content"][0]["table_content"] == [["h"], ["\udcffc"]]


# --- Rows 4, 5, 6: integers of any size -------------------------------------------------------

@pytest.mark.parametrize("number", [BIG, -BIG, 2**64, -(2**63) - 1, 10**300])
def test_big_integers_stay_exact(tmp_path, number):
    path = tmp_path / "n.json"
    path.write_text(json.dumps({"n": number, "list": [number]}))
    assert read_json_file(str(path)) == {"n": number, "list": [number]}

    stored = tmp_path / "elements.json"
    stored.write_text(json.dumps([element("t", count=number)]))
    assert JSONElementsLoader().load(str(stored))[0]["metadata"]["count"] == number

    records = tmp_path / "records.json"
    records.write_text(json.dumps({"data": [{"count": number}]}))
    table = VantiroJSONLoader().load(str(records))[0]
    assert table["text"] == f"count: {number}" and table["metadata"]["raw_table"][1] == [str(number)]

    written = save_to_json([number, {"k": number}], str(tmp_path), "out")
    assert open(written).read() == json.dumps([number, {"k": number}], indent=4)


def test_options_pass_on_unchanged(tmp_path):
    seen = []

    class Spy(TXTLoader):
        def load(self, source, loaded_elements=None, **options):
            seen.append(options)
            return loaded_elements or [element("t")]

    path = tmp_path / "a.txt"
    path.write_text("Hello there.\n")
    marker = object()
    pipeline = PipelineLoader()
    pipeline.add_loader(TXTLoader())
    pipeline.add_loader(Spy())
    pipeline.load(str(path), big=10**30, obj=marker)
    assert seen[0]["big"] == 10**30 and seen[0]["obj"] is marker
    assert DOCXParser().parse([element("Heading", style_name="Heading 1")], foo=10**30)


@pytest.mark.parametrize("text", SURROGATE_TEXTS)
def test_surrogates_are_written_as_the_json_module_writes_them(tmp_path, text):
    written = save_to_json({"t": text, text: [text]}, str(tmp_path), "s")
    assert open(written).read() == json.dumps({"t": text, text: [text]}, indent=4)


# --- Row 8: values without a JSON form ---------------------------------------------------------

def test_values_the_core_does_not_read_keep_their_identity():
    odd = {"blob": b"\x00\xff", "when": datetime.datetime(2026, 1, 2, 3, 4), "price": decimal.Decimal("1.10"),
           "thing": object()}
    metadata = ElementMetadata(**BASE, **odd)
    assert all(getattr(metadata, key) is value for key, value in odd.items())
    pdf = [pdf_element("Title", size=18, family="Helvetica-Bold", **odd), pdf_element("Body " * 30, top=200, **odd)]
    runs = [
        PDFParser().parse(pdf),
        DOCXParser().parse([element("Heading", style_name="Heading 1", **odd)]),
        GoogleDocsJSONParser().parse([element("Intro", named_style_type="TITLE", **odd)]),
        TableChunker().chunk([element("a | b\n1 | 2", "table", **odd)]),
    ]
    for out in runs:
        assert out
        for item in out:
            assert all(item["metadata"][key] is value for key, value in odd.items())
    # The structured chunker keeps only the keys it reads; it takes the others without complaint.
    assert StructuredElementChunker().chunk([element("Some text. " * 5, **odd)])


# --- Rows 10, 11, 12: depth and cycles ----------------------------------------------------------

def test_a_very_deep_page_gives_the_tree_or_a_clear_error():
    depth = 30000
    page = "<html><body>" + "<div>" * depth + "x" + "</div>" * depth + "</body></html>"

    def run(results):
        try:
            results.append(HTMLNestedLoader().load(page))
        except ValueError as error:
            results.append(error)

    run(main_thread := [])
    threading.stack_size(1 << 20)
    try:
        small = []
        worker = threading.Thread(target=run, args=(small,))
        worker.start()
        worker.join()
    finally:
        threading.stack_size(0)
    for outcome in (main_thread[0], small[0]):
        if isinstance(outcome, ValueError):
            assert "too deep" in str(outcome)
        else:
            node, levels = outcome[0], 1
            while node["content"] and node["content"][0]["tag"] == "div":
                node, levels = node["content"][0], levels + 1
            assert levels == depth


def nested(depth):
    value = {"leaf": 1}
    for _ in range(depth):
        value = {"k": [value]}
    return value


def test_cycles_and_depth_are_named():
    cyclic = {"a": 1}
    cyclic["self"] = cyclic
    with pytest.raises(ValueError, match="ircular"):
        dict_to_hashable(cyclic)
    with pytest.raises(ValueError, match="too deep"):
        dict_to_hashable(nested(50000))
    looped = [1]
    looped.append(looped)
    with pytest.raises(ValueError, match="ircular"):
        PDFParser().parse([element("t", loop=looped)])
    with pytest.raises(ValueError, match="too deep"):
        PDFParser().parse([element("t", deep=nested(100000))])
    config = {"url": "http://127.0.0.1:9", "index_name": "i"}
    for db_config, error in [({**config, "self": cyclic}, "ircular"), ({**config, "deep": nested(50000)}, "too deep")]:
        with pytest.raises(ValueError, match=error):
            VectorDBIndexer().delete_file_chunks("f", vectorizer_kwargs={"model": "openai/m", "api_key": "k"},
                                                 db_engine="elasticsearch", db_config=db_config)


def test_shared_values_are_no_cycle():
    shared = {"x": [1, 2]}
    frozen = dict_to_hashable({"a": shared, "b": shared})
    assert frozen == dict_to_hashable({"a": {"x": [1, 2]}, "b": {"x": [1, 2]}})
    out = DOCXParser().parse([element("t", a=shared, b=shared)])
    assert out[0]["metadata"]["a"] == shared == out[0]["metadata"]["b"]


def child_output(script, timeout=120):
    """What `script` prints, run in a fresh interpreter that can import this module."""
    prelude = f"import sys\nsys.path.insert(0, {os.path.dirname(os.path.abspath(__file__))!r})\n"
    run = subprocess.run([sys.executable, "-c", prelude + script], capture_output=True, text=True, timeout=timeout)
    assert run.returncode == 0, run.stderr[-2000:]
    return run.stdout


# The resident size of the running process, for scripts of child_output.
RESIDENT_MB = """
def resident_mb():
    for line in open("/proc/self/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) // 1024
"""


def test_conversion_errors_stay_exceptions_once_the_media_framework_is_loaded():
    # The media framework is probed on import of the video helpers; extension modules loaded
    # after it must still unwind their own C++ exceptions (here: an option without JSON form).
    script = (
        "import hashlib\n"
        "import sorvane.loader.video.video_loader_utils\n"
        "from sorvane.data_generator import ImageCaptionDataGenerator\n"
        "from sorvane.platform.multimodal import BaseImageToCaption, TextResult\n"
        "class Converter(BaseImageToCaption):\n"
        "    async def convert(self, image_source, **kwargs):\n"
        "        return TextResult(result='caption', metadata={})\n"
        "media = {'media_type': 'image', 'media_content': 'aW1n', 'media_content_type': 'base64',\n"
        "         'media_id': 'image_' + hashlib.sha256(b'aW1n').hexdigest()[:16]}\n"
        "element = {'text': '[img]', 'structure': 'image', 'metadata': {'source': 's', 'source_type': 'image',\n"
        "           'loaded_datetime': 'd', 'media': [media]}}\n"
        "try:\n"
        "    ImageCaptionDataGenerator(Converter()).generate([element], image_format_func=lambda c, e: 5)\n"
        "except TypeError:\n"
        "    print('TypeError')\n"
    )
    assert child_output(script) == "TypeError\n"


# --- Large results leave the interpreter as they found it ------------------------------------

class ArenaAllocator(ctypes.Structure):
    _fields_ = [("ctx", ctypes.c_void_p), ("alloc", ctypes.c_void_p), ("free", ctypes.c_void_p)]


def arena_allocator():
    allocator = ArenaAllocator()
    ctypes.pythonapi.PyObject_GetArenaAllocator(ctypes.byref(allocator))
    return allocator.ctx, allocator.alloc, allocator.free


def large_page(sections):
    return "<html><body>" + "".join(
        f"<div><h2>Section {i}</h2><p>paragraph {i} with <a href='/{i}'>a link</a></p>"
        f"<ul><li>first {i}</li><li>second</li></ul></div>" for i in range(sections)) + "</body></html>"


def page_of_leaves(sections):
    """A page that opens with text and repeats texts, with images and tables among them."""
    return "<html><body>opening text" + "".join(
        f"<div><p>same words</p><img src='/{i}.png'><table><tr><th>a</th></tr><tr><td>{i}</td></tr></table>"
        f"same words<br><span>item {i}</span></div>" for i in range(sections)) + "</body></html>"


def large_results(page):
    flat = HTMLFlatLoader().load(page)
    return flat, HTMLNestedLoader().load(page), StructuredElementChunker().chunk(flat)


@contextlib.contextmanager
def collector_pause(on):
    """The host's switch of the collector pause set to `on` for a while, then as it was."""
    before = sorvane.get_collector_pause()
    sorvane.set_collector_pause(on)
    try:
        yield
    finally:
        sorvane.set_collector_pause(before)


@contextlib.contextmanager
def collector(enabled):
    """The collector enabled or disabled for a while, then as it was."""
    was_enabled = gc.isenabled()
    (gc.enable if enabled else gc.disable)()
    try:
        yield
    finally:
        (gc.enable if was_enabled else gc.disable)()


class Observer:
    """A value of the caller's whose hash notes the collector's state and the arena allocator, as
    code of the caller run from inside a call that builds a large result sees them."""

    def __init__(self, seen, during=None):
        self.seen, self.during = seen, during

    def __hash__(self):
        self.seen.append((gc.isenabled(), arena_allocator()))
        if self.during:
            self.during()
        return 1

    def __eq__(self, other):
        return isinstance(other, Observer)


def hashing(seen, during=None):
    # The configuration's values are hashed while its hashable form is built.
    return dict_to_hashable({"a": [1, 2], "b": Observer(seen, during)})


PASS_ELEMENTS = [{"text": f"Paragraph {i} of the text.", "structure": "paragraph", "metadata": dict(BASE)}
                 for i in range(100)] + [
    {"text": "", "structure": "table", "metadata": dict(BASE, raw_table=[["a"], ["1"]])}]


def chunking(seen, during=None):
    # A chunk pass over a list builds its chunks while it runs, the caller's table chunker with it.
    class Observing(TableChunker):
        def chunk(self, elements, **kwargs):
            Observer(seen, during).__hash__()
            return super().chunk(elements, **kwargs)

    return StructuredElementChunker(table_chunker=Observing()).chunk(PASS_ELEMENTS)


@pytest.mark.parametrize("call", [hashing, chunking])
@pytest.mark.parametrize("collector_enabled", [True, False])
@pytest.mark.parametrize("pause", [False, True])
def test_a_call_changes_the_collector_only_when_asked_and_never_the_arena_allocator(call, collector_enabled, pause):
    seen, allocator = [], arena_allocator()
    with collector_pause(pause), collector(collector_enabled):
        result = call(seen)
        after = gc.isenabled()
    assert seen == [(collector_enabled and not pause, allocator)]
    assert after is collector_enabled
    assert arena_allocator() == allocator
    assert result


@pytest.mark.parametrize("call", [hashing, chunking])
def test_the_collector_is_back_on_after_a_paused_call_fails(call):
    seen = []

    def fail():
        raise RuntimeError("the caller's code failed")

    with collector_pause(True):
        assert gc.isenabled()
        with pytest.raises(RuntimeError, match="the caller's code failed"):
            call(seen, fail)
        assert gc.isenabled()
    assert [enabled for enabled, _ in seen] == [False]


@pytest.mark.parametrize("pause", [False, True])
def test_switching_the_pause_during_a_call_leaves_the_collector_as_it_was(pause):
    # A pause begun while the switch was off must not end one it never began, and one begun
    # while it was on must still end.
    seen = []
    with collector_pause(pause):
        hashing(seen, lambda: sorvane.set_collector_pause(not pause))
        assert gc.isenabled()
        hashing([])  # under the switch now left the other way round
        assert gc.isenabled()
    assert [enabled for enabled, _ in seen] == [not pause]


@pytest.mark.parametrize("pause", [False, True])
def test_overlapping_paused_calls_on_two_threads_resume_the_collector_when_the_last_ends(pause):
    # One call stays inside while another thread's call begins and ends: the collector stays
    # paused for the first, and runs again once it ends.
    inside, other_done, seen = threading.Event(), threading.Event(), []

    def wait_for_the_other():
        inside.set()
        assert other_done.wait(30)
        seen.append(gc.isenabled())

    def other():
        assert inside.wait(30)
        try:
            hashing([])
            seen.append(gc.isenabled())
        finally:
            other_done.set()

    with collector_pause(pause):
        thread = threading.Thread(target=other)
        thread.start()
        try:
            hashing([], wait_for_the_other)
        finally:
            other_done.set()
            thread.join()
        assert gc.isenabled()
    assert seen == [not pause, not pause]


@pytest.mark.parametrize("value", [None, 0, 1, "yes", [True]])
def test_the_collector_pause_switch_takes_only_a_bool(value):
    before = sorvane.get_collector_pause()
    with pytest.raises(TypeError, match=r"^enabled must be a bool, not " + type(value).__name__ + "$"):
        sorvane.set_collector_pause(value)
    assert sorvane.get_collector_pause() is before


def test_the_collector_pause_is_off_until_switched_on_and_importing_sorvane_loads_nothing():
    script = (
        "import sys, sorvane\n"
        "print('sorvane._native' in sys.modules, sorvane.get_collector_pause())\n"
        "sorvane.set_collector_pause(True)\n"
        "print(sorvane.get_collector_pause())\n"
    )
    assert child_output(script) == "False False\nTrue\n"


def containers_under(value):
    """Every list and dict in `value`, walked without recursion."""
    found, pending = [], [value]
    while pending:
        item = pending.pop()
        if isinstance(item, (list, dict)):
            found.append(item)
            pending.extend(item.values() if isinstance(item, dict) else item)
    return found


class Node:
    pass


@pytest.mark.parametrize("file_id", [None, "file", ["a", "list", {"of": ["its", "own"]}]])
def test_chunks_built_out_of_the_collectors_sight_are_in_its_care_when_handed_over(file_id):
    # Enough PDF elements for more than two batches of chunks, each holding a list of position dicts.
    elements = [{"text": f"Paragraph {i} of a long enough text to fill chunks.", "structure": "paragraph",
                 "metadata": dict(BASE, coordinates=[i, i + 1, 300 + i, 900 + i], page_number=1 + i // 40)}
                for i in range(30000)]
    # Then a table whose metadata holds lists of its own, and paragraphs with no position at all.
    elements.append({"text": "| a | b |\n|---|---|\n| 1 | 2 |", "structure": "table",
                     "metadata": dict(BASE, raw_table=[["a", "b"], ["1", "2"]], html_tags=["table", "tr"])})
    elements += [{"text": f"Closing paragraph {i} with no position.", "structure": "paragraph", "metadata": dict(BASE)}
                 for i in range(300)]
    chunks = StructuredElementChunker().chunk(elements, **({} if file_id is None else {"file_id": file_id}))
    assert len(chunks) > 1100 and chunks[0]["metadata"]["position"][0]["coordinates"] == [0, 1, 300, 900]
    assert any(c["metadata"].get("raw_table") == [["a", "b"], ["1", "2"]] for c in chunks)
    if file_id is not None:
        assert chunks[-1]["metadata"]["file_id"] == file_id
    # Lists are always in the collector's care; a dict is wherever it holds one, and only there,
    # as the interpreter keeps its own dicts.
    containers = containers_under(chunks)
    holders = [c for c in containers if isinstance(c, list) or any(isinstance(v, (list, dict)) for v in c.values())]
    assert holders and all(gc.is_tracked(c) for c in holders)
    held = {id(c) for c in holders}
    plain = [c for c in containers if id(c) not in held]
    assert all(not gc.is_tracked(c) for c in plain)
    assert plain or isinstance(file_id, list)
    # So a cycle the caller makes through a chunk's position list is collected.
    node = Node()
    node.chunks = chunks
    chunks[0]["metadata"]["position"][0]["coordinates"].append(node)
    gone = weakref.ref(node)
    del node, chunks, containers, holders, plain
    gc.collect()
    assert gone() is None


# A report's lines, as a PDF loader gives them: each holds its position as a list.
REPORT_LINES = [{"text": f"Line {i} of the report.", "structure": "uncategorized",
                 "metadata": dict(BASE, font_size=11, font_family="Helvetica", coordinates=[72, 540, 100 + i % 40, 90 + i % 40],
                                  layout_width=612, layout_height=792, page_number=1 + i // 40)} for i in range(3000)]


@pytest.mark.parametrize("parse", [PDFParser().parse, TXTParser().parse, TableCaptionParser().parse])
def test_parsed_lists_built_out_of_the_collectors_sight_are_in_its_care_when_handed_over(parse):
    result = parse(REPORT_LINES)
    assert [e["text"] for e in result[:2]] == ["Line 0 of the report.", "Line 1 of the report."]
    holders = [c for c in containers_under(result)
               if isinstance(c, list) or any(isinstance(v, (list, dict)) for v in c.values())]
    assert len(holders) > 6000 and all(gc.is_tracked(c) for c in holders)
    # So a cycle the caller makes through an element's position list is collected.
    node = Node()
    node.result = result
    result[-1]["metadata"]["coordinates"].append(node)
    gone = weakref.ref(node)
    del node, result, holders
    gc.collect()
    assert gone() is None


def txt_result(folder):
    path = os.path.join(folder, "lines.txt")
    with open(path, "w", encoding="utf-8") as out:
        out.writelines(f"line {i} of a text file\n" for i in range(3000))
    return TXTLoader().load(path)


def csv_result(folder):
    path = os.path.join(folder, "rows.csv")
    with open(path, "w", encoding="utf-8") as out:
        out.write("page,structure,text\n" + "".join(f"{i},paragraph,row {i} of a table\n" for i in range(3000)))
    return PandasLoader().load(path)


def xlsx_result(folder):
    # Three sheets, each its own table element.
    return OpenpyxlLoader().load(os.path.join(os.path.dirname(__file__), "..", "fixtures", "xlsx", "workbook.xlsx"))


@pytest.mark.parametrize("load", [
    txt_result,
    csv_result,
    xlsx_result,
    lambda folder: HTMLFlatLoader().load(large_page(600)),
    lambda folder: HTMLNestedLoader().load(large_page(600)),
    lambda folder: HTMLNestedLoader().load(page_of_leaves(600)),
    lambda folder: HTMLFlatLoader().load(page_of_leaves(600)),
    lambda folder: HTMLFlatLoader().load(large_page(600), element_metadata={
        "source": "s", "source_type": "html", "loaded_datetime": "now", "authors": ["a", "b"]}),
], ids=["txt", "csv", "xlsx", "html_flat", "html_nested", "html_nested_leaves", "html_flat_leaves", "html_flat_caller_list"])
def test_loaded_elements_built_out_of_the_collectors_sight_are_in_its_care_when_handed_over(tmp_path, load):
    result = load(str(tmp_path))
    found = containers_under(result)
    # Lists are always in the collector's care; a dict is wherever it holds one, and one of plain
    # values stays out of it, as the interpreter itself keeps such a dict.
    holders = {id(c) for c in found if isinstance(c, list) or any(isinstance(v, (list, dict)) for v in c.values())}
    assert holders and all(gc.is_tracked(c) for c in found if id(c) in holders)
    assert not any(gc.is_tracked(c) for c in found if id(c) not in holders)
    # So a cycle the caller makes through the innermost list is collected.
    node = Node()
    node.result = result
    [c for c in found if isinstance(c, list)][-1].append(node)
    gone = weakref.ref(node)
    del node, result, found
    gc.collect()
    assert gone() is None


@pytest.mark.parametrize("collector_enabled", [True, False])
def test_large_results_restore_the_collector_and_the_arena_allocator(collector_enabled):
    page = large_page(4000)
    allocator, was_enabled = arena_allocator(), gc.isenabled()
    (gc.enable if collector_enabled else gc.disable)()
    try:
        flat, nested, chunks = large_results(page)
        assert gc.isenabled() is collector_enabled
        # A streamed load turns its elements into Python values batch by batch, each in a scope.
        slides = PythonPPTXLoader().load(os.path.join(os.path.dirname(__file__), "..", "fixtures", "pptx", "deck.pptx"))
        assert gc.isenabled() is collector_enabled
    finally:
        (gc.enable if was_enabled else gc.disable)()
    assert arena_allocator() == allocator
    assert slides and all(element["metadata"]["source_type"] for element in slides)
    assert [e["text"] for e in flat[:4]] == ["Section 0", "paragraph 0 with [a link](/0)", "- first 0\n- second",
                                             "Section 1"]
    assert nested[0]["content"][0] == {"tag": "h2", "class": None, "content": [{"tag": "text", "content": "Section 0"}]}
    assert "Section 3999" in chunks[-1]["text"]


@pytest.mark.parametrize("pause", [False, True])
@pytest.mark.parametrize("collector_enabled", [True, False])
def test_large_results_built_on_many_threads_at_once_match_the_serial_ones(collector_enabled, pause):
    # The chunker keeps its scope open while it runs without the GIL, and a page load keeps the
    # collector paused while it frees the page without the GIL, so pauses of several threads
    # overlap.
    page = large_page(1500)
    allocator, was_enabled = arena_allocator(), gc.isenabled()

    def without_load_time(results):  # the clock may pass a second between two loads
        return re.sub(r"'loaded_datetime': '[^']*'", "", repr(results))

    (gc.enable if collector_enabled else gc.disable)()
    try:
        with collector_pause(pause):
            serial = without_load_time(large_results(page))
            with concurrent.futures.ThreadPoolExecutor(6) as pool:
                threaded = list(pool.map(lambda _: without_load_time(large_results(page)), range(12)))
        assert gc.isenabled() is collector_enabled
    finally:
        (gc.enable if was_enabled else gc.disable)()
    assert all(result == serial for result in threaded)
    assert arena_allocator() == allocator


def test_the_collector_resumes_once_overlapping_pauses_have_held_it_for_a_second():
    # A chunk pass keeps the collector paused while it runs; a page loaded on another thread
    # pauses it as well. Pauses that keep overlapping must not keep it paused for good: the
    # load's pause, ending more than a second after the pass began, lets it run again. (With the
    # pause switched on: off, neither pauses it at all.)
    page = large_page(1500)
    in_pass, loaded, seen = threading.Event(), threading.Event(), []

    class Waiting(TableChunker):
        def chunk(self, elements, **kwargs):
            seen.append(gc.isenabled())
            in_pass.set()
            assert loaded.wait(30)
            seen.append(gc.isenabled())
            return super().chunk(elements, **kwargs)

    def load_later():
        assert in_pass.wait(30)
        time.sleep(1.2)
        HTMLNestedLoader().load(page)
        loaded.set()

    elements = [{"text": f"Paragraph {i} of the text.", "structure": "paragraph", "metadata": {
        "source": "s", "source_type": "txt", "loaded_datetime": "d"}} for i in range(100)]
    elements.append({"text": "", "structure": "table", "metadata": {
        "source": "s", "source_type": "txt", "loaded_datetime": "d", "raw_table": [["a"], ["1"]]}})
    assert gc.isenabled()
    loader = threading.Thread(target=load_later)
    loader.start()
    try:
        with collector_pause(True):
            StructuredElementChunker(table_chunker=Waiting()).chunk(elements)
    finally:
        loaded.set()
        loader.join()
    assert seen == [False, True]
    assert gc.isenabled()


def test_memory_a_large_result_took_is_given_back_once_it_is_dropped():
    # In a child, to read its resident size alone. Pages of a few arenas each, loaded and dropped
    # many times over: whatever a load keeps back beyond its result would pile up here.
    script = RESIDENT_MB + """
from test_boundary import large_page
from sorvane.loader.csv import PandasLoader
from sorvane.loader.html import HTMLBaseLoader, HTMLFlatLoader, HTMLNestedLoader
pages = [large_page(sections) for sections in (1500, 2500, 3500)]
def load_all():
    for page in pages:
        for loader in (HTMLFlatLoader(), HTMLNestedLoader()):
            result = loader.load(page)
            del result
for _ in range(5):
    load_all()
settled = resident_mb()
for _ in range(40):
    load_all()
print(resident_mb() - settled)
"""
    assert int(child_output(script, timeout=300)) < 24


def test_a_load_that_runs_out_of_memory_raises_memory_error_naming_the_file(tmp_path):
    # In a child whose address space is limited to 128 MB beyond what it has mapped: loads that
    # need more fail with MemoryError and leave the interpreter working; files beyond the element
    # limit are refused before their elements take any memory.
    script = f"""
import json, resource
from sorvane.loader import PipelineLoader
from sorvane.loader.json import JSONElementsLoader
from sorvane.loader.txt import TXTLoader
pipeline = PipelineLoader()
pipeline.add_loader(TXTLoader())
def write(name, data):
    path = {str(tmp_path)!r} + "/" + name
    with open(path, "wb") as out:
        out.write(data)
    return path
element = json.dumps({{"text": "t", "metadata": {{"source": "s", "source_type": "txt", "loaded_datetime": "d"}}}})
cases = [
    (TXTLoader(), write("lines.txt", b"x\\n" * 1_000_000)),
    (pipeline, write("pipeline.txt", b"x\\n" * 1_000_000)),
    (JSONElementsLoader(), write("elements.json", ("[" + ",".join([element] * 500_000) + "]").encode())),
    (TXTLoader(), write("over.txt", b"\\n" * 1_000_001)),
    (JSONElementsLoader(), write("over.json", b"[" + b"{{}}," * 1_000_000 + b"{{}}]")),
]
small = write("small.txt", b"one\\ntwo\\n")
TXTLoader().load(small)  # the file type database is read before memory is limited
mapped = next(int(line.split()[1]) * 1024 for line in open("/proc/self/status") if line.startswith("VmSize:"))
resource.setrlimit(resource.RLIMIT_AS, (mapped + 128 * 2**20, resource.RLIM_INFINITY))
for loader, path in cases:
    try:
        print("loaded", len(loader.load(path)))
    except (MemoryError, ValueError) as error:
        print(type(error).__name__, error)
print(len(TXTLoader().load(small)))
"""
    folder = str(tmp_path)
    assert child_output(script).splitlines() == [
        f"MemoryError TXTLoader.load(): not enough memory to load '{folder}/lines.txt'",
        f"MemoryError PipelineLoader.load(): not enough memory to load '{folder}/pipeline.txt'",
        f"MemoryError JSONElementsLoader.load(): not enough memory to load '{folder}/elements.json'",
        f"MemoryError TXTLoader.load(): not enough memory to load '{folder}/over.txt'",
        f"MemoryError JSONElementsLoader.load(): not enough memory to load '{folder}/over.json'",
        "2",
    ]


def test_element_lists_loaded_on_many_threads_at_once_match_and_give_their_memory_back():
    # In a child, to read its resident size alone. Loads running side by side bring the pages of
    # their lists in before they take the GIL; what a load brought in and did not use must go
    # back with it, or every load would keep up to an arena.
    script = RESIDENT_MB + """
import concurrent.futures, re
from sorvane.loader.pptx import PythonPPTXLoader
deck = %r
def without_load_time(result):
    return re.sub(r"'loaded_datetime': '[^']*'", "", repr(result))
loader = PythonPPTXLoader()
serial = without_load_time(loader.load(deck))
with concurrent.futures.ThreadPoolExecutor(8) as pool:
    def side_by_side():
        return list(pool.map(lambda _: loader.load(deck), range(32)))
    for _ in range(3):
        side_by_side()
    settled = resident_mb()
    for _ in range(15):
        results = side_by_side()
        assert all(without_load_time(result) == serial for result in results)
        del results
print(resident_mb() - settled)
""" % os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "pptx", "long.pptx")
    assert int(child_output(script, timeout=300)) < 24


def test_element_lists_match_while_threads_start_beside_them(tmp_path):
    # In a child, since the fault it guards against ends the process. The interpreter takes the
    # chunks of a thread's frame stack (one as each thread starts) from the same allocator as its
    # object arenas: while loads on other threads keep our allocator in place, those requests
    # must never be taken for the arena size, nor be handed an arena's place. A deck whose
    # batches of elements are large enough to have arenas readied for them.
    bench = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench")
    deck = str(tmp_path / "slides.pptx")
    subprocess.run([sys.executable, os.path.join(bench, "generate_pptx.py"), deck, "150"], check=True,
                   capture_output=True)
    script = """
import concurrent.futures, re
from sorvane.loader.pptx import PythonPPTXLoader
loader = PythonPPTXLoader()
def without_load_time(result):
    return re.sub(r"'loaded_datetime': '[^']*'", "", repr(result))
serial = without_load_time(loader.load(%r))
def matches(_):
    return without_load_time(loader.load(%r)) == serial
same = True
for _ in range(6):
    with concurrent.futures.ThreadPoolExecutor(8) as pool:  # its threads start as loads run
        same = all(pool.map(matches, range(48))) and same
print(same)
""" % (deck, deck)
    assert child_output(script, timeout=300) == "True\n"


def test_element_lists_give_every_short_text_back_as_it_was_and_share_the_repeated_ones():
    # Over a thousand distinct short texts, most coming back a few times, many within one batch of
    # elements: the strs the list keeps for them change hands while a batch is converted, and
    # each cell and each table's text must still come back as itself, a repeated one shared.
    deck = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "pptx", "words.pptx")
    tables = PythonPPTXLoader().load(deck)
    assert len(tables) == 280
    shared = apart = 0
    for table in tables:
        rows = [[cell.strip() for cell in line.split("|")[2:-1]] for line in table["text"].split("\n")[2:]]
        assert rows == table["metadata"]["raw_table"]
        assert all(re.fullmatch(r"w\d+", cell) for row in rows for cell in row)
        cells = [cell for row in table["metadata"]["raw_table"] for cell in row]
        for i, cell in enumerate(cells):
            for other in cells[i + 1:]:
                if cell == other:
                    shared, apart = (shared + 1, apart) if cell is other else (shared, apart + 1)
    # A word repeated within a table is one str, unless another text took its slot in between.
    assert shared > 20 * apart


def test_large_results_go_through_an_arena_allocator_someone_else_installed():
    # In a child, since its arenas are never given back: arenas from the C library's heap,
    # which need not start on a page.
    script = """
import ctypes
from test_boundary import ArenaAllocator, arena_allocator, large_page, large_results
libc = ctypes.CDLL(None)
# alloc(ctx, size) is realloc(NULL, size); free(ctx, arena, size) is free(NULL): arenas are kept.
foreign = ArenaAllocator(None, ctypes.cast(libc.realloc, ctypes.c_void_p).value,
                         ctypes.cast(libc.free, ctypes.c_void_p).value)
ctypes.pythonapi.PyObject_SetArenaAllocator(ctypes.byref(foreign))
installed = arena_allocator()
flat, nested, chunks = large_results(large_page(4000))
print(arena_allocator() == installed, len(flat), flat[-1]["text"], len(nested))
# Memory of our own, advised for huge pages, would be freed by an allocator that never mapped it.
print(sum("hg" in line.split() for line in open("/proc/self/smaps") if line.startswith("VmFlags:")))
"""
    assert child_output(script) == "True 12000 - first 3999\n- second 4000\n0\n"


# --- Pickling never ends the process ----------------------------------------------------------

def test_every_pickle_protocol_either_pickles_or_refuses_with_an_exception():
    # In a child: the old protocols used to abort the interpreter. Components pickle by their
    # settings; objects with live state refuse with TypeError.
    script = """
import copy, pickle
from sorvane.chunker.structured_element import StructuredElementChunker
from sorvane.data_generator import MultiModelImageCaptionDataGenerator
from sorvane.loader.pdf import PyMuPDFLoader
from sorvane.parser.document import PDFParser
from sorvane.platform.datastore import HybridCache
from sorvane.tvr_router import LoaderRouter
from sorvane.validator import FileSizeValidator
outcomes = set()
for make in (FileSizeValidator, PyMuPDFLoader, PDFParser, StructuredElementChunker, LoaderRouter,
             lambda: MultiModelImageCaptionDataGenerator(model_api_keys={}), lambda: HybridCache(":memory:")):
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        try:
            outcomes.add(type(pickle.loads(pickle.dumps(make(), protocol))).__name__)
        except TypeError as error:
            outcomes.add("TypeError")
    for call in (lambda: make().__reduce_ex__(0), lambda: make().__reduce__()):
        try:
            call()
            outcomes.add("reduced")
        except TypeError:
            outcomes.add("TypeError")
print(sorted(outcomes))
"""
    assert child_output(script).strip() == str(sorted([
        "FileSizeValidator", "PyMuPDFLoader", "PDFParser", "StructuredElementChunker", "LoaderRouter",
        "MultiModelImageCaptionDataGenerator", "TypeError", "reduced"]))
