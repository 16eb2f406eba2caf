"""Every component that takes a file path takes it as str, bytes or os.PathLike, with a name that
is not UTF-8 among them (reaching the file system as its own bytes), and gives what it gives for
the plain str; anything else is a TypeError naming the argument."""

import asyncio
import base64
import json
import logging
import os
import pathlib
import shutil
import ssl

import pytest

import sorvane.downloader.html.scraper.web_scraper_executor as executor_module
from sorvane.downloader import DirectFileURLDownloader, GoogleDriveDownloader, LumeqDownloader, VantiroDownloader
from sorvane.downloader.html import HTMLDownloader, HTMLFirecrawlDownloader, RequestsDownloader
from sorvane.indexer.vector import VectorDBIndexer
from sorvane.loader import PipelineLoader
from sorvane.loader.audio import AudioLoader
from sorvane.loader.csv import PandasLoader
from sorvane.loader.docx import DOCX2PythonLoader, PythonDOCXLoader, PythonDOCXTableLoader
from sorvane.loader.google import GoogleDocsJSONLoader
from sorvane.loader.html import HTMLFlatLoader, HTMLNestedLoader
from sorvane.loader.image import ImageLoader
from sorvane.loader.json import JSONElementsLoader, VantiroJSONLoader
from sorvane.loader.loader_utils import create_base_element_metadata
from sorvane.loader.pdf import (
    AzureAIDocumentIntelligenceRawLoader,
    PDFMinerLoader,
    PDFMinerWordLoader,
    PDFPageLoader,
    PDFPlumberLoader,
    PyMuPDFLoader,
    PyMuPDFSpanLoader,
    TabulaLoader,
    TextInjectPDFPlumberLoader,
    UmbrixVisionOCRLoader,
)
from sorvane.loader.pptx import PythonPPTXLoader
from sorvane.loader.txt import TXTLoader
from sorvane.loader.video import VideoCaptionLoader, VideoTranscriptLoader
from sorvane.loader.video.video_loader_utils import is_supported_video_file
from sorvane.loader.xlsx import OpenpyxlLoader
from sorvane.platform.datastore import ChromaDataStore, HybridCache, LlamaIndexGraphRAGDataStore
from sorvane.platform.multimodal import AudioTranscript, BaseAudioToText, BaseVideoToCaption, Segment, TextResult
from sorvane.tvr_router import DownloaderRouter, LoaderRouter, ParserRouter
from sorvane.utils.file_utils import (
    create_folder,
    create_full_path,
    read_json_file,
    save_file,
    save_to_csv,
    save_to_json,
)
from sorvane.validator import (
    CharacterCountValidator,
    FileSizeValidator,
    MediaDurationValidator,
    PageCountValidator,
    PipelineValidator,
)
from sorvane.validator.model import ValidatorInput
from test_downloader import Service
from test_indexer_vector import InProcessEmbedder
from test_loader_pdf_services import AZURE_KEY, RESULT, services  # noqa: F401 (a fixture)
from test_tvr_router import _Server, certificates  # noqa: F401 (a fixture)

FIXTURES = pathlib.Path(__file__).resolve().parent.parent / "fixtures"


class CallersPath:
    """A caller's own os.PathLike."""

    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


# How a caller may name a path (given as bytes): each form must do what the str does.
FORMS = {
    "str": os.fsdecode,
    "bytes": os.fsencode,
    "pathlib": lambda path: pathlib.Path(os.fsdecode(path)),
    "PathLike-str": lambda path: CallersPath(os.fsdecode(path)),
    "PathLike-bytes": lambda path: CallersPath(os.fsencode(path)),
}
# A plain name, and one that is not UTF-8 (Python gives it as "caf\udce9").
NAMES = {"plain": b"cafe", "not-utf8": b"caf\xe9"}
WRONG = [(7, "int"), (None, "NoneType"), (["a.txt"], "list"), (CallersPath(7), None)]


def place(tmp_path, fixture, name):
    """The fixture copied under `name` (bytes, the extension kept) into a new folder; its bytes path."""
    folder = os.path.join(os.fsencode(tmp_path), b"in")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, name + os.path.splitext(os.fsencode(fixture))[1])
    shutil.copyfile(FIXTURES / fixture, path)
    return path


def comparable(value, name):
    """The value with the load time dropped and the file's name written as "<name>"."""
    if isinstance(value, dict):
        return {k: comparable(v, name) for k, v in value.items() if k != "loaded_datetime"}
    if isinstance(value, (list, tuple)):
        return [comparable(v, name) for v in value]
    if isinstance(value, str):
        return value.replace(name, "<name>")
    return value


def refused(call, argument, type_name):
    """`call` raises our TypeError naming `argument` and the type it was given."""
    with pytest.raises(TypeError) as info:
        call()
    if type_name is not None:  # an os.PathLike whose __fspath__ gives no path is Python's own message
        assert str(info.value) == f"{argument} must be str, bytes or os.PathLike, not {type_name}"


# --- loaders ----------------------------------------------------------------------------------

class Transcriber(BaseAudioToText):
    def __init__(self):
        self.sources = []

    async def convert(self, source):
        self.sources.append(source)
        await asyncio.sleep(0)
        return [AudioTranscript(start_time=0.0, end_time=1.0, lang_id="en", text="spoken")]


class Captioner(BaseVideoToCaption):
    def __init__(self):
        self.sources = []

    async def convert(self, source):
        self.sources.append(source)
        return TextResult(result="a test pattern", metadata={"segments": [Segment(segment_caption=["one"])]})


def txt_pipeline():
    pipeline = PipelineLoader()
    pipeline.add_loader(TXTLoader())
    return pipeline


LOADERS = [
    (PandasLoader, "csv/quoted.csv"),
    (DOCX2PythonLoader, "docx/content.docx"),
    (PythonDOCXLoader, "docx/content.docx"),
    (PythonDOCXTableLoader, "docx/content.docx"),
    (GoogleDocsJSONLoader, "google_docs/legacy.json"),
    (ImageLoader, "image/checkerboard.png"),
    (JSONElementsLoader, "json/chunked_elements.json"),
    (VantiroJSONLoader, "json/crawl_records.json"),
    (PDFMinerLoader, "pdf/a.pdf"),
    (PDFMinerWordLoader, "pdf/a.pdf"),
    (PDFPageLoader, "pdf/a.pdf"),
    (PDFPlumberLoader, "pdf/b.pdf"),
    (PyMuPDFLoader, "pdf/a.pdf"),
    (PyMuPDFSpanLoader, "pdf/a.pdf"),
    (TabulaLoader, "pdf/b.pdf"),
    (TextInjectPDFPlumberLoader, "pdf/b.pdf"),
    (PythonPPTXLoader, "pptx/words.pptx"),
    (TXTLoader, "txt/notes.md"),
    (OpenpyxlLoader, "xlsx/sales.xlsx"),
    (txt_pipeline, "txt/notes.md"),
    (lambda: VideoTranscriptLoader([Transcriber()]), "video/tone.mp4"),
]


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("make, fixture", LOADERS, ids=[f"{m.__name__}-{f}" for m, f in LOADERS])
def test_loaders_take_every_form_of_path(tmp_path, make, fixture, name, form):
    expected = comparable(make().load(str(FIXTURES / fixture)), os.path.basename(fixture))
    path = place(tmp_path, fixture, NAMES[name])
    loaded = make().load(FORMS[form](path))
    assert loaded and comparable(loaded, os.fsdecode(os.path.basename(path))) == expected
    # The metadata's source stays a str (the file's name as os.fsdecode gives it, where a
    # loader names the file).
    assert all(type(e["metadata"]["source"]) is str for e in loaded if "metadata" in e)


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("name", NAMES)
def test_media_loaders_hand_their_converters_the_path_as_a_str(tmp_path, name, form):
    audio = place(tmp_path, "audio/hello.wav", NAMES[name])
    transcriber = Transcriber()
    [element] = AudioLoader([transcriber]).load(FORMS[form](audio))
    assert transcriber.sources == [os.fsdecode(audio)]
    assert (element["text"], element["metadata"]["source"]) == ("spoken", os.fsdecode(os.path.basename(audio)))

    video = place(tmp_path, "video/ten_seconds.mp4", NAMES[name])
    captioner = Captioner()
    elements = VideoCaptionLoader(captioner).load(FORMS[form](video))
    assert captioner.sources == [os.fsdecode(video)]
    assert is_supported_video_file(FORMS[form](video)) is True
    assert elements and {e["metadata"]["source"] for e in elements} == {os.fsdecode(os.path.basename(video))}


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("name", NAMES)
def test_service_loaders_send_the_file_under_every_form_of_path(services, tmp_path, name, form):
    path = place(tmp_path, "pdf/services/two_pages.pdf", NAMES[name])
    with open(path, "rb") as pdf:
        content = pdf.read()
    services.analysis = RESULT
    assert AzureAIDocumentIntelligenceRawLoader(services.base + "/", AZURE_KEY).load(FORMS[form](path)) == RESULT
    assert base64.b64decode(json.loads(services.requests[0]["body"])["base64Source"]) == content
    services.ocr_body = json.dumps({"status": "SUCCESS", "pages": [{"text": "hello"}]}).encode()
    assert UmbrixVisionOCRLoader("user", "", "key").load(FORMS[form](path)) == {
        "status": "SUCCESS", "pages": [{"text": "hello"}]}
    assert content in services.requests[-1]["body"]


LOADER_CALLS = [
    (lambda bad: TXTLoader().load(bad), "source"),
    (lambda bad: PyMuPDFLoader().load(bad), "source"),
    (lambda bad: GoogleDocsJSONLoader().load(bad), "source"),
    (lambda bad: txt_pipeline().load(bad), "source"),
    (lambda bad: ImageLoader().is_image_file(bad), "source"),
    (lambda bad: create_base_element_metadata(bad, "txt"), "source"),
    (lambda bad: LoaderRouter().route(bad), "source"),
    (lambda bad: DownloaderRouter().route(bad), "source"),
]


@pytest.mark.parametrize("bad, type_name", WRONG)
@pytest.mark.parametrize("call, argument", LOADER_CALLS)
def test_loaders_and_routers_refuse_what_is_no_path(call, argument, bad, type_name):
    refused(lambda: call(bad), argument, type_name)


@pytest.mark.parametrize("bad, type_name", WRONG)
def test_is_text_file_answers_false_for_what_is_no_path(bad, type_name, caplog):
    # A question that never raises: a value that is no path names no text file, and the log says why.
    with caplog.at_level(logging.ERROR):
        assert TXTLoader().is_text_file(bad) is False
    assert f"source must be a path, not {type_name or type(bad).__name__}" in caplog.text


def test_html_loaders_read_an_os_pathlike_and_take_a_str_as_the_page(tmp_path):
    page = (FIXTURES / "html/article.html").read_text(encoding="utf-8")
    odd = os.path.join(os.fsencode(tmp_path), b"caf\xe9.html")
    with open(odd, "wb") as out:
        out.write(b"\xef\xbb\xbf" + page.encode())  # a byte order mark is no part of the page
    for loader in (HTMLFlatLoader(), HTMLNestedLoader()):
        expected = comparable(loader.load(page), "")
        for path in (pathlib.Path(os.fsdecode(odd)), CallersPath(odd)):
            assert comparable(loader.load(path), "") == expected
        # A str is the page itself, never a path; bytes could be either and are refused.
        with pytest.raises(ValueError, match="does not appear to be HTML"):
            loader.load(os.fsdecode(odd))
        with pytest.raises(TypeError, match=r"^source must be str \(the page\) or os.PathLike .*, not bytes$"):
            loader.load(page.encode())
        with pytest.raises(FileNotFoundError):
            loader.load(pathlib.Path(tmp_path / "missing.html"))
    # In a pipeline too, an os.PathLike names the file.
    pipeline = PipelineLoader()
    pipeline.add_loader(HTMLFlatLoader())
    assert comparable(pipeline.load(pathlib.Path(os.fsdecode(odd))), "") == comparable(HTMLFlatLoader().load(page), "")


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("name", NAMES)
def test_routers_take_every_form_of_path(tmp_path, name, form):
    for fixture in ("txt/notes.md", "pdf/a.pdf", "json/chunked_elements.json"):
        path = place(tmp_path, fixture, NAMES[name])
        given = FORMS[form](path)
        plain = str(FIXTURES / fixture)
        assert LoaderRouter().route(given) == LoaderRouter().route(plain)
        assert DownloaderRouter().route(given) == {"downloader_type": "local_file"}
        assert TXTLoader().is_text_file(given) == (fixture != "pdf/a.pdf")
        assert ImageLoader().is_image_file(given) is False
    assert ParserRouter().route(given) == ParserRouter().route(plain)


def test_an_os_pathlike_given_to_a_router_is_never_an_address():
    assert LoaderRouter().route("youtube.com/watch")["loader_type"] == "audio_loader"
    assert LoaderRouter().route(CallersPath("youtube.com/watch"))["loader_type"] == "uncategorized"
    # Routed without the probe an address would get (nothing listens on port 9).
    assert DownloaderRouter().route(CallersPath("https://127.0.0.1:9/x")) == {"downloader_type": "uncategorized"}
    assert DownloaderRouter().route(CallersPath("https://www.youtube.com/watch?v=x")) == {
        "downloader_type": "uncategorized"}


def test_the_downloader_router_reads_its_ca_file_under_every_form_of_path(certificates):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certificates / "server.pem", certificates / "server.key")
    server = _Server(context)
    try:
        server.httpd.routes["/f"] = (200, {"Content-Type": "application/pdf"})
        for form in FORMS.values():  # verified with the file: no retry on the default store
            given = form(os.fsencode(certificates / "server.pem"))
            assert DownloaderRouter().route(server.url("/f"), ca_certs_path=given) == {
                "downloader_type": "direct_file_url"}
        for bad, type_name in WRONG:
            if bad is not None:  # None names no file
                refused(lambda: DownloaderRouter().route(server.url("/f"), ca_certs_path=bad), "ca_certs_path",
                        type_name)
    finally:
        server.close()


# --- validators -------------------------------------------------------------------------------

VALIDATORS = [
    (lambda: FileSizeValidator(max_file_size=100), "pdf/a.pdf"),
    (lambda: PageCountValidator(max_pages=1), "pdf/a.pdf"),
    (lambda: CharacterCountValidator(max_character_length=10), "validator/bom_crlf.txt"),
    (lambda: MediaDurationValidator(max_duration_seconds=1), "audio/hello.wav"),
    (lambda: PipelineValidator().add_validator(FileSizeValidator(max_file_size=100))
     .add_validator(CharacterCountValidator(max_character_length=10)), "validator/bom_crlf.txt"),
]


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("make, fixture", VALIDATORS)
def test_validators_take_every_form_of_path(tmp_path, make, fixture, name, form):
    with ValidatorInput.from_path(str(FIXTURES / fixture)) as record:
        expected = make().validate(record)
    path = place(tmp_path, fixture, NAMES[name])
    with ValidatorInput.from_path(FORMS[form](path)) as record:
        assert record.name == os.fsdecode(os.path.basename(path))
        assert make().validate(record) == expected


@pytest.mark.parametrize("bad, type_name", WRONG)
def test_validator_input_refuses_what_is_no_path(bad, type_name):
    refused(lambda: ValidatorInput.from_path(bad), "path", type_name)


# --- file helpers, the cache and the stores -----------------------------------------------------

@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("name", NAMES)
def test_file_helpers_write_and_read_under_every_form_of_path(tmp_path, name, form):
    folder = os.path.join(os.fsencode(tmp_path), NAMES[name], b"deep")
    given = FORMS[form](folder)
    value = {"caf\u00e9": [1, 2.5, None]}

    path = save_to_json(value, given, "page")
    assert path == os.fsdecode(os.path.join(folder, b"page.json"))  # a str, as os.fsdecode gives it
    assert read_json_file(FORMS[form](os.path.join(folder, b"page.json"))) == value
    assert create_full_path(given, "page", "json") == path

    save_to_csv([{"a": 1}], given, "table")
    with open(os.path.join(folder, b"table.csv"), encoding="utf-8") as table:
        assert table.read().splitlines() == ["a", "1"]
    save_file("text", FORMS[form](os.path.join(folder, b"note.txt")))
    create_folder(FORMS[form](os.path.join(folder, b"sub")))
    assert sorted(os.listdir(folder)) == [b"note.txt", b"page.json", b"sub", b"table.csv"]
    with open(os.path.join(folder, b"note.txt")) as note:
        assert note.read() == "text"


FILE_HELPER_CALLS = [
    (lambda bad: create_folder(bad), "folder_path"),
    (lambda bad: create_full_path(bad, "n", "json"), "dir_path"),
    (lambda bad: save_to_json({}, bad, "n"), "folder_path"),
    (lambda bad: save_to_csv([], bad, "n"), "folder_path"),
    (lambda bad: save_file("text", bad), "filename"),
    (lambda bad: read_json_file(bad), "file_path"),
]


@pytest.mark.parametrize("bad, type_name", WRONG)
@pytest.mark.parametrize("call, argument", FILE_HELPER_CALLS)
def test_file_helpers_and_cache_refuse_what_is_no_path(call, argument, bad, type_name):
    refused(lambda: call(bad), argument, type_name)


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("name", NAMES)
def test_hybrid_cache_keeps_its_file_under_every_form_of_path(tmp_path, name, form):
    path = os.path.join(os.fsencode(tmp_path), NAMES[name] + b".sqlite")
    HybridCache(FORMS[form](path)).store("key", [{"text": "t"}])
    assert os.path.exists(path)
    assert HybridCache(os.fsdecode(path)).retrieve("key") == [{"text": "t"}]
    for bad, type_name in WRONG:
        if bad is not None:  # None keeps the entries in memory only
            refused(lambda: HybridCache(bad), "path", type_name)


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("name", NAMES)
def test_local_chroma_store_keeps_its_files_under_every_form_of_path(tmp_path, name, form):
    folder = os.path.join(os.fsencode(tmp_path), NAMES[name])
    chunk = {"text": "t", "structure": "paragraph",
             "metadata": {"source": "s", "source_type": "txt", "loaded_datetime": "d", "chunk_id": "c0", "file_id": "f"}}

    def options(directory):
        return {"vectorizer_kwargs": {"model": "local/m"}, "db_engine": "chroma",
                "db_config": {"collection_name": "docs", "persist_directory": directory}}

    indexer = VectorDBIndexer(em_invoker_map={"local": InProcessEmbedder})
    assert indexer.index_file_chunks([chunk], "f", **options(FORMS[form](folder)))["total"] == 1
    assert os.listdir(folder)
    # Another indexer finds the chunk through the plain str.
    again = VectorDBIndexer(em_invoker_map={"local": InProcessEmbedder})
    assert [c["text"] for c in again.get_file_chunks("f", **options(os.fsdecode(folder)))["chunks"]] == ["t"]
    for bad, type_name in WRONG:
        if bad is not None:  # None keeps the collection in memory
            refused(lambda: ChromaDataStore(collection_name="docs", persist_directory=bad,
                                            em_invoker=InProcessEmbedder(model_name="m")), "persist_directory", type_name)


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("name", NAMES)
def test_graph_store_keeps_its_file_under_every_form_of_path(tmp_path, name, form):
    path = os.path.join(os.fsencode(tmp_path), NAMES[name] + b".sqlite")
    assert LlamaIndexGraphRAGDataStore(persist_path=FORMS[form](path)).get_nodes() == []
    assert os.listdir(os.fsencode(tmp_path)) == [os.path.basename(path)]
    for bad, type_name in WRONG:
        if bad is not None:  # None keeps the graph in memory
            refused(lambda: LlamaIndexGraphRAGDataStore(persist_path=bad), "persist_path", type_name)


# --- downloaders' output folders ----------------------------------------------------------------

PAGE = b"<html><head><title>T</title></head><body><p>caf\xc3\xa9</p></body></html>"
JSON = "application/json"


@pytest.fixture
def server(monkeypatch):
    drive_file = {"data": {"filename": "report.txt", "file": "aGVsbG8="}}
    running = Service()
    for path, kind, body in [
        ("/page.html", "text/html; charset=utf-8", PAGE),
        ("/report.pdf", "application/pdf", (FIXTURES / "pdf/a.pdf").read_bytes()),
        ("/api/v1/data", JSON, b'{"data": []}'),
        ("/auth", JSON, b"{}"),
        ("/web/page", JSON, b'{"title": "T"}'),
        ("/v2/scrape", JSON, json.dumps({"success": True, "data": {"html": PAGE.decode()}}).encode()),
        ("/auth/token", JSON, b'{"token": "tok"}'),
        ("/integrations", JSON, b'{"integrations": [{"name": "google_drive"}]}'),
        ("/integrations/google_drive/actions/download_file", JSON, json.dumps({"items": [drive_file]}).encode()),
    ]:
        running.on(path, (200, {"Content-Type": kind}, body))
    running.on("/probe", 204)
    monkeypatch.setattr(executor_module, "CONNECTIVITY_CHECK_URL", running.base + "/probe")
    yield running
    running.close()


FAST = {"base_delay": 0.01, "jitter": False, "max_retries": 0}

DOWNLOADS = {
    "RequestsDownloader": lambda s, out: RequestsDownloader().download(s.base + "/page.html", out),
    "HTMLDownloader": lambda s, out: HTMLDownloader().download(s.base + "/page.html", out),
    "HTMLDownloader-many": lambda s, out: HTMLDownloader().download_from_multiple_urls([s.base + "/page.html"], out),
    "HTMLFirecrawlDownloader": lambda s, out: HTMLFirecrawlDownloader("k", api_url=s.base).download(
        "https://example.test/p", out),
    "DirectFileURLDownloader": lambda s, out: DirectFileURLDownloader(retry_config=FAST).download(
        s.base + "/report.pdf", out),
    "VantiroDownloader": lambda s, out: VantiroDownloader(s.base + "/api/v1/data", retry_config=FAST).download(
        "example.com", out, start_date="2024-01-01T00:00:00Z", end_date="2024-01-02T00:00:00Z"),
    "LumeqDownloader": lambda s, out: LumeqDownloader(s.base, "secret", retry_config=FAST).download(
        "https://shop.example/p", out),
    "GoogleDriveDownloader": lambda s, out: GoogleDriveDownloader("key", "ann", "pw", api_base_url=s.base).download(
        "https://drive.google.com/file/d/abc/view", out),
}


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("downloader", DOWNLOADS)
def test_downloaders_write_into_every_form_of_output_folder(server, tmp_path, downloader, name, form):
    folder = os.path.join(os.fsencode(tmp_path), NAMES[name])
    paths = DOWNLOADS[downloader](server, FORMS[form](folder))
    # The paths come back as str, each naming a file in the folder by its own bytes.
    written = os.listdir(folder)
    assert len(paths) == len(written) >= 1
    assert sorted(paths) == sorted(os.fsdecode(os.path.join(folder, entry)) for entry in written)


@pytest.mark.parametrize("bad, type_name", WRONG)
@pytest.mark.parametrize("downloader", DOWNLOADS)
def test_downloaders_refuse_an_output_that_is_no_path_before_fetching(server, downloader, bad, type_name):
    refused(lambda: DOWNLOADS[downloader](server, bad), "output", type_name)
    fetched = [r["path"] for r in server.requests if r["path"] not in ("/auth/token", "/integrations")]  # sign-in
    assert fetched == []
