import http.server
import json
import logging
import pathlib
import re
import shutil
import socket
import ssl
import subprocess
import threading
import time

import pytest

import sorvane.tvr_router as tvr
import sorvane.tvr_router.downloader_router as downloader_router_module
from sorvane.model.downloader_type import DOWNLOADER_TYPE_KEY, DownloaderType
from sorvane.model.loader_type import LOADER_TYPE_KEY, LoaderType
from sorvane.model.parser_type import PARSER_TYPE_KEY, ParserType
from sorvane.tvr_router import BaseTVRRouter, DownloaderRouter, LoaderRouter, ParserRouter

FIXTURES = pathlib.Path(__file__).resolve().parent.parent / "fixtures"


# ---------------------------------------------------------------- contract and package


def test_package_exports_the_four_classes_in_order():
    assert tvr.__all__ == ["BaseTVRRouter", "DownloaderRouter", "LoaderRouter", "ParserRouter"]
    from sorvane.tvr_router.base_tvr_router import BaseTVRRouter as B
    from sorvane.tvr_router.downloader_router import DownloaderRouter as D
    from sorvane.tvr_router.loader_router import LoaderRouter as L
    from sorvane.tvr_router.parser_router import ParserRouter as P

    assert (tvr.BaseTVRRouter, tvr.DownloaderRouter, tvr.LoaderRouter, tvr.ParserRouter) == (B, D, L, P)
    assert DownloaderRouter.__module__ == "sorvane.tvr_router.downloader_router"
    assert BaseTVRRouter.__module__ == "sorvane.tvr_router.base_tvr_router"
    for cls in (DownloaderRouter, LoaderRouter, ParserRouter):
        assert issubclass(cls, BaseTVRRouter)


def test_the_contract_is_abstract():
    with pytest.raises(TypeError):
        BaseTVRRouter()

    class NoRoute(BaseTVRRouter):
        pass

    with pytest.raises(TypeError):
        NoRoute()

    class Echo(BaseTVRRouter):
        def route(self, *args, **kwargs):
            return {"echo": args[0]}

    assert Echo().route("x") == {"echo": "x"}


def test_loader_router_members():
    from sorvane.loader.image import ImageLoader
    from sorvane.loader.txt import TXTLoader

    router = LoaderRouter()
    assert router.extension_mapping == {"pdf": LoaderType.PDF_LOADER, "docx": LoaderType.DOCX_LOADER,
                                        "pptx": LoaderType.PPTX_LOADER, "xlsx": LoaderType.XLSX_LOADER,
                                        "html": LoaderType.HTML_LOADER}
    assert isinstance(router.txt_loader, TXTLoader) and isinstance(router.image_loader, ImageLoader)
    txt_loader = router.txt_loader
    del router
    assert txt_loader.supported_prefix_mime_types == TXTLoader.DEFAULT_SUPPORTED_PREFIX_MIME_TYPES


def test_results_are_new_one_entry_maps(tmp_path):
    router = LoaderRouter()
    first, second = router.route(str(tmp_path / "none")), router.route(str(tmp_path / "none"))
    assert first == second == {LOADER_TYPE_KEY: LoaderType.UNCATEGORIZED}
    assert first is not second
    assert isinstance(first[LOADER_TYPE_KEY], LoaderType)


# ---------------------------------------------------------------- downloader router


class _Handler(http.server.BaseHTTPRequestHandler):
    def do_HEAD(self):
        self.server.requests.append(self.path)
        status, headers = self.server.routes.get(self.path, (404, {}))
        time.sleep(self.server.delays.get(self.path, 0))
        try:
            self.send_response(status)
            for name, value in headers.items():
                self.send_header(name, value)
            self.send_header("Content-Length", "0")
            self.end_headers()
        except ConnectionError:  # the router gave up waiting
            pass

    def log_message(self, *args):
        pass


class _Server:
    def __init__(self, tls_context=None):
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Handler)
        if tls_context:
            self.httpd.socket = tls_context.wrap_socket(self.httpd.socket, server_side=True)
        self.httpd.routes = {}
        self.httpd.delays = {}
        self.httpd.requests = []
        self.scheme = "https" if tls_context else "http"
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path):
        return f"{self.scheme}://127.0.0.1:{self.httpd.server_address[1]}{path}"

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


@pytest.fixture
def server():
    s = _Server()
    yield s
    s.close()


def _kind(source, **options):
    return DownloaderRouter().route(source, **options)[DOWNLOADER_TYPE_KEY]


@pytest.mark.parametrize(
    "source, options, expected",
    [
        ("anything", {"input_type": "vantiro"}, DownloaderType.VANTIRO),
        ("https://example.invalid/x", {"input_type": "youtube_url"}, DownloaderType.YOUTUBE_URL),
        ("x", {"input_type": DownloaderType.YOUTUBE_URL}, DownloaderType.YOUTUBE_URL),
        ("ftp://host/file.pdf", {}, DownloaderType.UNCATEGORIZED),
        ("HTTPS://host/file.pdf", {}, DownloaderType.UNCATEGORIZED),
        (" https://host/file.pdf", {}, DownloaderType.UNCATEGORIZED),
        ("", {}, DownloaderType.UNCATEGORIZED),
        ("https://www.youtube.com/watch?v=abc", {}, DownloaderType.YOUTUBE_URL),
        ("http://m.YouTube.com/watch?v=abc", {}, DownloaderType.YOUTUBE_URL),
        ("https://youtu.be/abc", {}, DownloaderType.YOUTUBE_URL),
        ("https://youtube.com", {}, DownloaderType.YOUTUBE_URL),
        ("https://drive.google.com/file/d/AbC_-9/view?usp=sharing", {}, DownloaderType.GOOGLE_DRIVE_URL),
        ("https://drive.google.com/open?id=AbC", {}, DownloaderType.GOOGLE_DRIVE_URL),
        ("https://DRIVE.google.com/uc?id=AbC&export=download", {}, DownloaderType.GOOGLE_DRIVE_URL),
        ("https://docs.google.com/spreadsheets/d/1x2y/edit", {}, DownloaderType.GOOGLE_DRIVE_URL),
        ("https://docs.google.com/drawings/d/q", {}, DownloaderType.GOOGLE_DRIVE_URL),
    ],
)
def test_local_forms_decide_without_a_request(server, source, options, expected):
    assert _kind(source, **options) is expected
    assert server.httpd.requests == []


def test_existing_file_and_bypass_on_a_file(tmp_path):
    path = tmp_path / "a.pdf"
    path.write_bytes(b"%PDF-1.4")
    assert _kind(str(path)) is DownloaderType.LOCAL_FILE
    assert _kind(str(path), input_type="vantiro") is DownloaderType.VANTIRO
    assert _kind(str(tmp_path)) is DownloaderType.UNCATEGORIZED
    assert _kind(str(path) + "\0") is DownloaderType.UNCATEGORIZED
    for ignored in ("web_page_url", "VANTIRO", ""):
        assert _kind(str(path), input_type=ignored) is DownloaderType.LOCAL_FILE


def test_forms_on_other_hosts_go_to_the_probe(server):
    server.httpd.routes["/file/d/abc"] = (200, {"Content-Type": "application/pdf"})
    assert _kind(server.url("/file/d/abc")) is DownloaderType.DIRECT_FILE_URL
    assert server.httpd.requests == ["/file/d/abc"]


@pytest.mark.parametrize(
    "status, headers, expected",
    [
        (404, {"Content-Type": "application/pdf"}, DownloaderType.DIRECT_FILE_URL),
        (405, {"Content-Type": "application/pdf"}, DownloaderType.DIRECT_FILE_URL),
        (200, {"Content-Type": "text/html; charset=utf-8"}, DownloaderType.WEB_PAGE_URL),
        (200, {"Content-Type": "  TEXT/HTML"}, DownloaderType.WEB_PAGE_URL),
        (200, {}, DownloaderType.WEB_PAGE_URL),
        (200, {"Content-Disposition": "attachment; filename*=UTF-8''a.pdf", "Content-Type": "text/html"},
         DownloaderType.DIRECT_FILE_URL),
        (200, {"Content-Disposition": 'Attachment; FileName="report.pdf"', "Content-Type": "text/html"},
         DownloaderType.DIRECT_FILE_URL),
        (200, {"Content-Disposition": 'attachment; filename=""', "Content-Type": "text/html"},
         DownloaderType.DIRECT_FILE_URL),
        (200, {"Content-Disposition": "attachment", "Content-Type": "text/html"}, DownloaderType.WEB_PAGE_URL),
        (200, {"Content-Disposition": "attachment; filename= x", "Content-Type": "text/html"},
         DownloaderType.WEB_PAGE_URL),
        (200, {"Content-Disposition": 'inline; filename="a.pdf"', "Content-Type": "text/html"},
         DownloaderType.WEB_PAGE_URL),
        (200, {"Content-Type": "image/png"}, DownloaderType.DIRECT_FILE_URL),
    ],
)
def test_probe_decides_from_the_final_headers(server, status, headers, expected):
    server.httpd.routes["/file"] = (status, headers)
    assert _kind(server.url("/file")) is expected
    assert server.httpd.requests == ["/file"]


def test_probe_follows_redirects(server):
    server.httpd.routes["/old"] = (302, {"Location": "/new", "Content-Type": "text/html"})
    server.httpd.routes["/new"] = (200, {"Content-Type": "application/pdf"})
    assert _kind(server.url("/old")) is DownloaderType.DIRECT_FILE_URL
    assert server.httpd.requests == ["/old", "/new"]


def test_closed_port_is_a_web_page_with_a_warning(caplog):
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    caplog.set_level(logging.DEBUG, logger="DownloaderRouter")
    url = f"http://127.0.0.1:{port}/x.pdf"
    assert _kind(url) is DownloaderType.WEB_PAGE_URL
    messages = [(r.levelname, r.getMessage()) for r in caplog.records]
    assert messages[0] == ("DEBUG", "Routing source: " + url)
    assert any(level == "WARNING" and m.startswith(f"Failed to inspect URL {url}: ") for level, m in messages)
    assert messages[-1] == ("DEBUG", f"Successfully routed source: {url} to downloader type: web_page_url")


@pytest.fixture(scope="module")
def certificates(tmp_path_factory):
    folder = tmp_path_factory.mktemp("certs")
    for name in ("server", "other"):
        subprocess.run(
            ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
             "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", str(folder / f"{name}.key"),
             "-out", str(folder / f"{name}.pem")],
            check=True, capture_output=True,
        )
    return folder


def test_tls_failure_retries_once_without_the_ca_file(certificates, caplog):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certificates / "server.pem", certificates / "server.key")
    s = _Server(context)
    try:
        s.httpd.routes["/f"] = (200, {"Content-Type": "application/pdf"})
        caplog.set_level(logging.DEBUG, logger="DownloaderRouter")
        # The right CA: verified, one request.
        assert _kind(s.url("/f"), ca_certs_path=str(certificates / "server.pem")) is DownloaderType.DIRECT_FILE_URL
        assert s.httpd.requests == ["/f"]
        caplog.clear()
        # A wrong CA: the SSL warning, a second attempt on the default store, which fails too.
        assert _kind(s.url("/f"), ca_certs_path=str(certificates / "other.pem")) is DownloaderType.WEB_PAGE_URL
        levels = [(r.levelname, r.getMessage()) for r in caplog.records]
        assert ("INFO", f"Using CA certificates file: {certificates / 'other.pem'}") in levels
        assert (
            "WARNING",
            f"SSL verification failed for {s.url('/f')}; retrying HEAD without custom CA bundle (default trust store)",
        ) in levels
        assert [m for lv, m in levels if lv == "WARNING"][-1].startswith(f"Failed to inspect URL {s.url('/f')}: ")
        caplog.clear()
        # No CA file and an empty one: no info line, the warning and an identical second try.
        assert _kind(s.url("/f"), ca_certs_path="") is DownloaderType.WEB_PAGE_URL
        assert not any(r.levelname == "INFO" for r in caplog.records)
        assert sum("SSL verification failed" in r.getMessage() for r in caplog.records) == 1
    finally:
        s.close()


def test_downloader_router_refuses_non_text():
    with pytest.raises(TypeError):
        DownloaderRouter().route(42)
    with pytest.raises(TypeError):
        DownloaderRouter().route(None, input_type="vantiro")


# ---------------------------------------------------------------- downloader router constants

constants = downloader_router_module


def test_module_constants_hold_the_patterns_table_and_time_out():
    assert constants._HEAD_REQUEST_TIMEOUT == 5 and type(constants._HEAD_REQUEST_TIMEOUT) is int
    assert list(constants._INPUT_TYPE_BYPASS.items()) == [
        ("vantiro", DownloaderType.VANTIRO), ("youtube_url", DownloaderType.YOUTUBE_URL)]
    assert isinstance(constants._GOOGLE_DRIVE_PATTERNS, list)
    patterns = [constants._YOUTUBE_PATTERN, *constants._GOOGLE_DRIVE_PATTERNS,
                constants._CONTENT_DISPOSITION_FILENAME_PATTERN]
    assert all(isinstance(p, re.Pattern) and p.flags & re.IGNORECASE for p in patterns)
    assert constants._CONTENT_DISPOSITION_FILENAME_PATTERN.pattern == (
        r"""filename\*?=(?:UTF-8'')?(?:\"([^\"]*)\"|'([^']*)'|([^;,\s]+))""")
    links = ["https://drive.google.com/file/d/F1/view", "https://drive.google.com/open?id=O-2",
             "https://drive.google.com/uc?id=U_3&export=download", "https://docs.google.com/presentation/d/P4/edit"]
    assert [p.match(link).group(1) for p, link in zip(constants._GOOGLE_DRIVE_PATTERNS, links)] == [
        "F1", "O-2", "U_3", "P4"]
    assert constants._YOUTUBE_PATTERN.match("https://m.youtube.com/watch?v=1")


@pytest.mark.parametrize("source", [
    "https://www.youtube.com/watch?v=1", "http://M.YouTube.com", "youtu.be/x", "https://youtube.com\n",
    "https://youtube.com\n/x", "https://youtube.com:443/", "https://music.youtube.com/",
    "https://drive.google.com/file/d/x", "https://drive.google.com/file/d/!x", "https://drive.google.com/open?usp=1",
    "https://docs.google.com/spreadsheets/d/q", "https://docs.google.com/forms/d/q",
    # Letters outside ASCII that the pattern engine takes for i, k and s when it ignores case.
    "https://drıve.google.com/file/d/x", "https://drive.google.com/open?İd=x", "https://docſ.google.com/document/d/x",
    "https://drive.google.com/file/d/\u212a", "https://drive.google.com/file/d/é", "https://youtu.be\u212a/",
    "httpſ://youtu.be/x", "https://youtu.bé/x",
])
def test_the_built_in_tests_decide_as_the_module_patterns_do(source):
    assert DownloaderRouter._is_youtube_url(source) is bool(constants._YOUTUBE_PATTERN.match(source))
    assert DownloaderRouter._is_google_drive_url(source) is any(
        p.match(source) for p in constants._GOOGLE_DRIVE_PATTERNS)


@pytest.mark.parametrize("disposition", [
    "attachment; filename=a.pdf", "attachment; FILENAME*=UTF-8''x", 'attachment; filename="', "attachment;filename=;",
    "attachment; filename=\xa0a", "attachment; filename=\x85a", "attachment; filename=\x1fa", "attachment; name=a",
    "attachment; filename=\xe9",
])
def test_the_probe_reads_a_disposition_as_the_module_pattern_does(server, disposition):
    server.httpd.routes["/f"] = (200, {"Content-Disposition": disposition, "Content-Type": "text/html"})
    named = constants._CONTENT_DISPOSITION_FILENAME_PATTERN.search(disposition)
    assert _kind(server.url("/f")) is (DownloaderType.DIRECT_FILE_URL if named else DownloaderType.WEB_PAGE_URL)


@pytest.mark.parametrize("name, value, path, options, expected, requested", [
    ("_YOUTUBE_PATTERN", lambda s: re.compile(re.escape(s.url("/video"))), "/video", {},
     DownloaderType.YOUTUBE_URL, []),
    ("_GOOGLE_DRIVE_PATTERNS", lambda s: [*constants._GOOGLE_DRIVE_PATTERNS, re.compile(re.escape(s.url("/d/")) + "(x)")],
     "/d/x", {}, DownloaderType.GOOGLE_DRIVE_URL, []),
    ("_GOOGLE_DRIVE_PATTERNS", lambda s: [], "/d/x", {}, DownloaderType.DIRECT_FILE_URL, ["/d/x"]),
    ("_INPUT_TYPE_BYPASS", lambda s: {"page": DownloaderType.WEB_PAGE_URL}, "/video", {"input_type": "page"},
     DownloaderType.WEB_PAGE_URL, []),
    ("_INPUT_TYPE_BYPASS", lambda s: {"page": DownloaderType.WEB_PAGE_URL}, "/video", {"input_type": "vantiro"},
     DownloaderType.DIRECT_FILE_URL, ["/video"]),
    ("_CONTENT_DISPOSITION_FILENAME_PATTERN", lambda s: re.compile("name="), "/named", {},
     DownloaderType.DIRECT_FILE_URL, ["/named"]),
])
def test_a_replaced_module_constant_changes_the_routing(server, monkeypatch, name, value, path, options, expected,
                                                         requested):
    server.httpd.routes["/video"] = (200, {"Content-Type": "application/pdf"})
    server.httpd.routes["/d/x"] = (200, {"Content-Type": "application/pdf"})
    server.httpd.routes["/named"] = (200, {"Content-Disposition": "attachment; name=a", "Content-Type": "text/html"})
    monkeypatch.setattr(constants, name, value(server))
    assert _kind(server.url(path), **options) is expected
    assert server.httpd.requests == requested


def test_the_tests_named_by_the_module_follow_a_replaced_pattern(monkeypatch):
    monkeypatch.setattr(constants, "_YOUTUBE_PATTERN", re.compile(r"https://videos\.example/"))
    monkeypatch.setattr(constants, "_GOOGLE_DRIVE_PATTERNS", [re.compile(r"https://files\.example/(\w+)")])
    assert DownloaderRouter._is_youtube_url("https://videos.example/1")
    assert not DownloaderRouter._is_youtube_url("https://youtu.be/1")
    assert DownloaderRouter._is_google_drive_url("https://files.example/abc")
    assert not DownloaderRouter._is_google_drive_url("https://drive.google.com/file/d/abc")


@pytest.mark.wall_clock
def test_a_replaced_head_time_out_bounds_each_probe(server, monkeypatch, caplog):
    server.httpd.routes["/slow"] = (200, {"Content-Type": "application/pdf"})
    server.httpd.delays["/slow"] = 3
    monkeypatch.setattr(constants, "_HEAD_REQUEST_TIMEOUT", 0.3)
    caplog.set_level(logging.WARNING, logger="DownloaderRouter")
    started = time.monotonic()
    assert _kind(server.url("/slow")) is DownloaderType.WEB_PAGE_URL
    assert time.monotonic() - started < 2  # the answer would come after 3 s
    assert [r.getMessage().startswith(f"Failed to inspect URL {server.url('/slow')}: ") for r in caplog.records] == [True]


@pytest.mark.parametrize("name, value, error", [
    ("_HEAD_REQUEST_TIMEOUT", "5", TypeError), ("_HEAD_REQUEST_TIMEOUT", True, TypeError),
    ("_HEAD_REQUEST_TIMEOUT", 0, ValueError), ("_HEAD_REQUEST_TIMEOUT", float("nan"), ValueError),
    ("_INPUT_TYPE_BYPASS", {"x": "no such kind"}, ValueError), ("_YOUTUBE_PATTERN", None, AttributeError),
])
def test_unusable_replacements_raise_outside_the_probe(monkeypatch, name, value, error):
    monkeypatch.setattr(constants, name, value)
    with pytest.raises(error):
        DownloaderRouter().route("https://example.invalid/x")


def test_a_failing_replaced_disposition_pattern_is_a_probe_failure(server, monkeypatch, caplog):
    server.httpd.routes["/f"] = (200, {"Content-Disposition": "attachment; filename=a", "Content-Type": "text/html"})
    monkeypatch.setattr(constants, "_CONTENT_DISPOSITION_FILENAME_PATTERN", None)
    caplog.set_level(logging.WARNING, logger="DownloaderRouter")
    assert _kind(server.url("/f")) is DownloaderType.WEB_PAGE_URL
    assert [r.getMessage() for r in caplog.records] == [
        f"Failed to inspect URL {server.url('/f')}: 'NoneType' object has no attribute 'search'"]

    class Interrupting:
        def search(self, text):
            raise KeyboardInterrupt

    monkeypatch.setattr(constants, "_CONTENT_DISPOSITION_FILENAME_PATTERN", Interrupting())
    with pytest.raises(KeyboardInterrupt):  # an interruption is no failure of the probe
        _kind(server.url("/f"))


# ---------------------------------------------------------------- loader router


def _loader_kind(path):
    return LoaderRouter().route(str(path))[LOADER_TYPE_KEY]


def _write(folder, name, content):
    path = folder / name
    if isinstance(content, bytes):
        path.write_bytes(content)
    elif isinstance(content, str):
        path.write_text(content, encoding="utf-8")
    else:
        path.write_text(json.dumps(content), encoding="utf-8")
    return path


ELEMENT = {"text": "t", "metadata": {"source": "s", "source_type": "pdf", "loaded_datetime": "2024-01-01 00:00:00"}}


@pytest.mark.parametrize(
    "name, expected",
    [
        ("report.pdf", LoaderType.PDF_LOADER),
        ("letter.docx", LoaderType.DOCX_LOADER),
        ("slides.pptx", LoaderType.PPTX_LOADER),
        ("book.xlsx", LoaderType.XLSX_LOADER),
        ("page.html", LoaderType.HTML_LOADER),
        ("data.csv", LoaderType.CSV_LOADER),
        ("data.tsv", LoaderType.CSV_LOADER),
        ("data.psv", LoaderType.CSV_LOADER),
        ("data.ssv", LoaderType.CSV_LOADER),
    ],
)
def test_extension_decides_without_reading(tmp_path, name, expected):
    # Binary junk content: only the name can decide.
    assert _loader_kind(_write(tmp_path, name, b"\x00\x01\x02")) is expected


@pytest.mark.parametrize(
    "name, content, expected",
    [
        ("report.json", {"documentId": "d", "body": {"content": []}}, LoaderType.GOOGLE_DOCS_LOADER),
        ("report.pdf", {"a": 1}, LoaderType.PDF_LOADER),
        ("report.PDF", b"\x00\x01\x02\x03", LoaderType.UNCATEGORIZED),
        ("data.CSV", "a,b\n1,2\n", LoaderType.TXT_LOADER),
        ("notes.txt", "hello\n", LoaderType.TXT_LOADER),
        ("archive.tar.gz", "plain words\n", LoaderType.TXT_LOADER),
        (".json", [], LoaderType.TXT_LOADER),
        ("name.", "x\n", LoaderType.TXT_LOADER),
        (
            "doc.json",
            {"documentId": "d", "tabs": [{}, {"documentTab": {"body": {"content": []}}}]},
            LoaderType.GOOGLE_DOCS_LOADER,
        ),
        (
            "doc.json",
            {"documentId": "d", "tabs": ["text", {"documentTab": {"body": {"content": []}}}]},
            LoaderType.TXT_LOADER,
        ),
        ("doc.json", {"documentId": "d", "tabs": [{"documentTab": None}]}, LoaderType.TXT_LOADER),
        ("doc.json", {"body": {"content": []}}, LoaderType.TXT_LOADER),
        ("doc.json", [ELEMENT, ELEMENT], LoaderType.JSON_ELEMENTS_LOADER),
        ("doc.json", [ELEMENT, {"text": "x"}], LoaderType.TXT_LOADER),
        ("doc.json", [], LoaderType.JSON_ELEMENTS_LOADER),
        ("doc.json", {}, LoaderType.JSON_ELEMENTS_LOADER),
        ("doc.json", '""', LoaderType.JSON_ELEMENTS_LOADER),
        ("doc.json", '"ab"', LoaderType.TXT_LOADER),
        ("doc.json", "[1, 2]", LoaderType.TXT_LOADER),
        ("doc.json", {"element_metadata": {"source_type": "html"}, "content": "<p>"}, LoaderType.HTML_LOADER),
        ("doc.json", {"element_metadata": {"source_type": "HTML"}}, LoaderType.TXT_LOADER),
        ("doc.json", {"element_metadata": None}, LoaderType.TXT_LOADER),
        ("page.JSON", {"element_metadata": {"source_type": "html"}}, LoaderType.TXT_LOADER),
        (
            "doc.json",
            {"documentId": 1, "body": {"content": []}, "element_metadata": {"source_type": "html"}},
            LoaderType.GOOGLE_DOCS_LOADER,
        ),
        ("bom.json", b"\xef\xbb\xbf[]", LoaderType.TXT_LOADER),
    ],
)
def test_name_then_json_content_then_detectors(tmp_path, name, content, expected):
    assert _loader_kind(_write(tmp_path, name, content)) is expected


@pytest.mark.parametrize(
    "fixture, name, expected",
    [
        ("video/ten_seconds.mp4", "clip.txt", LoaderType.VIDEO_LOADER),
        ("video/tiny.webm", "clip", LoaderType.VIDEO_LOADER),
        ("audio/hello.wav", "sound.wav", LoaderType.AUDIO_LOADER),
        ("image/picture.png", "photo.png", LoaderType.IMAGE_LOADER),
    ],
)
def test_content_detectors(tmp_path, fixture, name, expected):
    path = tmp_path / name
    shutil.copy(FIXTURES / fixture, path)
    assert _loader_kind(path) is expected


@pytest.mark.parametrize(
    "source, expected",
    [
        ("https://www.youtube.com/watch?v=x", LoaderType.AUDIO_LOADER),
        ("http://m.youtube.com/watch?v=x", LoaderType.AUDIO_LOADER),
        ("youtube.com/watch?v=x", LoaderType.AUDIO_LOADER),
        ("HTTPS://YOUTU.BE/x", LoaderType.AUDIO_LOADER),
        ("https://youtube.com", LoaderType.AUDIO_LOADER),
        ("https://music.youtube.com/x", LoaderType.UNCATEGORIZED),
        ("https://youtube.com:443/x", LoaderType.UNCATEGORIZED),
        ("https://youtube.com.evil/x", LoaderType.UNCATEGORIZED),
        ("ftp://youtube.com/x", LoaderType.UNCATEGORIZED),
        ("https://example.com/report.pdf", LoaderType.UNCATEGORIZED),
    ],
)
def test_video_site_addresses(source, expected):
    assert LoaderRouter().route(source, "ignored", option=1) == {LOADER_TYPE_KEY: expected}


def test_missing_paths_and_directories_are_uncategorized(tmp_path):
    (tmp_path / "report.pdf").mkdir()
    assert _loader_kind(tmp_path / "report.pdf") is LoaderType.UNCATEGORIZED
    assert _loader_kind(tmp_path / "none.pdf") is LoaderType.UNCATEGORIZED
    real = _write(tmp_path, "real.pdf", b"%PDF")
    assert _loader_kind(str(real) + "\0tail") is LoaderType.UNCATEGORIZED


def test_loader_router_logs_two_debug_lines(tmp_path, caplog):
    path = _write(tmp_path, "report.pdf", b"%PDF")
    caplog.set_level(logging.DEBUG, logger="LoaderRouter")
    LoaderRouter().route(str(path))
    assert [r.getMessage() for r in caplog.records if r.name == "LoaderRouter"] == [
        f"Routing source: {path}",
        f"Successfully routed source: {path} to loader type: pdf_loader",
    ]


def test_subclass_logs_under_its_own_name(tmp_path, caplog):
    class MyRouter(LoaderRouter):
        pass

    caplog.set_level(logging.DEBUG, logger="MyRouter")
    MyRouter().route(str(tmp_path / "x"))
    assert any(r.name == "MyRouter" for r in caplog.records)


def test_is_html_from_json_and_non_text_source(tmp_path):
    router = LoaderRouter()
    assert router.is_html_from_json(str(_write(tmp_path, "p.json", {"element_metadata": {"source_type": "html"}})))
    assert not router.is_html_from_json(str(tmp_path / "missing.json"))
    with pytest.raises(TypeError):
        router.route(7)


# ---------------------------------------------------------------- parser router


def _element(source_type, **extra):
    metadata = {"source": "s", "source_type": source_type, "loaded_datetime": "2024-01-01 00:00:00", **extra}
    return {"text": "t", "metadata": metadata}


@pytest.mark.parametrize(
    "source_type, expected",
    [
        ("pdf", ParserType.PDF_PARSER),
        ("docx", ParserType.DOCX_PARSER),
        ("google_docs", ParserType.GOOGLE_DOCS_PARSER),
        ("video", ParserType.VIDEO_PARSER),
        ("PDF", ParserType.UNCATEGORIZED),
        ("vantiro", ParserType.UNCATEGORIZED),
    ],
)
def test_parser_router_maps_the_first_source_type(caplog, source_type, expected):
    caplog.set_level(logging.DEBUG, logger="ParserRouter")
    elements = [_element(source_type, page=1), _element("docx")]
    assert ParserRouter().route(elements, "extra", flag=True) == {PARSER_TYPE_KEY: expected}
    assert [(r.levelname, r.getMessage()) for r in caplog.records] == [
        ("DEBUG", f"Routed source_type '{source_type}' to parser_type '{expected.value}'")
    ]


def test_parser_router_table_has_eleven_entries():
    table = ParserRouter().source_type_to_parser_type
    assert list(table) == ["pdf", "docx", "pptx", "xlsx", "html", "csv", "txt", "audio", "video", "image",
                           "google_docs"]


@pytest.mark.parametrize(
    "value, warning_start",
    [
        ([_element("pdf"), _element("pdf"), {"text": "no metadata"}], "Invalid loaded elements structure: "),
        ([], "Loaded elements is empty."),
        ({}, "Loaded elements is empty."),
        ("", "Loaded elements is empty."),
        ({"a": 1}, "Invalid loaded elements structure: "),
        (3, "Invalid loaded elements structure: "),
        (None, "Invalid loaded elements structure: "),
        ([{"text": "t", "metadata": {"source": "s", "source_type": "pdf"}}], "Invalid loaded elements structure: "),
    ],
)
def test_parser_router_bad_content_is_uncategorized_with_a_warning(tmp_path, caplog, value, warning_start):
    caplog.set_level(logging.DEBUG, logger="ParserRouter")
    path = tmp_path / "e.json"
    path.write_text(json.dumps(value), encoding="utf-8")
    for source in (str(path), value):
        if isinstance(value, str) and source is value:
            continue  # an in-memory text is a path
        caplog.clear()
        assert ParserRouter().route(source) == {PARSER_TYPE_KEY: ParserType.UNCATEGORIZED}
        warnings = [r.getMessage() for r in caplog.records if r.levelname == "WARNING"]
        assert len(warnings) == 1 and warnings[0].startswith(warning_start)


@pytest.mark.parametrize("make", [lambda p: "", lambda p: str(p), lambda p: str(p / "missing.json"),
                                  lambda p: str(p / "bom.json")])
def test_parser_router_unreadable_paths(tmp_path, caplog, make):
    (tmp_path / "bom.json").write_bytes(b"\xef\xbb\xbf" + json.dumps([_element("pdf")]).encode())
    caplog.set_level(logging.DEBUG, logger="ParserRouter")
    path = make(tmp_path)
    assert ParserRouter().route(path) == {PARSER_TYPE_KEY: ParserType.UNCATEGORIZED}
    assert caplog.records[-1].levelname == "WARNING"
    assert caplog.records[-1].getMessage().startswith(f"Failed to load json from '{path}': ")


def test_parser_router_refuses_element_objects(caplog):
    from sorvane.model import Element

    element = Element.from_dict(_element("pdf"))
    caplog.set_level(logging.DEBUG, logger="ParserRouter")
    assert ParserRouter().route([element]) == {PARSER_TYPE_KEY: ParserType.UNCATEGORIZED}
    assert caplog.records[-1].getMessage().startswith("Invalid loaded elements structure: ")


# ---------------------------------------------------------------- internal tests reached directly


def test_downloader_router_internal_tests(server):
    assert DownloaderRouter._is_youtube_url("https://youtu.be/x")
    assert not DownloaderRouter._is_youtube_url("https://music.youtube.com/x")
    assert DownloaderRouter._is_google_drive_url("https://docs.google.com/document/d/abc")
    assert not DownloaderRouter._is_google_drive_url("https://drive.google.com/open?usp=a&id=1")
    server.httpd.routes["/a"] = (200, {"Content-Type": "application/zip"})
    router = DownloaderRouter()
    assert router._is_direct_file_url(server.url("/a")) is True
    assert router._is_direct_file_url(server.url("/missing")) is False  # 404 without a type
    assert server.httpd.requests == ["/a", "/missing"]


def test_loader_router_internal_tests(tmp_path):
    router = LoaderRouter()
    docs = _write(tmp_path, "d.json", {"documentId": "d", "body": {"content": []}})
    elements = _write(tmp_path, "e.json", [ELEMENT])
    assert router._is_google_docs_json(str(docs)) and not router._is_google_docs_json(str(elements))
    assert router._is_json_elements(str(elements)) and not router._is_json_elements(str(docs))
    assert router._determine_loader_type(str(docs)) is LoaderType.GOOGLE_DOCS_LOADER
    assert LoaderRouter._is_youtube_url("youtube.com")


class RecordingJSONTests(LoaderRouter):
    """Records the JSON tests `route` asks, in order, each deferring to the router's own."""

    def __init__(self):
        super().__init__()
        self.asked = []

    def _is_google_docs_json(self, source):
        self.asked.append("_is_google_docs_json")
        return super()._is_google_docs_json(source)

    def _is_json_elements(self, source):
        self.asked.append("_is_json_elements")
        return super()._is_json_elements(source)

    def is_html_from_json(self, source):
        self.asked.append("is_html_from_json")
        return super().is_html_from_json(source)


@pytest.mark.parametrize("content, kind, asked", [
    ({"documentId": "d", "body": {"content": []}}, LoaderType.GOOGLE_DOCS_LOADER, ["_is_google_docs_json"]),
    ([ELEMENT], LoaderType.JSON_ELEMENTS_LOADER, ["_is_google_docs_json", "_is_json_elements"]),
    ({"element_metadata": {"source_type": "html"}}, LoaderType.HTML_LOADER,
     ["_is_google_docs_json", "_is_json_elements", "is_html_from_json"]),
])
def test_a_subclass_s_json_tests_are_asked_in_order_and_super_decides_as_the_router(tmp_path, content, kind, asked):
    path = str(_write(tmp_path, "file.json", content))
    router = RecordingJSONTests()
    assert router.route(path) == LoaderRouter().route(path) == {LOADER_TYPE_KEY: kind}
    assert router.asked == asked


@pytest.mark.parametrize("step, answer, message", [
    ("_determine_loader_type", "pdf", "_determine_loader_type returned str, expected LoaderType"),
    ("_determine_loader_type", 3, "_determine_loader_type returned int, expected LoaderType"),
])
def test_a_loader_kind_a_subclass_makes_up_is_refused_naming_the_step(tmp_path, step, answer, message):
    path = str(_write(tmp_path, "notes.txt", "words"))
    router = type("Lying", (LoaderRouter,), {step: lambda self, source: answer})()
    with pytest.raises(TypeError, match=re.escape(message)):
        router.route(path)
