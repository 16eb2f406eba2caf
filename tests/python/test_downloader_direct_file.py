"""DirectFileURLDownloader against loopback servers: resumed transfers, the extension rules,
retries and the files left behind (none, after a failure)."""

import hashlib
import http.server
import logging
import mimetypes
import os
import re
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

from sorvane.downloader import DirectFileURLDownloader
from sorvane.downloader.direct_file_url_downloader import (
    FALLBACK_EXTENSION,
    MIME_TYPE_TO_EXTENSION_MAP,
    TMP_EXTENSION,
    UNKNOWN_EXTENSION,
)
from sorvane.platform import http as http_errors

FIXTURES = Path(__file__).resolve().parent.parent / "fixtures"
REPORT = (FIXTURES / "download" / "report.pdf").read_bytes()
PNG = (FIXTURES / "image" / "checkerboard.png").read_bytes()
DOCX = (FIXTURES / "docx" / "content.docx").read_bytes()
LOGGER = "sorvane.downloader.direct_file_url_downloader"
FAST = {"base_delay": 0.01, "jitter": False}
UUID = r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"
CUT = 102400


class Server:
    """A loopback server whose paths answer through functions of (handler, attempt number),
    recording the Range header of every request."""

    def __init__(self, context=None):
        self.routes = {}
        self.ranges = []
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                server.ranges.append((self.path, self.headers.get("Range")))
                route = server.routes.get(self.path)
                if route is None:
                    self.send_error(404)
                    return
                attempt = sum(1 for path, _ in server.ranges if path == self.path)
                route(self, attempt)

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        if context is not None:
            self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        scheme = "https" if context is not None else "http"
        self.base = f"{scheme}://127.0.0.1:{self.httpd.server_address[1]}"
        threading.Thread(target=self.httpd.serve_forever, args=(0.05,), daemon=True).start()

    def url(self, path):
        return self.base + path

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


@pytest.fixture
def server():
    s = Server()
    yield s
    s.close()


def answer(handler, status, body, headers=(), length=None, send=None):
    """Sends a status, headers and `send` bytes of the body (all by default) under a
    Content-Length of `length` (the body's size by default), then closes the connection."""
    handler.send_response(status)
    for name, value in headers:
        handler.send_header(name, value)
    handler.send_header("Content-Length", str(len(body) if length is None else length))
    handler.send_header("Connection", "close")
    handler.end_headers()
    handler.wfile.write(body if send is None else body[:send])
    handler.wfile.flush()
    handler.close_connection = True


def ranged(body, content_type="application/pdf"):
    """A route that serves `body` whole, or from the offset of a "bytes=N-" request as a 206."""

    def route(handler, attempt):
        asked = handler.headers.get("Range")
        if asked:
            start = int(re.fullmatch(r"bytes=(\d+)-", asked).group(1))
            answer(handler, 206, body[start:],
                   [("Content-Type", content_type), ("Content-Range", f"bytes {start}-{len(body) - 1}/{len(body)}")])
        else:
            answer(handler, 200, body, [("Content-Type", content_type)])

    return route


def cut_first(route, at=CUT, body=REPORT):
    """The first attempt promises the whole body and breaks off after `at` bytes."""

    def wrapped(handler, attempt):
        if attempt == 1:
            answer(handler, 200, body, [("Content-Type", "application/pdf")], send=at)
        else:
            route(handler, attempt)

    return wrapped


def leftovers(folder):
    return sorted(p.name for p in Path(folder).rglob("*") if p.is_file())


def sha(data):
    return hashlib.sha256(data).hexdigest()


# ---- resumed transfers ----------------------------------------------------------------------


def test_cut_transfer_resumes_with_a_range_and_yields_the_same_bytes(server, tmp_path, caplog):
    server.routes["/report"] = cut_first(ranged(REPORT))
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    [path] = DirectFileURLDownloader(retry_config=FAST).download(server.url("/report"), str(tmp_path / "out"))
    assert re.fullmatch(str(tmp_path / "out") + r"/download_\d+_" + UUID + r"\.pdf", path)
    seconds = int(re.search(r"download_(\d+)_", path).group(1))
    assert abs(seconds - time.time()) < 60
    assert sha(Path(path).read_bytes()) == sha(REPORT)
    assert leftovers(tmp_path / "out") == [Path(path).name]
    assert server.ranges == [("/report", None), ("/report", f"bytes={CUT}-")]
    messages = [(r.levelname, r.getMessage()) for r in caplog.records if r.name == LOGGER]
    assert ("INFO", f"Attempting to resume from {CUT} bytes") in messages
    assert messages[-1] == ("DEBUG", "File extension detected from response: .pdf")
    assert sum(level == "WARNING" for level, _ in messages) == 1


@pytest.mark.parametrize(
    "second, third_range",
    [
        # A range from the first byte replaces what is held.
        (lambda h: answer(h, 206, REPORT, [("Content-Range", f"bytes 0-{len(REPORT) - 1}/{len(REPORT)}")]), None),
        # A server that ignores the range sends the whole file again.
        (lambda h: answer(h, 200, REPORT, [("Content-Type", "application/pdf")]), None),
    ],
    ids=["206-from-zero", "200-ignoring-range"],
)
def test_answers_that_restart_the_file_rewrite_it(server, tmp_path, second, third_range):
    server.routes["/f"] = cut_first(lambda h, attempt: second(h))
    [path] = DirectFileURLDownloader(retry_config=FAST).download(server.url("/f"), str(tmp_path))
    assert Path(path).read_bytes() == REPORT
    assert [r for _, r in server.ranges] == [None, f"bytes={CUT}-"]


@pytest.mark.parametrize(
    "content_range",
    [f"bytes 50000-{len(REPORT) - 1}/{len(REPORT)}", None, "bytes 1-2", f"bytes {CUT + 1}-{len(REPORT) - 1}/*"],
    ids=["wrong-offset", "no-header", "malformed", "one-past"],
)
def test_a_range_that_does_not_continue_the_file_starts_it_over(server, tmp_path, caplog, content_range):
    def route(handler, attempt):
        if attempt == 1:
            answer(handler, 200, REPORT, [("Content-Type", "application/pdf")], send=CUT)
        elif attempt == 2:
            headers = [("Content-Range", content_range)] if content_range else []
            answer(handler, 206, REPORT[50000:], headers)
        else:
            ranged(REPORT)(handler, attempt)

    server.routes["/f"] = route
    caplog.set_level(logging.WARNING, logger=LOGGER)
    [path] = DirectFileURLDownloader(retry_config=FAST).download(server.url("/f"), str(tmp_path))
    assert sha(Path(path).read_bytes()) == sha(REPORT)
    # The refused answer emptied the file, so the third attempt asked for everything.
    assert [r for _, r in server.ranges] == [None, f"bytes={CUT}-", None]
    assert sum(r.levelname == "WARNING" for r in caplog.records) == 2


def test_a_range_that_stops_short_is_continued_by_the_next_attempt(server, tmp_path):
    size, stop = len(REPORT), 120000

    def route(handler, attempt):
        if attempt == 2:  # the asked range, but only part of it
            answer(handler, 206, REPORT[CUT:stop], [("Content-Range", f"bytes {CUT}-{stop - 1}/{size}")])
        else:
            ranged(REPORT)(handler, attempt)

    server.routes["/f"] = cut_first(route)
    [path] = DirectFileURLDownloader(retry_config=FAST).download(server.url("/f"), str(tmp_path))
    assert sha(Path(path).read_bytes()) == sha(REPORT)
    assert [r for _, r in server.ranges] == [None, f"bytes={CUT}-", f"bytes={stop}-"]


def test_a_416_after_a_complete_body_keeps_the_file(server, tmp_path):
    size = len(REPORT)

    def route(handler, attempt):
        if attempt == 1:  # every byte arrives, but the promised length is longer
            answer(handler, 200, REPORT, [("Content-Type", "application/pdf")], length=size + 10)
        else:
            answer(handler, 416, b"", [("Content-Range", f"bytes */{size}"), ("Content-Type", "text/html")])

    server.routes["/f"] = route
    [path] = DirectFileURLDownloader(retry_config=FAST).download(server.url("/f"), str(tmp_path))
    # The extension comes from the answer that brought the bytes, not from the 416.
    assert path.endswith(".pdf")
    assert Path(path).read_bytes() == REPORT
    assert [r for _, r in server.ranges] == [None, f"bytes={size}-"]


@pytest.mark.parametrize("content_range", [f"bytes */{len(REPORT) + 1}", None, "bytes */*"])
def test_other_416_answers_fail_without_retry_and_leave_nothing(server, tmp_path, content_range):
    def route(handler, attempt):
        if attempt == 1:
            answer(handler, 200, REPORT, [("Content-Type", "application/pdf")], length=len(REPORT) + 10)
        else:
            answer(handler, 416, b"", [("Content-Range", content_range)] if content_range else [])

    server.routes["/f"] = route
    with pytest.raises(http_errors.HTTPError) as caught:
        DirectFileURLDownloader(retry_config=FAST).download(server.url("/f"), str(tmp_path))
    assert caught.value.response.status_code == 416
    assert len(server.ranges) == 2
    assert leftovers(tmp_path) == []


# ---- bounded bodies --------------------------------------------------------------------------

LIMIT = 200000


def head(handler, status, headers):
    handler.send_response(status)
    for name, value in headers:
        handler.send_header(name, value)
    handler.send_header("Connection", "close")
    handler.end_headers()
    handler.close_connection = True


def endless(chunked):
    """A body without end: raw bytes until the client hangs up, or chunk after chunk."""

    def route(handler, attempt):
        head(handler, 200, [("Content-Type", "application/pdf")]
             + ([("Transfer-Encoding", "chunked")] if chunked else []))
        piece = b"x" * 65536
        try:
            for _ in range(200000):  # ~13 GB: far past any limit, yet no server left running for ever
                handler.wfile.write(b"10000\r\n" + piece + b"\r\n" if chunked else piece)
        except OSError:
            pass

    return route


def overrunning(handler, attempt):
    """Declares 1000 bytes, then sends more as chunks (the chunk framing outranks the length)."""
    head(handler, 200, [("Content-Type", "application/pdf"), ("Content-Length", "1000"),
                        ("Transfer-Encoding", "chunked")])
    handler.wfile.write(b"%x\r\n" % 5000 + REPORT[:5000] + b"\r\n0\r\n\r\n")


def declaring(length):
    """Declares `length` bytes and sends the first few."""

    def route(handler, attempt):
        answer(handler, 200, REPORT, [("Content-Type", "application/pdf")], length=length, send=1000)

    return route


def resumed_past_the_limit(handler, attempt):
    """The first answer breaks off inside the limit; the range that would continue it names a
    whole file past the limit."""
    if attempt == 1:
        answer(handler, 200, REPORT, [("Content-Type", "application/pdf")], length=LIMIT, send=1000)
    else:
        answer(handler, 206, REPORT[1000:3000], [("Content-Range", f"bytes 1000-2999/{LIMIT + 1}")])


@pytest.mark.parametrize(
    "route, attempts, message",
    [
        (endless(chunked=False), 1, f"the file exceeds the size limit of {LIMIT} bytes"),
        (endless(chunked=True), 1, f"the file exceeds the size limit of {LIMIT} bytes"),
        (declaring(LIMIT + 1), 1, f"the file exceeds the size limit of {LIMIT} bytes"),
        (declaring(10**15), 1, f"the file exceeds the size limit of {LIMIT} bytes"),
        (resumed_past_the_limit, 2, f"the file exceeds the size limit of {LIMIT} bytes"),
        (overrunning, 1, "the body runs past its declared length of 1000 bytes"),
    ],
    ids=["endless", "endless-chunked", "declared-one-over", "declared-huge", "resumed-past", "past-declared"],
)
def test_bodies_past_their_bounds_fail_without_retry_and_leave_nothing(server, tmp_path, route, attempts, message):
    server.routes["/f"] = route
    downloader = DirectFileURLDownloader(retry_config=FAST, max_file_size=LIMIT)
    assert downloader.max_file_size == LIMIT
    with pytest.raises(http_errors.ResponseTooLarge) as caught:
        downloader.download(server.url("/f"), str(tmp_path))
    assert str(caught.value).endswith(message)
    assert len(server.ranges) == attempts
    assert leftovers(tmp_path) == []


def declaring_then_silent(length, status=200, headers=()):
    """Declares `length` bytes and sends none: holds the connection until the client hangs up
    (5 s at most)."""

    def route(handler, attempt):
        head(handler, status, [("Content-Type", "application/pdf"), ("Content-Length", str(length)), *headers])
        handler.wfile.flush()
        handler.connection.settimeout(5)
        try:
            handler.rfile.read(1)
        except OSError:
            pass

    return route


@pytest.mark.parametrize(
    "route, max_file_size",
    [
        (declaring_then_silent(5 * 2**30), None),  # past the default limit of 4 GiB
        (declaring_then_silent(LIMIT + 1), LIMIT),
        (declaring_then_silent(1000, 206, [("Content-Range", f"bytes 0-999/{LIMIT + 1}")]), LIMIT),
    ],
    ids=["default-limit", "set-limit", "range-of-a-larger-file"],
)
def test_a_size_past_the_limit_is_refused_at_the_head_of_a_silent_answer(server, tmp_path, route, max_file_size):
    server.routes["/f"] = route
    downloader = DirectFileURLDownloader(retry_config=FAST, **({} if max_file_size is None else {"max_file_size": max_file_size}))
    downloader._stall_timeout = 2  # waiting for a body would fail the attempts as stalled
    limit = max_file_size or 4 * 2**30
    with pytest.raises(http_errors.ResponseTooLarge, match=f"the file exceeds the size limit of {limit} bytes$"):
        downloader.download(server.url("/f"), str(tmp_path))
    assert len(server.ranges) == 1
    assert leftovers(tmp_path) == []


def trickling(body, piece=10, pause=0.05):
    """The first attempt declares the whole body and sends `piece` bytes every `pause` seconds
    (never silent for long, yet slow); later ones serve the body, ranges included."""

    def route(handler, attempt):
        if attempt > 1:
            ranged(body)(handler, attempt)
            return
        head(handler, 200, [("Content-Type", "application/pdf"), ("Content-Length", str(len(body)))])
        try:
            for at in range(0, len(body), piece):
                handler.wfile.write(body[at:at + piece])
                handler.wfile.flush()
                time.sleep(pause)
        except OSError:
            pass

    return route


def test_an_attempt_slower_than_the_minimum_rate_fails_and_the_next_one_resumes(server, tmp_path, caplog):
    body = REPORT[:600]  # 3 s at 200 bytes a second
    server.routes["/f"] = trickling(body)
    downloader = DirectFileURLDownloader(retry_config=FAST, min_bytes_per_second=1000)
    assert downloader.min_bytes_per_second == 1000
    downloader._stall_timeout = 0.5  # the span over which the rate is measured
    with caplog.at_level(logging.WARNING):
        [path] = downloader.download(server.url("/f"), str(tmp_path))
    assert Path(path).read_bytes() == body
    [(_, first), (_, second)] = server.ranges
    assert first is None and re.fullmatch(r"bytes=\d+-", second) and second != "bytes=0-"
    assert any("bytes a second" in r.getMessage() for r in caplog.records)


def test_the_minimum_rate_setting():
    assert DirectFileURLDownloader().min_bytes_per_second == 1024
    assert DirectFileURLDownloader(min_bytes_per_second=0).min_bytes_per_second == 0
    assert DirectFileURLDownloader(min_bytes_per_second=2.5).min_bytes_per_second == 2.5
    for value, error in [(-1, ValueError), (float("nan"), ValueError), (float("inf"), ValueError), (10**400, ValueError),
                         (True, TypeError), ("1", TypeError), (None, TypeError)]:
        with pytest.raises(error, match="min_bytes_per_second"):
            DirectFileURLDownloader(min_bytes_per_second=value)


def test_a_body_at_the_limit_or_without_a_length_is_kept(server, tmp_path):
    body = REPORT[:LIMIT]
    server.routes["/exact"] = lambda h, attempt: answer(h, 200, body, [("Content-Type", "application/pdf")])

    def unsized(handler, attempt):
        head(handler, 200, [("Content-Type", "application/pdf")])
        handler.wfile.write(body)

    server.routes["/unsized"] = unsized
    downloader = DirectFileURLDownloader(retry_config=FAST, max_file_size=LIMIT)
    for route in ("/exact", "/unsized"):
        [path] = downloader.download(server.url(route), str(tmp_path / route[1:]))
        assert Path(path).read_bytes() == body
    assert len(server.ranges) == 2


def test_a_body_always_cut_short_of_its_length_is_never_a_success(server, tmp_path):
    # Every answer promises the whole file, ignores the range and breaks off after CUT bytes.
    server.routes["/f"] = lambda h, attempt: answer(h, 200, REPORT, [("Content-Type", "application/pdf")], send=CUT)
    with pytest.raises(http_errors.ProtocolError):
        DirectFileURLDownloader(retry_config=FAST).download(server.url("/f"), str(tmp_path))
    assert [r for _, r in server.ranges] == [None] + [f"bytes={CUT}-"] * 3
    assert leftovers(tmp_path) == []


def test_the_size_limit_setting():
    assert DirectFileURLDownloader().max_file_size == 4 * 2**30
    assert DirectFileURLDownloader(max_file_size=2**70).max_file_size == 2**64 - 1
    for value, error in [(0, ValueError), (-1, ValueError), (True, TypeError), ("1", TypeError), (1.5, TypeError)]:
        with pytest.raises(error):
            DirectFileURLDownloader(max_file_size=value)
    with pytest.raises(TypeError):
        DirectFileURLDownloader(65536, None, 10)  # named only


def stalling(body, pause, at=1000):
    """The first attempt sends `at` bytes and then nothing for `pause` seconds."""

    def route(handler, attempt):
        if attempt == 1:
            handler.send_response(200)
            handler.send_header("Content-Type", "application/pdf")
            handler.send_header("Content-Length", str(len(body)))
            handler.end_headers()
            handler.wfile.write(body[:at])
            handler.wfile.flush()
            time.sleep(pause)
            handler.close_connection = True
        else:
            ranged(body)(handler, attempt)

    return route


def test_a_stalled_server_fails_the_attempt_and_the_next_one_resumes(server, tmp_path):
    server.routes["/f"] = stalling(REPORT, pause=4)
    downloader = DirectFileURLDownloader(retry_config=FAST)
    assert downloader._stall_timeout == 300
    downloader._stall_timeout = 0.5
    [path] = downloader.download(server.url("/f"), str(tmp_path))
    assert Path(path).read_bytes() == REPORT
    assert [r for _, r in server.ranges] == [None, "bytes=1000-"]
    with pytest.raises(ValueError):
        downloader._stall_timeout = 0


def test_silence_before_the_answer_is_retried_unless_the_caller_set_the_time_out(server, tmp_path):
    def route(handler, attempt):
        if attempt == 1:
            time.sleep(4)
            handler.close_connection = True
        else:
            answer(handler, 200, REPORT, [("Content-Type", "application/pdf")])

    server.routes["/f"] = route
    downloader = DirectFileURLDownloader(retry_config=FAST)
    downloader._stall_timeout = 0.5
    [path] = downloader.download(server.url("/f"), str(tmp_path / "a"))
    assert Path(path).read_bytes() == REPORT

    # A time-out of the caller's own ends the download on a silent server, as asked.
    server.ranges.clear()
    with pytest.raises(http_errors.ReadTimeout):
        DirectFileURLDownloader(retry_config=dict(FAST, timeout=0.5)).download(server.url("/f"), str(tmp_path / "b"))
    assert len(server.ranges) == 1
    assert leftovers(tmp_path / "b") == []


# ---- retries and failures ------------------------------------------------------------------


def test_503_is_tried_four_times_then_raised_and_nothing_is_left(server, tmp_path, caplog):
    server.routes["/f"] = lambda h, attempt: answer(h, 503, b"busy", [("Content-Type", "text/plain")])
    caplog.set_level(logging.WARNING, logger=LOGGER)
    with pytest.raises(http_errors.HTTPError) as caught:
        DirectFileURLDownloader(retry_config=FAST).download(server.url("/f"), str(tmp_path))
    assert caught.value.response.status_code == 503
    assert len(server.ranges) == 4
    warnings = [r.getMessage() for r in caught_warnings(caplog)]
    assert len(warnings) == 3
    assert warnings[0].startswith("Request failed on attempt 1/4. Retrying in 0.01s. Error: 503 Server Error")
    assert leftovers(tmp_path) == []


def caught_warnings(caplog):
    return [r for r in caplog.records if r.name == LOGGER and r.levelname == "WARNING"]


class DeferringAttempt(DirectFileURLDownloader):
    """Replaces the attempt and defers to the downloader's own: the statuses its errors carry
    decide the retries as they do for ours."""

    def _execute_download(self, source, saved_path, **kwargs):
        return super()._execute_download(source, saved_path, **kwargs)


@pytest.mark.parametrize("status, attempts", [(503, 4), (429, 4), (404, 1)])
def test_an_attempt_deferring_to_ours_is_retried_by_its_status(server, tmp_path, status, attempts):
    server.routes["/f"] = lambda h, attempt: answer(h, status, b"busy", [("Content-Type", "text/plain")])
    with pytest.raises(http_errors.HTTPError) as caught:
        DeferringAttempt(retry_config=FAST).download(server.url("/f"), str(tmp_path))
    assert caught.value.response.status_code == status
    assert len(server.ranges) == attempts
    assert leftovers(tmp_path) == []


def test_an_attempt_deferring_to_ours_succeeds_after_a_busy_answer(server, tmp_path):
    server.routes["/f"] = lambda h, attempt: (answer(h, 503, b"busy", [("Content-Type", "text/plain")]) if attempt == 1
                                              else answer(h, 200, REPORT, [("Content-Type", "application/pdf")]))
    [written] = DeferringAttempt(retry_config=FAST).download(server.url("/f"), str(tmp_path))
    assert Path(written).read_bytes() == REPORT and len(server.ranges) == 2


@pytest.mark.parametrize("status", [404, 403, 400])
def test_client_errors_fail_after_one_attempt(server, tmp_path, status):
    server.routes["/f"] = lambda h, attempt: answer(h, status, b"no", [("Content-Type", "text/plain")])
    with pytest.raises(http_errors.HTTPError) as caught:
        DirectFileURLDownloader(retry_config=FAST).download(server.url("/f"), str(tmp_path))
    assert caught.value.response.status_code == status
    assert len(server.ranges) == 1
    assert leftovers(tmp_path) == []


def test_a_closed_port_is_retried_as_a_connection_failure(tmp_path):
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    downloader = DirectFileURLDownloader(retry_config=dict(FAST, max_retries=2))
    with pytest.raises(http_errors.ConnectionError):
        downloader.download(f"http://127.0.0.1:{port}/f", str(tmp_path / "out"))
    assert leftovers(tmp_path) == []
    assert (tmp_path / "out").is_dir()


@pytest.mark.parametrize("source", ["file:///etc/hostname", "ftp://127.0.0.1/x", "http://127.0.0.1:1/a\0b", "not an address"])
def test_addresses_that_cannot_be_fetched_fail_once_and_leave_nothing(tmp_path, source):
    with pytest.raises(http_errors.RequestException):
        DirectFileURLDownloader(retry_config=FAST).download(source, str(tmp_path))
    assert leftovers(tmp_path) == []


def test_retry_test_follows_statuses_and_network_classes():
    downloader = DirectFileURLDownloader()
    assert downloader.NETWORK_RETRY_EXCEPTIONS == (
        http_errors.ChunkedEncodingError,
        http_errors.ConnectionError,
        http_errors.ProtocolError,
    )
    assert downloader.retry_config.retry_on_exceptions == downloader.NETWORK_RETRY_EXCEPTIONS
    assert downloader._should_retry(http_errors.SSLError("x"))
    assert downloader._should_retry(http_errors.ConnectTimeout("x"))
    assert not downloader._should_retry(http_errors.ReadTimeout("x"))
    assert not downloader._should_retry(http_errors.HTTPError("no response"))
    assert not downloader._should_retry(ValueError("x"))
    assert downloader.logger.name == LOGGER
    assert downloader.stream_buffer_size == 65536
    assert (UNKNOWN_EXTENSION, FALLBACK_EXTENSION, TMP_EXTENSION) == (".unknown", ".bin", ".tmp")
    assert MIME_TYPE_TO_EXTENSION_MAP["application/vnd.openxmlformats-officedocument.wordprocessingml.document"] == ".docx"
    class Mine(DirectFileURLDownloader):
        NETWORK_RETRY_EXCEPTIONS = (http_errors.ConnectError,)

    mine = Mine()
    assert mine.logger.name == __name__
    assert mine.retry_config.retry_on_exceptions == (http_errors.ConnectError,)
    with pytest.raises(ValueError):
        DirectFileURLDownloader(stream_buffer_size=0)
    with pytest.raises(TypeError):
        DirectFileURLDownloader(stream_buffer_size="64k")


def test_sizes_of_any_integer_size_are_read_and_checked():
    # A size beyond 64 bits means no limit; a negative one is refused as not positive.
    huge = DirectFileURLDownloader(stream_buffer_size=10**30, max_file_size=10**30)
    assert huge.stream_buffer_size == 2**64 - 1
    assert huge.max_file_size == 2**64 - 1
    with pytest.raises(ValueError, match="stream_buffer_size must be positive"):
        DirectFileURLDownloader(stream_buffer_size=-10**30)
    with pytest.raises(TypeError, match="stream_buffer_size must be an integer"):
        DirectFileURLDownloader(stream_buffer_size=True)
    with pytest.raises(TypeError, match="max_file_size must be an integer"):
        DirectFileURLDownloader(max_file_size=1.0)
    with pytest.raises(ValueError, match="max_file_size must be a positive number of bytes"):
        DirectFileURLDownloader(max_file_size=-10**30)


# ---- the extension -------------------------------------------------------------------------


@pytest.mark.parametrize(
    "body, headers, expected",
    [
        (PNG, [("Content-Type", "application/octet-stream")], ".png"),
        (PNG, [("Content-Type", "application/octet-stream; charset=binary")], ".png"),
        (DOCX, [("Content-Type", "APPLICATION/VND.OPENXMLFORMATS-OFFICEDOCUMENT.WORDPROCESSINGML.DOCUMENT")], ".docx"),
        (REPORT, [("Content-Disposition", 'attachment; filename="Q3 Report.PDF"'), ("Content-Type", "text/html")], ".pdf"),
        (REPORT, [("Content-Disposition", "inline; filename=notes.CSV")], ".csv"),
        (REPORT, [("Content-Disposition", 'form-data; filename="x.txt"'), ("Content-Type", "image/gif")], ".gif"),
        # Nothing in the headers: the content decides, whatever the address says.
        (DOCX, [], ".docx"),
        (REPORT, [], ".pdf"),
        (b"just words\n", [], ".txt"),
        (b"", [], ".x-empty"),
    ],
)
def test_extension_from_headers_then_content(server, tmp_path, body, headers, expected):
    server.routes["/file.xyz"] = lambda h, attempt: answer(h, 200, body, headers)
    [path] = DirectFileURLDownloader(retry_config=FAST).download(server.url("/file.xyz"), str(tmp_path))
    assert Path(path).suffix == expected
    assert Path(path).read_bytes() == body


@pytest.mark.parametrize("extension", ["x" * 300, "a" + "\u00e9" * 150])
def test_an_overlong_extension_from_the_headers_is_cut_to_the_name_limit(server, tmp_path, extension):
    disposition = f'attachment; filename="report.{extension}"'
    server.routes["/f"] = lambda h, attempt: answer(h, 200, REPORT, [("Content-Disposition", disposition)])
    [path] = DirectFileURLDownloader(retry_config=FAST).download(server.url("/f"), str(tmp_path))
    name = Path(path).name
    longest = os.pathconf(tmp_path, "PC_NAME_MAX")
    # Cut to the longest name the folder takes, short of it only by a character not split.
    assert longest - 2 < len(os.fsencode(name)) <= longest
    assert re.fullmatch(r"download_\d+_[0-9a-f-]{36}\..+", name) and ("." + extension).startswith(Path(path).suffix)
    assert Path(path).read_bytes() == REPORT
    assert leftovers(tmp_path) == [name]


@pytest.mark.parametrize(
    "media_type",
    ["application/pdf", "image/jpeg", "text/plain", "application/vnd.ms-excel", "audio/mpeg", "application/zip",
     "image/svg+xml", "TEXT/CSV", "application/json", "video/mp4"],
)
def test_the_mime_table_agrees_with_the_hosts(server, tmp_path, media_type):
    server.routes["/f"] = lambda h, attempt: answer(h, 200, b"x", [("Content-Type", media_type)])
    [path] = DirectFileURLDownloader(retry_config=FAST).download(server.url("/f"), str(tmp_path))
    mimetypes.init()
    assert Path(path).suffix == mimetypes.guess_extension(media_type).lower()


@pytest.mark.parametrize(
    "extension, suffix",
    [("pdf", ".pdf"), (".pdf", ".pdf"), ("PDF", ".PDF"), ("tar.gz", ".tar.gz"), ("", ".png"), (7, ".png"), (None, ".png")],
)
def test_the_callers_extension_wins_and_skips_detection(server, tmp_path, caplog, extension, suffix):
    server.routes["/f"] = lambda h, attempt: answer(h, 200, PNG, [("Content-Type", "application/octet-stream")])
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    [path] = DirectFileURLDownloader(retry_config=FAST).download(server.url("/f"), str(tmp_path), extension=extension)
    assert path.endswith(suffix)
    messages = [r.getMessage() for r in caplog.records if r.name == LOGGER]
    given = isinstance(extension, str) and extension
    assert (f"File extension provided from kwargs: {suffix}" in messages) == bool(given)
    assert any(m.startswith("Response header") for m in messages) != bool(given)


@pytest.mark.parametrize("extension", [".", "a/b", "../x"])
def test_a_bad_extension_fails_once_and_leaves_nothing(server, tmp_path, extension):
    server.routes["/f"] = lambda h, attempt: answer(h, 200, PNG, [("Content-Type", "image/png")])
    with pytest.raises(ValueError, match="Invalid suffix"):
        DirectFileURLDownloader(retry_config=FAST).download(server.url("/f"), str(tmp_path), extension=extension)
    assert len(server.ranges) == 1
    assert leftovers(tmp_path) == []


DOWNLOAD_IN_CHILD = "import sys\nfrom sorvane.downloader import DirectFileURLDownloader\n" \
                    "DirectFileURLDownloader().download(sys.argv[1], sys.argv[2])\n"


def temporaries(folder):
    """The temporaries in `folder` by size; one a download removes while they are listed is left out."""
    sizes = {}
    for path in folder.iterdir():
        if path.suffix == TMP_EXTENSION:
            try:
                sizes[path.name] = path.stat().st_size
            except FileNotFoundError:
                pass
    return sizes


def wait_for(condition, seconds=20):
    deadline = time.monotonic() + seconds
    while not condition():
        assert time.monotonic() < deadline, "timed out"
        time.sleep(0.05)


def test_a_killed_downloads_temporary_is_removed_by_the_next_download_not_a_running_ones(server, tmp_path):
    released = threading.Event()

    def hanging(handler, attempt):
        # Part of the body, then nothing until the test ends.
        handler.send_response(200)
        handler.send_header("Content-Length", str(len(REPORT)))
        handler.end_headers()
        handler.wfile.write(REPORT[:CUT])
        handler.wfile.flush()
        released.wait(30)
        handler.close_connection = True

    server.routes["/hang"] = hanging
    server.routes["/f"] = ranged(REPORT)
    out = tmp_path / "out"
    out.mkdir()
    stray = {"download_1_not-a-uuid.tmp": b"x", "download_1_00000000-0000-4000-8000-000000000000.tmp": b"y", "notes.tmp": b"z"}
    for name, data in stray.items():
        (out / name).write_bytes(data)
    children = []
    try:
        def start():
            child = subprocess.Popen([sys.executable, "-c", DOWNLOAD_IN_CHILD, server.url("/hang"), str(out)])
            children.append(child)
            before = set(temporaries(out))
            # Writes reach the disk a buffer at a time, so some of the body shows, not all of it.
            wait_for(lambda: any(size > 0 for name, size in temporaries(out).items() if name not in before))
            [name] = [name for name, size in temporaries(out).items() if name not in before and size > 0]
            return child, name

        killed, left = start()
        running, held = start()
        killed.send_signal(signal.SIGKILL)
        killed.wait(10)
        assert re.fullmatch(r"download_\d+_" + UUID + r"\.tmp", left) and left in temporaries(out)

        [path] = DirectFileURLDownloader(retry_config=FAST).download(server.url("/f"), str(out))
        assert Path(path).read_bytes() == REPORT
        # The killed download's file is gone; the running one's, and files of other shapes, stay.
        assert left not in temporaries(out) and 0 < temporaries(out)[held] <= CUT
        assert running.poll() is None
        assert {name: (out / name).read_bytes() for name in stray if (out / name).exists()} == {
            "download_1_not-a-uuid.tmp": b"x", "notes.tmp": b"z"}
    finally:
        for child in children:
            child.kill()
            child.wait(10)
        released.set()


def test_internal_steps_are_reachable(server, tmp_path):
    server.routes["/f"] = lambda h, attempt: answer(h, 200, PNG, [("Content-Type", "application/octet-stream")])
    downloader = DirectFileURLDownloader(retry_config=FAST)
    saved = tmp_path / "download_1_x.tmp"
    target = downloader._execute_download(server.url("/f"), saved)
    assert target == tmp_path / "download_1_x.png"
    assert saved.read_bytes() == PNG  # the attempt leaves the renaming to download
    (tmp_path / "plain.tmp").write_bytes(b"%PDF-1.4\n")
    assert downloader._detect_and_update_file_extension(tmp_path / "plain.tmp") == tmp_path / "plain.pdf"


# ---- paths, redirects, certificates --------------------------------------------------------


def test_relative_output_gives_a_relative_path_and_redirects_are_followed(server, tmp_path, monkeypatch):
    server.routes["/final"] = lambda h, attempt: answer(h, 200, REPORT, [("Content-Type", "application/pdf")])

    def moved(handler, attempt):
        handler.send_response(302)
        handler.send_header("Location", "/final")
        handler.send_header("Content-Length", "0")
        handler.end_headers()

    server.routes["/start"] = moved
    monkeypatch.chdir(tmp_path)
    [path] = DirectFileURLDownloader(retry_config=FAST).download(server.url("/start"), "./a//b")
    assert re.fullmatch(r"a/b/download_\d+_" + UUID + r"\.pdf", path)
    assert Path(path).read_bytes() == REPORT


@pytest.fixture(scope="module")
def certificates(tmp_path_factory):
    folder = tmp_path_factory.mktemp("certs")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
         "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", str(folder / "server.key"),
         "-out", str(folder / "server.pem")],
        check=True, capture_output=True,
    )
    return folder


def test_the_ca_bundle_verifies_the_server(certificates, tmp_path, caplog):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certificates / "server.pem", certificates / "server.key")
    s = Server(context)
    try:
        s.routes["/f"] = lambda h, attempt: answer(h, 200, REPORT, [("Content-Type", "application/pdf")])
        caplog.set_level(logging.INFO, logger=LOGGER)
        bundle = certificates / "server.pem"
        [path] = DirectFileURLDownloader(retry_config=FAST).download(s.url("/f"), str(tmp_path / "ok"), ca_certs_path=bundle)
        assert Path(path).read_bytes() == REPORT
        assert f"Using CA certificates file: {bundle}" in [r.getMessage() for r in caplog.records]
        # The default trust store does not know the server: a TLS failure, which counts as a
        # connection failure and is retried.
        with pytest.raises(http_errors.SSLError):
            DirectFileURLDownloader(retry_config=dict(FAST, max_retries=1)).download(s.url("/f"), str(tmp_path / "no"))
        assert leftovers(tmp_path / "no") == []
    finally:
        s.close()
