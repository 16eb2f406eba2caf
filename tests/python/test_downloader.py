"""The downloaders against loopback servers: retries, the saved files, the failure paths."""

import errno
import http.server
import json
import logging
import os
import re
import threading
import time
import urllib.parse

import pytest

import sorvane.downloader as downloader_package
import sorvane.downloader.html as html_package
from sorvane.downloader import (
    BaseDownloader,
    DirectFileURLDownloader,
    LumeqDownloader,
    RetryableDownloader,
    VantiroDownloader,
)
from sorvane.downloader.html import RequestsDownloader
from sorvane.downloader.html.utils import clean_url, generate_filename_from_url, is_valid_url
from sorvane.platform import http as http_errors
from sorvane.platform.core import RetryConfig

UUID = r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"


class Service:
    """A loopback server that answers from a queue of (status, headers, body) per path and
    records every request; a path in `delays` is answered that many seconds late."""

    def __init__(self):
        self.answers = {}
        self.delays = {}
        self.requests = []
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def _answer(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                parsed = urllib.parse.urlsplit(self.path)
                service.requests.append(
                    {
                        "target": self.path,  # as on the request line: absolute when sent to a proxy
                        "method": self.command,
                        "path": parsed.path,
                        "query": urllib.parse.parse_qs(parsed.query, keep_blank_values=True),
                        "headers": dict(self.headers),
                        "body": body,
                    }
                )
                queue = service.answers.get(parsed.path, [])
                status, headers, payload = queue.pop(0) if len(queue) > 1 else (queue[0] if queue else (404, {}, b""))
                time.sleep(service.delays.get(parsed.path, 0))
                try:
                    self.send_response(status)
                    for name, value in headers.items():
                        self.send_header(name, value)
                    self.send_header("Content-Length", str(len(payload)))
                    self.end_headers()
                    self.wfile.write(payload)
                except ConnectionError:  # the client gave up waiting
                    pass

            do_GET = do_POST = _answer

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.base = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def on(self, path, *answers):
        self.answers[path] = [(a, {}, b"") if isinstance(a, int) else a for a in answers]

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


@pytest.fixture
def service():
    server = Service()
    yield server
    server.close()


FAST = {"base_delay": 0.01, "jitter": False}
PAYLOAD = b'{"data":[{"t":"\xc3\xa9"}],"n":123456789012345678901234567890,"x":1e16}'


# ---- packages and the contract ------------------------------------------------------------


def test_package_exports_and_module_paths():
    assert downloader_package.__all__ == [
        "BaseDownloader",
        "RetryableDownloader",
        "DirectFileURLDownloader",
        "GoogleDriveDownloader",
        "VantiroDownloader",
        "LumeqDownloader",
    ]
    assert html_package.__all__ == [
        "HTMLDownloader",
        "RequestsDownloader",
        "HTMLFirecrawlDownloader",
        "PlaywrightDownloader",
        "utils",
    ]
    assert not hasattr(downloader_package, "HTMLFirecrawlDownloader")
    assert html_package.utils.__all__ == ["is_valid_url", "clean_url", "generate_filename_from_url"]
    assert not hasattr(downloader_package, "RequestsDownloader")
    assert BaseDownloader.__module__ == "sorvane.downloader.base_downloader"
    assert RetryableDownloader.__module__ == "sorvane.downloader.retryable_downloader"
    assert VantiroDownloader.__module__ == "sorvane.downloader.vantiro_downloader"
    assert LumeqDownloader.__module__ == "sorvane.downloader.lumeq_downloader"
    assert RequestsDownloader.__module__ == "sorvane.downloader.html.requests_downloader"


def test_abstract_classes_cannot_be_instantiated():
    class NoDownload(BaseDownloader):
        pass

    class NoDownloadRetry(RetryableDownloader):
        pass

    for cls in (BaseDownloader, NoDownload, RetryableDownloader, NoDownloadRetry):
        with pytest.raises(TypeError, match="abstract"):
            cls()

    class Empty(BaseDownloader):
        def download(self, source, output, **kwargs):
            return []

    assert Empty().download("s", "o") == []


# ---- RetryConfig ---------------------------------------------------------------------------


def test_retry_config_validates_copies_and_dumps():
    config = RetryConfig.model_validate({"max_retries": 2, "timeout": 5})
    assert config.model_dump() == {
        "max_retries": 2,
        "base_delay": 1.0,
        "max_delay": 60.0,
        "jitter": True,
        "timeout": 5.0,
        "retry_on_exceptions": (),
    }
    copy = config.model_copy(update={"jitter": False, "retry_on_exceptions": (KeyError,)})
    assert copy.jitter is False and copy.retry_on_exceptions == (KeyError,)
    assert config.jitter is True and config.retry_on_exceptions == ()


@pytest.mark.parametrize(
    "fields",
    [
        {"unknown": 1},
        {"max_retries": -1},
        {"max_retries": "3"},
        {"max_retries": True},
        {"base_delay": -0.5},
        {"max_delay": float("nan")},
        {"jitter": 1},
        {"timeout": 0},
        {"retry_on_exceptions": (int,)},
        {"retry_on_exceptions": "ValueError"},
    ],
)
def test_bad_retry_records_raise_value_error(fields):
    with pytest.raises(ValueError):
        RetryConfig.model_validate(fields)
    with pytest.raises(ValueError):
        VantiroDownloader("http://127.0.0.1:9", retry_config=fields)


# ---- the retrying base ---------------------------------------------------------------------


class Flaky(RetryableDownloader):
    NETWORK_RETRY_EXCEPTIONS = (ConnectionResetError,)

    def download(self, source, output, **kwargs):
        return []


def test_resolution_forces_the_class_exception_set_and_keeps_the_callers_objects():
    given = {"max_retries": 1, "retry_on_exceptions": (KeyError,)}
    downloader = Flaky(given)
    assert given["retry_on_exceptions"] == (KeyError,)
    assert downloader.retry_config.retry_on_exceptions == (ConnectionResetError,)
    assert downloader.retry_config.max_delay == 60.0  # the record's own default for a dict

    record = RetryConfig(max_retries=5, timeout=2.5, base_delay=0.5)
    from_record = Flaky(record)
    assert record.retry_on_exceptions == ()
    assert from_record.retry_config.model_dump() == dict(record.model_dump(), retry_on_exceptions=(ConnectionResetError,))

    assert Flaky()._resolve_retry_config({"max_retries": 0}).model_dump() == dict(
        RetryConfig(max_retries=0).model_dump(), retry_on_exceptions=(ConnectionResetError,)
    )
    default = Flaky().retry_config
    assert (default.max_retries, default.base_delay, default.max_delay, default.jitter, default.timeout) == (3, 1.0, 10.0, True, None)
    assert Flaky().logger.name == __name__


class OwnResolution(Flaky):
    """Resolves every record to one of two retries, whatever the caller gave."""

    asked = None

    def _resolve_retry_config(self, retry_config):
        self.asked = retry_config
        return RetryConfig(max_retries=2, base_delay=0.0, max_delay=0.0, jitter=False,
                           retry_on_exceptions=(ConnectionResetError,))


class DeferringResolution(Flaky):
    def _resolve_retry_config(self, retry_config):
        return super()._resolve_retry_config(retry_config)


class WrongResolution(Flaky):
    def _resolve_retry_config(self, retry_config):
        return {"max_retries": 1}


def attempts_until_given_up(downloader):
    attempts = []

    def reset():
        attempts.append(1)
        raise ConnectionResetError("reset")

    with pytest.raises(ConnectionResetError):
        downloader._retry_executor(reset)
    return len(attempts)


def test_a_subclass_resolution_decides_the_record_and_the_attempts():
    given = RetryConfig(max_retries=7, base_delay=0.0, max_delay=0.0)
    own = OwnResolution(given)
    assert own.retry_config.max_retries == 2
    assert own.asked.model_dump() == given.model_dump()
    assert attempts_until_given_up(own) == 3
    assert attempts_until_given_up(DeferringResolution(dict(given.model_dump(), max_retries=1))) == 2
    assert DeferringResolution(given).retry_config.model_dump() == Flaky(given).retry_config.model_dump()
    with pytest.raises(TypeError, match="_resolve_retry_config returned dict, expected .*RetryConfig"):
        WrongResolution().retry_config


class LoggerFirst(Flaky):
    """Sets its logger before the base constructor runs."""

    def __init__(self, logger, retry_config=None):
        self.logger = logger
        super().__init__(retry_config)


class VantiroLoggerFirst(VantiroDownloader):
    def __init__(self, logger):
        self.logger = logger
        super().__init__("http://127.0.0.1:9/data", retry_config=dict(FAST, max_retries=1))


@pytest.mark.parametrize("make", [lambda logger: LoggerFirst(logger, dict(FAST, max_retries=1)), VantiroLoggerFirst])
def test_a_logger_set_before_the_constructor_is_kept_and_receives_the_warnings(make, caplog):
    own = logging.getLogger("tests.own_downloader_logger")
    downloader = make(own)
    assert downloader.logger is own

    network_failure = downloader.NETWORK_RETRY_EXCEPTIONS[0]

    def reset():
        raise network_failure("reset")

    with caplog.at_level(logging.WARNING):
        with pytest.raises(network_failure):
            downloader._retry_executor(reset)
    assert [(r.name, r.getMessage()) for r in caplog.records] == [
        ("tests.own_downloader_logger", "Request failed on attempt 1/2. Retrying in 0.01s. Error: reset")]


@pytest.mark.parametrize("falsy", [None, ""])
def test_a_falsy_logger_set_before_the_constructor_gives_way_to_the_modules(falsy):
    downloader = LoggerFirst(falsy)
    assert downloader.logger is logging.getLogger(__name__)
    assert VantiroLoggerFirst(falsy).logger is logging.getLogger(__name__)


def test_a_logger_set_later_receives_the_later_warnings(caplog):
    downloader = Flaky(dict(FAST, max_retries=1))
    later = logging.getLogger("tests.later_downloader_logger")
    downloader.logger = later
    assert downloader.logger is later
    with caplog.at_level(logging.WARNING):
        with pytest.raises(ConnectionResetError):
            downloader._retry_executor(lambda: (_ for _ in ()).throw(ConnectionResetError("reset")))
    assert [r.name for r in caplog.records] == ["tests.later_downloader_logger"]


def test_executor_repeats_listed_failures_then_reraises_the_last(caplog):
    downloader = Flaky(dict(FAST, max_retries=2))
    calls = []

    def always_reset(tag):
        calls.append(tag)
        raise ConnectionResetError(f"reset {len(calls)}")

    with caplog.at_level(logging.WARNING, logger=__name__):
        with pytest.raises(ConnectionResetError, match="reset 3"):
            downloader._retry_executor(always_reset, "x")
    assert calls == ["x", "x", "x"]
    warnings = [r.getMessage() for r in caplog.records]
    assert warnings == [
        "Request failed on attempt 1/3. Retrying in 0.01s. Error: reset 1",
        "Request failed on attempt 2/3. Retrying in 0.02s. Error: reset 2",
    ]


def test_executor_stops_at_once_on_other_failures_and_returns_falsy_results(caplog):
    downloader = Flaky(FAST)
    calls = []

    def refuse():
        calls.append(1)
        raise KeyError("k")

    with caplog.at_level(logging.WARNING, logger=__name__):
        with pytest.raises(KeyError):
            downloader._retry_executor(refuse)
    assert calls == [1] and caplog.records == []
    assert downloader._retry_executor(lambda: None) is None
    assert downloader._retry_executor(lambda a, b=0: a + b, 1, b=2) == 3


def test_python_should_retry_override_decides():
    class Picky(Flaky):
        def _should_retry(self, exc):
            return isinstance(exc, KeyError)

    downloader = Picky(FAST)
    calls = []

    def fail_then_work():
        calls.append(1)
        if len(calls) < 3:
            raise KeyError("again")
        return "done"

    assert downloader._retry_executor(fail_then_work) == "done"
    assert len(calls) == 3
    assert Flaky()._should_retry(ConnectionResetError()) and not Flaky()._should_retry(KeyError())
    assert not RetryableDownloader._should_retry(Picky(), ValueError())


def test_build_retry_executor_follows_the_record_as_it_is_then(caplog):
    downloader = Flaky(dict(FAST, max_retries=0))
    built_before = downloader._build_retry_executor()
    downloader.retry_config = downloader.retry_config.model_copy(update={"max_retries": 2})
    built_after = downloader._build_retry_executor()
    for executor, attempts in ((downloader._retry_executor, 1), (built_before, 1), (built_after, 3)):
        calls = []

        def reset():
            calls.append(1)
            raise ConnectionResetError("reset")

        with pytest.raises(ConnectionResetError):
            executor(reset)
        assert len(calls) == attempts
    assert built_after(lambda: "ok") == "ok"


def test_cleanup_file_on_error(tmp_path, caplog):
    downloader = Flaky()
    target = tmp_path / "partial.json"
    target.write_text("x")
    downloader._cleanup_file_on_error(target)
    assert not target.exists()
    with caplog.at_level(logging.WARNING):
        downloader._cleanup_file_on_error(tmp_path / "missing.json")
        locked = tmp_path / "locked"
        locked.mkdir()
        (locked / "keep").write_text("x")
        downloader._cleanup_file_on_error(locked)  # a non-empty folder cannot be unlinked
    assert [r.getMessage().startswith(f"Failed to clean up file {locked}: ") for r in caplog.records] == [True]


@pytest.mark.parametrize("make, message", [
    (Flaky, "Failed to clean up file {}: [Errno 21] Is a directory: '{}'"),
    (RequestsDownloader, "Failed to delete file {}: [Errno 21] Is a directory: '{}'"),
])
def test_cleanup_unlinks_files_and_links_only(make, message, tmp_path, caplog):
    downloader = make()
    empty = tmp_path / "empty"
    empty.mkdir()
    target = tmp_path / "target.json"
    target.write_text("kept")
    link = tmp_path / "link.json"
    link.symlink_to(target)
    with caplog.at_level(logging.WARNING):
        downloader._cleanup_file_on_error(empty)  # a folder is never removed
        downloader._cleanup_file_on_error(link)  # the link goes, what it points to stays
    assert empty.is_dir() and not link.exists() and not link.is_symlink() and target.read_text() == "kept"
    assert [r.getMessage() for r in caplog.records] == [message.format(empty, empty)]


@pytest.mark.parametrize("make, with_traceback", [(Flaky, False), (RequestsDownloader, True)])
def test_a_failed_removal_is_logged_with_its_failure_where_the_class_attaches_it(make, with_traceback, tmp_path,
                                                                                 caplog):
    folder = tmp_path / "folder"
    folder.mkdir()
    with caplog.at_level(logging.WARNING):
        make()._cleanup_file_on_error(folder)
    [record] = caplog.records
    if not with_traceback:
        assert record.exc_info is None
        return
    kind, error, _ = record.exc_info
    assert kind is IsADirectoryError and isinstance(error, IsADirectoryError)
    assert (error.errno, error.filename) == (errno.EISDIR, str(folder))
    shown = logging.Formatter().format(record)
    assert shown.startswith(f"Failed to delete file {folder}: [Errno 21]")
    assert f"IsADirectoryError: [Errno 21] Is a directory: '{folder}'" in shown


@pytest.mark.parametrize("make", [Flaky, RequestsDownloader])
def test_cleanup_of_a_path_with_a_nul_removes_nothing_and_raises_nothing(make, tmp_path):
    prefix = tmp_path / "partial.json"
    prefix.write_text("kept")
    make()._cleanup_file_on_error(str(prefix) + "\0.tmp")  # would name partial.json
    assert prefix.read_text() == "kept"


@pytest.mark.parametrize("make", [Flaky, RequestsDownloader])
def test_cleanup_reports_a_path_it_cannot_examine(make, tmp_path):
    with pytest.raises(OSError) as raised:
        make()._cleanup_file_on_error(tmp_path / ("x" * 300))  # longer than a name may be
    assert raised.value.errno == errno.ENAMETOOLONG


# ---- Vantiro -------------------------------------------------------------------------------


def test_vantiro_retries_503_and_writes_the_answer_exactly(service, tmp_path, caplog):
    service.on("/api/v1/data", 503, 503, (200, {"Content-Type": "application/json"}, PAYLOAD))
    downloader = VantiroDownloader(service.base + "/api/v1/data", retry_config=FAST)
    with caplog.at_level(logging.INFO, logger="sorvane.downloader.vantiro_downloader"):
        paths = downloader.download(
            "Example.com, Org", str(tmp_path / "out" / "deep"), start_date="2024-01-01T00:00:00Z",
            end_date="2024-01-02T00:00:00Z", page=0, schema=None, domains="ignored", page_size=None,
        )
    assert len(service.requests) == 3
    query = service.requests[-1]["query"]
    assert query == {
        "start_date": ["2024-01-01T00:00:00Z"], "end_date": ["2024-01-02T00:00:00Z"],
        "domains": ["Example.com, Org"], "page": ["0"],
    }
    assert list(query) == ["start_date", "end_date", "domains", "page"]
    [path] = paths
    assert re.fullmatch(r"vantiro_example_com_org_" + UUID + r"\.json", os.path.basename(path))
    with open(path, "rb") as handle:
        written = handle.read()
    assert written == json.dumps(json.loads(PAYLOAD), indent=2).encode()
    messages = [r.getMessage() for r in caplog.records]
    assert messages[1:3] == [
        "Request failed on attempt 1/4. Retrying in 0.01s. Error: 503 Server Error: Service Unavailable for url: "
        + service.base + "/api/v1/data?start_date=2024-01-01T00%3A00%3A00Z&end_date=2024-01-02T00%3A00%3A00Z"
        "&domains=Example.com%2C+Org&page=0",
        messages[2],
    ]
    assert messages[2].startswith("Request failed on attempt 2/4. Retrying in 0.02s.")
    assert messages[0] == (
        "Fetching data from Vantiro API with query params: {'start_date': '2024-01-01T00:00:00Z', "
        "'end_date': '2024-01-02T00:00:00Z', 'domains': 'Example.com, Org', 'page': 0}"
    )
    assert messages[-1] == f"Successfully downloaded data to {path}"


@pytest.mark.parametrize(
    "answers, error, requests",
    [
        ([404], http_errors.HTTPError, 1),
        ([422], http_errors.HTTPStatusError, 1),
        ([503], http_errors.HTTPError, 4),
        ([(200, {}, b"<html>not json")], http_errors.JSONDecodeError, 1),
    ],
)
def test_vantiro_failures_leave_no_directory(service, tmp_path, answers, error, requests):
    service.on("/data", *answers)
    downloader = VantiroDownloader(service.base + "/data", retry_config=FAST)
    with pytest.raises(error) as raised:
        downloader.download("a.com", str(tmp_path / "out"), start_date="s", end_date="e")
    assert len(service.requests) == requests
    assert not (tmp_path / "out").exists()
    if isinstance(raised.value, http_errors.HTTPError):
        assert raised.value.response.status_code == answers[0]


def test_vantiro_keeps_one_session():
    downloader = VantiroDownloader("http://127.0.0.1:9/api/v1/data")
    assert isinstance(downloader.session, http_errors.Session)
    assert downloader.session is downloader.session
    assert VantiroDownloader("http://127.0.0.1:9").session is not downloader.session


def test_vantiro_missing_dates_send_nothing(service, tmp_path):
    downloader = VantiroDownloader(service.base + "/data")
    for options, missing in (({}, "start_date"), ({"start_date": "s"}, "end_date")):
        with pytest.raises(KeyError, match=missing):
            downloader.download("a.com", str(tmp_path), **options)
    assert service.requests == []


def test_vantiro_connection_failures_are_retried(tmp_path, caplog):
    server = Service()
    address = server.base
    server.close()
    downloader = VantiroDownloader(address + "/data", retry_config={"max_retries": 2, "base_delay": 0.001})
    with caplog.at_level(logging.WARNING):
        with pytest.raises(http_errors.ConnectionError):
            downloader.download("a.com", str(tmp_path), start_date="s", end_date="e")
    assert len([r for r in caplog.records if "Request failed on attempt" in r.getMessage()]) == 2


@pytest.mark.parametrize(
    "source, stem",
    [("Example.COM, Org.net", "example_com_org_net"), (" .a. ", "_a_"), ("", ""), ("café.fr", "caf_fr"), ("x" * 400, "x" * 205)],
)
def test_vantiro_file_names(service, tmp_path, source, stem):
    service.on("/d", (200, {}, b"[]"))
    [path] = VantiroDownloader(service.base + "/d").download(source, str(tmp_path), start_date="s", end_date="e")
    assert re.fullmatch("vantiro_" + re.escape(stem) + "_" + UUID + r"\.json", os.path.basename(path))
    assert open(path).read() == "[]"


# ---- Lumeq ---------------------------------------------------------------------------------


def test_lumeq_retries_502_and_sends_the_schema_object(service, tmp_path):
    service.on("/auth", (200, {}, b"{}"))
    service.on("/web/page", 502, (200, {}, '{"title": "Caf\u00e9", "big": 18446744073709551616}'.encode()))
    downloader = LumeqDownloader(service.base, "secret", retry_config=FAST)
    [path] = downloader.download("https://shop.example/p", str(tmp_path / "o"), schema=["title", "price", "title"])
    auths = [r for r in service.requests if r["path"] == "/auth"]
    pages = [r for r in service.requests if r["path"] == "/web/page"]
    assert len(auths) == 2 and len(pages) == 2
    assert all(r["headers"]["Authorization"] == "Bearer secret" for r in service.requests)
    assert json.loads(pages[-1]["body"]) == {
        "source": "https://shop.example/p",
        "return_html": False,
        "json_schema": {
            "type": "object",
            "properties": {"title": {"type": "string"}, "price": {"type": "string"}},
            "required": ["title", "price", "title"],
        },
    }
    assert re.fullmatch("lumeq_" + UUID + r"\.json", os.path.basename(path))
    assert open(path).read() == '{\n  "title": "Caf\\u00e9",\n  "big": 18446744073709551616\n}'


def test_lumeq_passes_a_tuple_schema_on_unchanged(service, tmp_path):
    from sorvane.platform.lumeq import GetWebPageRequest

    service.on("/auth", (200, {}, b"{}"))
    service.on("/web/page", (200, {}, b"{}"))
    names = ("title", "price")
    LumeqDownloader(service.base, "tok").download("https://a.example", str(tmp_path / "o"), schema=names)
    [page] = [json.loads(r["body"]) for r in service.requests if r["path"] == "/web/page"]
    assert page["json_schema"] == ["title", "price"]  # not made into a schema object
    request = GetWebPageRequest(source="https://a.example", json_schema=names)
    assert request.json_schema is names and request.source == "https://a.example" and not request.return_html


def test_lumeq_refused_token_is_one_attempt(service, tmp_path):
    service.on("/auth", 401)
    downloader = LumeqDownloader(service.base, "bad", retry_config=FAST)
    with pytest.raises(http_errors.HTTPStatusError) as raised:
        downloader.download("https://a.example", str(tmp_path / "o"), return_html=True)
    assert raised.value.response.status_code == 401
    assert len(service.requests) == 1 and not (tmp_path / "o").exists()


def test_lumeq_single_attempt_hooks(service):
    import asyncio

    from sorvane.platform.lumeq import GetWebPageRequest

    service.on("/auth", (200, {}, b"{}"))
    service.on("/web/page", (200, {}, b'{"ok": [1, 2]}'))
    downloader = LumeqDownloader(service.base, "tok")
    request = GetWebPageRequest(source="https://a.example", return_html=True, json_schema={"type": "object"})
    assert downloader._fetch_data(request) == {"ok": [1, 2]}

    async def inside_a_loop():
        return await downloader._fetch_data_async(request)

    assert asyncio.run(inside_a_loop()) == {"ok": [1, 2]}
    pages = [json.loads(r["body"]) for r in service.requests if r["path"] == "/web/page"]
    assert pages == [{"source": "https://a.example", "return_html": True, "json_schema": {"type": "object"}}] * 2
    assert len([r for r in service.requests if r["path"] == "/auth"]) == 2
    service.on("/web/page", 503)
    with pytest.raises(http_errors.HTTPStatusError):
        downloader._fetch_data(request)  # one attempt, no retries at this level
    assert len([r for r in service.requests if r["path"] == "/web/page"]) == 3


def test_lumeq_schema_shorthand_and_retry_rule():
    assert LumeqDownloader._fields_to_json_schema([]) == {"type": "object", "properties": {}, "required": []}
    downloader = LumeqDownloader("http://127.0.0.1:9", "t")
    assert downloader.NETWORK_RETRY_EXCEPTIONS == (http_errors.TimeoutException, http_errors.ConnectError)
    assert downloader._should_retry(http_errors.ReadTimeout("slow"))
    assert not downloader._should_retry(ValueError("x"))


# ---- plain HTTP page downloader --------------------------------------------------------------


def test_requests_downloader_follows_redirect_and_keeps_the_requested_source(service, tmp_path, caplog):
    service.on("/start", (302, {"Location": "/final"}, b""))
    service.on("/final", (200, {"Content-Type": "text/html"}, b"caf\xc3\xa9\xff"))
    with caplog.at_level(logging.INFO, logger="sorvane.downloader.html.requests_downloader"):
        [path] = RequestsDownloader().download(service.base + "/start", str(tmp_path / "new"))
    assert os.path.dirname(path) == str(tmp_path / "new") and path.endswith(".json")
    saved = json.load(open(path))
    assert list(saved) == ["element_metadata", "content"]
    assert saved["content"] == "café"
    assert list(saved["element_metadata"]) == ["source", "source_type", "loaded_datetime"]
    assert saved["element_metadata"]["source"] == service.base + "/start"
    assert saved["element_metadata"]["source_type"] == "html"
    assert re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d", saved["element_metadata"]["loaded_datetime"])
    assert [r.getMessage() for r in caplog.records] == [
        "Downloading HTML content from: " + service.base + "/start",
        "Successfully downloaded HTML content from: " + service.base + "/start",
    ]


def test_requests_downloader_gives_up_after_its_retries(service, tmp_path):
    service.on("/down", 503)
    downloader = RequestsDownloader(max_retries=1)
    with pytest.raises(http_errors.RetryError, match="too many 503 error responses"):
        downloader.download(service.base + "/down", str(tmp_path / "out"))
    assert len(service.requests) == 2 and not (tmp_path / "out").exists()


@pytest.mark.parametrize("address", ["{host}/page", "notaurl", "user:secret@{host}/page"])
def test_requests_downloader_refuses_an_address_without_scheme_before_any_request(service, tmp_path, address):
    address = address.format(host=service.base.split("://", 1)[1])
    with pytest.raises(http_errors.InvalidURL, match="No scheme supplied") as raised:
        RequestsDownloader(max_retries=0).download(address, str(tmp_path))
    assert "secret" not in str(raised.value)
    assert service.requests == [] and os.listdir(tmp_path) == []


def test_requests_downloader_404_and_lasting_max_retries_override(service, tmp_path, caplog):
    service.on("/missing", 404)
    downloader = RequestsDownloader()
    with caplog.at_level(logging.ERROR):
        with pytest.raises(http_errors.HTTPError) as raised:
            downloader.download(service.base + "/missing", str(tmp_path), max_retries=0)
    assert raised.value.response.status_code == 404
    assert caplog.records[-1].getMessage().startswith("Failed to download HTML content from " + service.base)
    assert downloader.max_retries == 0 and os.listdir(tmp_path) == []


def test_requests_downloader_session_and_cleanup_hooks(service, tmp_path, caplog):
    downloader = RequestsDownloader(max_retries=2)
    first = downloader.session
    assert (first.max_retries, first.status_forcelist, first.allowed_methods, first.backoff_factor) == (
        2, [429, 500, 502, 503, 504], ["GET", "HEAD"], 1.0)
    assert downloader.session is first  # one session, the same on every read
    fresh = downloader._create_session_with_retry()
    assert fresh is not first and fresh.max_retries == 2 and downloader.session is first
    service.on("/page", (200, {}, b"<p>x</p>"))
    downloader.download(service.base + "/page", str(tmp_path), max_retries=2)
    assert downloader.session is first  # the same max_retries keeps the session
    downloader.download(service.base + "/page", str(tmp_path), max_retries=5)
    replaced = downloader.session
    assert replaced is not first and replaced.max_retries == 5 and first.max_retries == 2
    assert downloader.session is replaced

    downloader._cleanup_file_on_error(None)
    saved = tmp_path / "saved.json"
    saved.write_text("{}")
    downloader._cleanup_file_on_error(saved)
    assert not saved.exists()
    folder = tmp_path / "folder"
    folder.mkdir()
    (folder / "f").write_text("x")
    with caplog.at_level(logging.WARNING):
        downloader._cleanup_file_on_error(folder)
    assert caplog.records[-1].getMessage().startswith(f"Failed to delete file {folder}: ")


def test_requests_downloader_honours_retry_after(service, tmp_path):
    service.on("/busy", (429, {"Retry-After": "0"}, b""), (200, {}, b"<p>ok</p>"))
    [path] = RequestsDownloader(max_retries=2).download(service.base + "/busy", str(tmp_path))
    assert json.load(open(path))["content"] == "<p>ok</p>" and len(service.requests) == 2


@pytest.fixture
def no_proxy_environment(monkeypatch):
    for name in ("http_proxy", "https_proxy", "all_proxy", "no_proxy"):
        monkeypatch.delenv(name, raising=False)
        monkeypatch.delenv(name.upper(), raising=False)


def test_requests_downloader_sends_through_the_proxy_for_the_scheme(service, tmp_path, no_proxy_environment):
    proxy, other_proxy, site = service, Service(), Service()
    try:
        for server, text in ((proxy, b"via proxy"), (other_proxy, b"via other"), (site, b"direct")):
            server.on("/page", (200, {}, b"<p>" + text + b"</p>"))
        downloader = RequestsDownloader(max_retries=0, proxies={"http": proxy.base})
        assert downloader.proxies == {"http": proxy.base}

        def content(source, **options):
            [path] = downloader.download(source, str(tmp_path), **options)
            return json.load(open(path))["content"]

        assert content("http://pages.example/page") == "<p>via proxy</p>"
        [request] = proxy.requests
        assert request["target"] == "http://pages.example/page" and request["headers"]["Host"] == "pages.example"
        # A call's own proxies apply to that call only; a proxy for another scheme is not used.
        assert content("http://pages.example/page", proxies={"http": other_proxy.base}) == "<p>via other</p>"
        assert [r["target"] for r in other_proxy.requests] == ["http://pages.example/page"]
        assert content(site.base + "/page", proxies={"https": other_proxy.base}) == "<p>direct</p>"
        assert [r["target"] for r in site.requests] == ["/page"] and len(other_proxy.requests) == 1
        assert content("http://pages.example/page") == "<p>via proxy</p>" and len(proxy.requests) == 2
    finally:
        other_proxy.close()
        site.close()


def fetch_page(service, out, timeout):
    return RequestsDownloader(max_retries=0, timeout=timeout).download(service.base + "/slow", out)


def fetch_vantiro(service, out, timeout):
    downloader = VantiroDownloader(service.base + "/slow", retry_config={"max_retries": 0, "timeout": timeout})
    return downloader.download("a.example", out, start_date="2024-01-01", end_date="2024-01-02")


def fetch_lumeq(service, out, timeout):
    service.on("/auth", (200, {}, b"{}"))
    service.delays["/web/page"] = service.delays.pop("/slow")
    downloader = LumeqDownloader(service.base, "tok", retry_config={"max_retries": 0, "timeout": timeout})
    return downloader.download("https://a.example", out)


def fetch_file(service, out, timeout):
    return DirectFileURLDownloader(retry_config={"max_retries": 0, "timeout": timeout}).download(service.base + "/slow", out)


@pytest.mark.wall_clock
@pytest.mark.parametrize("fetch", [fetch_page, fetch_vantiro, fetch_lumeq, fetch_file])
def test_a_fractional_time_out_ends_the_wait_when_it_runs_out(fetch, service, tmp_path):
    service.on("/slow", (200, {}, b"{}"))
    service.on("/web/page", (200, {}, b"{}"))
    service.delays["/slow"] = 3
    started = time.monotonic()
    with pytest.raises(http_errors.ReadTimeout):
        fetch(service, str(tmp_path / "out"), 0.3)
    # Rounded up to whole seconds, the wait would last 1.3 s.
    assert 0.3 <= time.monotonic() - started < 0.9
    assert not (tmp_path / "out").exists() or os.listdir(tmp_path / "out") == []


@pytest.mark.parametrize("timeout", [0, 0.0, -1, -0.5, float("nan"), float("inf")])
def test_requests_downloader_refuses_time_outs_that_bound_nothing(timeout, service, tmp_path):
    # As the retrying downloaders' records do: 0 or less would wait for ever.
    with pytest.raises(ValueError, match="timeout must be None or a finite number of seconds above 0"):
        RequestsDownloader(timeout=timeout)
    with pytest.raises(ValueError):
        VantiroDownloader("http://127.0.0.1:9", retry_config={"timeout": timeout})
    service.on("/page", (200, {}, b"<p>x</p>"))
    with pytest.raises(ValueError, match="timeout must be None or a finite number of seconds above 0"):
        RequestsDownloader(max_retries=0).download(service.base + "/page", str(tmp_path), timeout=timeout)
    assert service.requests == []


def test_requests_downloader_file_names_stay_in_the_output_folder(service, tmp_path):
    service.on("/a/../../b", (200, {}, b"x"))
    service.on("/b", (200, {}, b"x"))
    long_name = service.base + "/b?" + "\u00e9" * 300
    for source in (service.base + "/a/../../b", long_name):
        [path] = RequestsDownloader().download(source, str(tmp_path))
        assert os.path.dirname(path) == str(tmp_path)
        assert len(os.path.basename(path).encode()) <= 255


# ---- web address utilities -------------------------------------------------------------------


@pytest.mark.parametrize(
    "url, valid",
    [
        ("x://h", True),
        ("https://example.com/p?q=1", True),
        ("ftp://files.example", True),
        ("http://[::1", False),
        ("mailto:a@b", False),
        ("//h/p", False),
        ("", False),
        ("example.com/path", False),
        ("http://", False),
        ("file:/etc/passwd", False),
    ],
)
def test_is_valid_url(url, valid):
    assert is_valid_url(url) is valid


@pytest.mark.parametrize(
    "url, cleaned",
    [
        ("https://a.b/c?d=1", "https_a.b_c_d=1"),
        ("http://a.b/", "http_a.b_"),
        ('a<>:"/\\|?*b', "a_b"),
        ("a__b_/c", "a_b_c"),
        ("", ""),
        ("Ünï cödé#frag%20&x", "Ünï cödé#frag%20&x"),
    ],
)
def test_clean_url(url, cleaned):
    assert clean_url(url) == cleaned


def test_generate_filename_from_url_lengths_and_randomness():
    long = generate_filename_from_url("a" * 200)
    assert re.fullmatch("a{119}_[0-9a-f]{8}", long)
    assert re.fullmatch("a{20}_[0-9a-f]{8}", generate_filename_from_url("a" * 20))
    assert re.fullmatch("a{11}_[0-9a-f]{8}", generate_filename_from_url("a" * 40, max_filename_len=20))
    for small in (5, 0, -3):
        assert re.fullmatch("a_[0-9a-f]{8}", generate_filename_from_url("a" * 40, max_filename_len=small))
    assert re.fullmatch("_[0-9a-f]{8}", generate_filename_from_url(""))
    accented = generate_filename_from_url("é" * 200)
    assert accented[:119] == "é" * 119 and len(accented) == 128
    first, second = generate_filename_from_url("https://x.y"), generate_filename_from_url("https://x.y")
    assert first != second and first[:-8] == second[:-8]


def test_nul_characters_are_refused_before_anything_is_sent(service, tmp_path):
    service.on("/a", (200, {}, b"[]"))
    with pytest.raises(ValueError):
        RequestsDownloader().download(service.base + "/a\x00b", str(tmp_path))
    with pytest.raises(ValueError):
        RequestsDownloader().download(service.base + "/a", str(tmp_path / "x\x00y"))
    with pytest.raises(ValueError):
        VantiroDownloader(service.base + "/a\x00b").download("a.com", str(tmp_path), start_date="s", end_date="e")
    assert len(service.requests) == 1  # only the download whose output folder was bad
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("call, message", [
    (lambda out: RequestsDownloader().download(7, out), "RequestsDownloader.download(): source must be a string, not int"),
    (lambda out: DirectFileURLDownloader().download("https://a.example"),
     "DirectFileURLDownloader.download() missing required argument 'output'"),
    (lambda out: DirectFileURLDownloader(1, None, 5),
     "DirectFileURLDownloader() takes at most 2 positional arguments (3 given)"),
    (lambda out: LumeqDownloader("https://a.example", "t")._fetch_data(),
     "LumeqDownloader._fetch_data() missing required argument 'request'"),
    (lambda out: RequestsDownloader._convert_to_json("https://a.example", "<p>"),
     "_convert_to_json(): html_content must be bytes, not str"),
    (lambda out: generate_filename_from_url("https://a.example", "9"),
     "generate_filename_from_url(): max_filename_len must be an integer, not str"),
    (lambda out: DirectFileURLDownloader.download(RequestsDownloader(), "https://a.example", out),
     "DirectFileURLDownloader.download(): self must be a DirectFileURLDownloader, not RequestsDownloader"),
    (lambda out: setattr(DirectFileURLDownloader(), "_stall_timeout", "slow"),
     "DirectFileURLDownloader: the value assigned must be a number, not str"),
])
def test_wrong_arguments_are_refused_naming_the_function_before_anything_is_written(call, message, tmp_path):
    with pytest.raises(TypeError) as refused:
        call(str(tmp_path))
    assert str(refused.value) == message
    assert os.listdir(tmp_path) == []


def test_a_page_request_takes_its_fields_by_name_only():
    from sorvane.platform.lumeq import GetWebPageRequest

    with pytest.raises(TypeError, match=re.escape("GetWebPageRequest() takes 0 positional arguments (1 given)")):
        GetWebPageRequest("https://a.example")
    request = GetWebPageRequest(source="https://a.example", return_html=True)
    assert (request.source, request.return_html, request.json_schema) == ("https://a.example", True, None)
