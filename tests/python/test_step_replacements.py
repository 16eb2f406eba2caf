"""A Python subclass's own step is the one its public operation calls; deferring to super() gives ours.

Each case names a class, the step replaced, what the replacement returns, and how the public
operation shows the replacement's result. The same table checks that a subclass deferring to
super() is called and gets the base class's result.
"""

import base64
import http.server
import pathlib
import threading

import pytest

from sorvane.loader.docx import PythonDOCXTableLoader
from sorvane.model.downloader_type import DOWNLOADER_TYPE_KEY, DownloaderType
from sorvane.model.loader_type import LOADER_TYPE_KEY, LoaderType
from sorvane.parser.image import ImageMIMENormalizationParser
from sorvane.tvr_router import DownloaderRouter, LoaderRouter

FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "fixtures"
IMAGES = FIXTURES / "image"
META = {"source": "doc", "source_type": "pdf", "loaded_datetime": "2024-01-01 00:00:00"}


def b64(data):
    return base64.b64encode(data).decode()


def image_list(path):
    media = {"media_type": "image", "media_content": b64(path.read_bytes()), "media_content_type": "base64",
             "media_id": "image_0123456789abcdef"}
    return [{"text": "[image_0123456789abcdef]", "structure": "image", "metadata": {**META, "media": [media]}}]


def stored_content(parser, path):
    return parser.parse(image_list(path))[0]["metadata"]["media"][0]["media_content"]


class _Head(http.server.BaseHTTPRequestHandler):
    def do_HEAD(self):
        self.server.requests.append(self.path)
        self.send_response(200)
        self.send_header("Content-Type", "application/pdf")
        self.end_headers()

    def log_message(self, *args):
        pass


@pytest.fixture
def address():
    """The address of a loopback server answering HEAD as a PDF file, and the requests it saw."""
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Head)
    httpd.requests = []
    thread = threading.Thread(target=httpd.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{httpd.server_address[1]}/file", httpd.requests
    httpd.shutdown()
    httpd.server_close()


def downloader_kind(router, url):
    return router.route(url)[DOWNLOADER_TYPE_KEY]


def loader_kind(router, tmp_path):
    path = tmp_path / "notes.txt"
    path.write_text("plain words\n")
    return router.route(str(path))[LOADER_TYPE_KEY]


# (class, step, what the replacement returns, public operation (obj, context) -> result, that
# result when the replacement's answer is used)
CASES = [
    pytest.param(ImageMIMENormalizationParser, "_normalize_image", "REPLACED",
                 lambda obj, ctx: stored_content(obj, IMAGES / "three_frames.gif"), "REPLACED",
                 id="image-normalize"),
    # The decoded bytes are a PNG: an accepted type, so the GIF's text is kept as it came.
    pytest.param(ImageMIMENormalizationParser, "_decode_base64", (IMAGES / "picture.png").read_bytes(),
                 lambda obj, ctx: stored_content(obj, IMAGES / "three_frames.gif"),
                 b64((IMAGES / "three_frames.gif").read_bytes()), id="image-decode"),
    pytest.param(ImageMIMENormalizationParser, "_safely_convert_image_with_pil", b"converted",
                 lambda obj, ctx: stored_content(obj, IMAGES / "three_frames.gif"), b64(b"converted"),
                 id="image-convert"),
    pytest.param(ImageMIMENormalizationParser, "_safely_convert_emf_image_to_png_with_inkscape",
                 (IMAGES / "picture.png").read_bytes(),
                 lambda obj, ctx: stored_content(obj, IMAGES / "drawing.emf"),
                 b64((IMAGES / "picture.png").read_bytes()), id="image-emf"),
    pytest.param(DownloaderRouter, "_is_youtube_url", True, lambda obj, ctx: downloader_kind(obj, ctx["url"]),
                 DownloaderType.YOUTUBE_URL, id="downloader-router-youtube"),
    pytest.param(DownloaderRouter, "_is_google_drive_url", True, lambda obj, ctx: downloader_kind(obj, ctx["url"]),
                 DownloaderType.GOOGLE_DRIVE_URL, id="downloader-router-drive"),
    pytest.param(DownloaderRouter, "_is_direct_file_url", False, lambda obj, ctx: downloader_kind(obj, ctx["url"]),
                 DownloaderType.WEB_PAGE_URL, id="downloader-router-direct"),
    pytest.param(LoaderRouter, "_is_youtube_url", True, lambda obj, ctx: loader_kind(obj, ctx["tmp_path"]),
                 LoaderType.AUDIO_LOADER, id="loader-router-youtube"),
    pytest.param(LoaderRouter, "_determine_loader_type", LoaderType.PDF_LOADER,
                 lambda obj, ctx: loader_kind(obj, ctx["tmp_path"]), LoaderType.PDF_LOADER,
                 id="loader-router-determine"),
]


def subclass(base, step, body):
    return type("Sub" + base.__name__, (base,), {step: body})


@pytest.fixture
def context(address, tmp_path):
    return {"url": address[0], "requests": address[1], "tmp_path": tmp_path}


@pytest.mark.parametrize("base, step, answer, operation, expected", CASES)
def test_a_replaced_step_is_called_and_its_answer_used(base, step, answer, operation, expected, context):
    calls = []

    def replaced(self, *args):
        calls.append(args)
        return answer

    result = operation(subclass(base, step, replaced)(), context)
    assert calls, f"{step} was not called"
    assert result == expected
    # A replaced address test decides alone: the routers make no HEAD request for it.
    assert context["requests"] == []


@pytest.mark.parametrize("base, step, answer, operation, expected", CASES)
def test_a_step_deferring_to_super_gives_the_base_result(base, step, answer, operation, expected, context):
    calls = []

    def deferring(self, *args):
        calls.append(args)
        return getattr(super(type(self), self), step)(*args)

    result = operation(subclass(base, step, deferring)(), context)
    assert calls, f"{step} was not called"
    assert result == operation(base(), context)


class FloatCounts(PythonDOCXTableLoader):
    def _get_table_content_count(self, raw_table):
        return {text: float(count) for text, count in super()._get_table_content_count(raw_table).items()}


class NumberedImage(ImageMIMENormalizationParser):
    def _normalize_image(self, image_base64, media_id):
        return 5


def earlier_table():
    cells = [["Merged head", "r0c2"], ["r1c0", "r1c1", "r1c2"], ["r2c0", "r2c1", "r2c2"]]
    return {"text": "table", "structure": "table",
            "metadata": {**META, "source_type": "docx", "raw_table": cells}}


@pytest.mark.parametrize("call, message", [
    (lambda: FloatCounts().load(str(FIXTURES / "docx" / "sections.docx"), [earlier_table()]),
     "_get_table_content_count returned dict[str, float], expected dict[str, int]"),
    (lambda: NumberedImage().parse(image_list(IMAGES / "three_frames.gif")),
     "_normalize_image returned int, expected str"),
])
def test_a_wrong_value_from_a_step_names_the_step_and_its_type(call, message):
    with pytest.raises(TypeError) as raised:
        call()
    assert str(raised.value) == message
