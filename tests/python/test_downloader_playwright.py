"""The headless-browser page downloader, driving the real Debian chromium against pages served
on 127.0.0.1. Every other host name is unresolvable inside the browser, so nothing leaves the
machine; after each test no browser process and no temporary profile of this module is left."""

import http.server
import json
import logging
import os
import pickle
import re
import socket
import subprocess
import threading
import time

import pytest

import sorvane.downloader as downloader_package
import sorvane.downloader.html as html_package
from sorvane.downloader.html import PlaywrightDownloader
from sorvane.downloader.html import playwright_downloader as module
from sorvane.platform import browser as browser_errors

LOGGER = "sorvane.downloader.html.playwright_downloader"

LATE_PAGE = b"""<!DOCTYPE html><html><head><title>Late</title></head><body><p>first</p>
<script>setTimeout(() => { const d = document.createElement('div'); d.id = 'late';
d.textContent = 'arrived'; document.body.appendChild(d); }, 1000);</script></body></html>"""


class Site:
    """Pages on 127.0.0.1, counting the requests per path."""

    def __init__(self):
        self.counts = {}
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                path = self.path.split("?")[0]
                site.counts[path] = site.counts.get(path, 0) + 1
                status, body = 200, b"<html><body><h1>Plain</h1></body></html>"
                if path == "/late":
                    body = LATE_PAGE
                elif path == "/error":
                    status, body = 500, b"<html><body><p>server trouble</p></body></html>"
                elif path == "/slow":
                    time.sleep(2)
                elif path == "/agent":
                    body = ("<p id='agent'>" + self.headers.get("User-Agent", "") + "</p>").encode()
                elif path == "/text":
                    body = "<p>caf\u00e9 \u6f22\u5b57</p>".encode()
                self.send_response(status)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                try:
                    self.wfile.write(body)
                except (BrokenPipeError, ConnectionResetError):
                    pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.base = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


@pytest.fixture(scope="module")
def site():
    server = Site()
    yield server
    server.close()


@pytest.fixture(autouse=True)
def contained_browser(tmp_path_factory, monkeypatch):
    """Loopback-only name resolution, a temporary folder of this test's own (the browser's
    profile and command line live under it), and a check that nothing of the browser is left."""
    marker = tmp_path_factory.mktemp("browser-tmp")
    monkeypatch.setenv("TMPDIR", str(marker))
    monkeypatch.setenv("SORVANE_CHROMIUM_FLAGS", "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1")
    yield
    left = subprocess.run(["pgrep", "-f", str(marker)], capture_output=True, text=True)
    assert left.returncode == 1, "browser processes left: " + left.stdout
    assert [p.name for p in marker.iterdir()] == []


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def messages(caplog, level=None):
    return [r.getMessage() for r in caplog.records if r.name == LOGGER and (level is None or r.levelno == level)]


def read(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


# ---- surface -------------------------------------------------------------------------------


def test_module_constants_defaults_and_exports():
    assert module.DEFAULT_TIMEOUT == 5000
    assert module.DEFAULT_WAIT_UNTIL == "networkidle"
    assert module.DEFAULT_MAX_RETRIES == 2
    assert module.DEFAULT_BACKOFF_FACTOR == 1 and isinstance(module.DEFAULT_BACKOFF_FACTOR, int)
    assert module.NON_RETRYABLE_ERROR_PATTERNS == [
        "net::ERR_NAME_NOT_RESOLVED", "net::ERR_CONNECTION_REFUSED", "net::ERR_BLOCKED_BY_CLIENT",
        "net::ERR_CERT_", "net::ERR_SSL_", "net::ERR_ABORTED", "net::ERR_INVALID_URL",
        "net::ERR_UNSAFE_PORT", "net::ERR_UNSAFE_REDIRECT",
    ]
    assert module.PlaywrightError is browser_errors.Error is browser_errors.PlaywrightError
    assert issubclass(browser_errors.TimeoutError, browser_errors.Error)
    # The kinds cross process boundaries (a crawl's child process reports them) intact.
    for kind in (browser_errors.Error, browser_errors.TimeoutError):
        copy = pickle.loads(pickle.dumps(kind("net::ERR_FAILED at http://h/")))
        assert type(copy) is kind and str(copy) == copy.message == "net::ERR_FAILED at http://h/"
    assert PlaywrightDownloader.__module__ == "sorvane.downloader.html.playwright_downloader"
    assert html_package.PlaywrightDownloader is PlaywrightDownloader
    assert not hasattr(downloader_package, "PlaywrightDownloader")
    assert isinstance(PlaywrightDownloader(), downloader_package.BaseDownloader)

    d = PlaywrightDownloader()
    assert (d.headless, d.timeout, d.wait_until, d.user_agent, d.max_retries, d.backoff_factor) == (
        True, 5000, "networkidle", None, 2, 1)
    assert d.logger.name == LOGGER
    d = PlaywrightDownloader(False, 750, "load", "agent/1", 0, 0.5)
    assert (d.headless, d.timeout, d.wait_until, d.user_agent, d.max_retries, d.backoff_factor) == (
        False, 750, "load", "agent/1", 0, 0.5)


@pytest.mark.parametrize(
    "kwargs, error",
    [
        ({"max_retries": -1}, ValueError),
        ({"timeout": -1}, ValueError),
        ({"backoff_factor": -0.5}, ValueError),
        ({"backoff_factor": float("nan")}, ValueError),
        ({"max_retries": 1.5}, TypeError),
        ({"timeout": "5000"}, TypeError),
    ],
)
def test_bad_settings_are_refused_before_anything_starts(kwargs, error):
    with pytest.raises(error):
        PlaywrightDownloader(**kwargs)


@pytest.mark.parametrize(
    "source, message",
    [
        ("", "Source URL cannot be empty"),
        ("   ", "Source URL cannot be empty"),
        (None, "Source URL cannot be empty"),
        ("example.com/page", "Source URL must have a scheme (e.g., http:// or https://): example.com/page"),
        (" example.com ", "Source URL must have a scheme (e.g., http:// or https://):  example.com "),
        ("localhost:8080", "Source URL must have a valid domain: localhost:8080"),
        ("mailto:a@b.c", "Source URL must have a valid domain: mailto:a@b.c"),
        ("http:///path", "Source URL must have a valid domain: http:///path"),
    ],
)
def test_sources_that_are_not_addresses_fail_before_the_browser_starts(source, message, tmp_path, caplog):
    with caplog.at_level(logging.DEBUG, logger=LOGGER):
        with pytest.raises(ValueError) as raised:
            PlaywrightDownloader().download(source, str(tmp_path / "out"))
    assert str(raised.value) == message
    assert messages(caplog) == []
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("source, without_location", [
    ("ftp://files.example/x", "ftp:///x"),
    ("  https://a.b/c  ", "  https:///c  "),
    ("custom+x://host", "custom+x://"),
])
def test_any_scheme_with_a_network_location_passes_validation(source, without_location):
    # What decides is the network location: the same address without one is refused.
    assert PlaywrightDownloader._validate_source_url(source) is None
    with pytest.raises(ValueError, match="^Source URL must have a valid domain: "):
        PlaywrightDownloader._validate_source_url(without_location)


@pytest.mark.parametrize(
    "text, expected",
    [
        ("net::ERR_NAME_NOT_RESOLVED at http://x/", True),
        ("NET::err_cert_authority_invalid at https://x/", True),
        ("net::ERR_SSL_PROTOCOL_ERROR", True),
        ("net::ERR_CONNECTION_RESET at http://x/", False),
        ("Timeout 5000ms exceeded.", False),
    ],
)
def test_non_retryable_errors_are_told_by_their_code_in_any_case(text, expected):
    assert PlaywrightDownloader._is_non_retryable_playwright_error(browser_errors.Error(text)) is expected


# ---- downloads -----------------------------------------------------------------------------


def test_a_page_adding_the_awaited_element_late_is_saved_rendered(site, tmp_path, caplog):
    source = site.base + "/late"
    output = tmp_path / "new" / "folder"
    with caplog.at_level(logging.DEBUG, logger=LOGGER):
        paths = PlaywrightDownloader(wait_until="load").download(source, str(output), wait_for_selector="#late")
    assert len(paths) == 1
    assert os.path.dirname(paths[0]) == str(output)
    assert re.fullmatch(re.escape("http_127.0.0.1_" + source.rsplit(":", 1)[1].replace("/", "_")) + r"_[0-9a-f]{8}\.json",
                        os.path.basename(paths[0]))
    record = read(paths[0])
    assert list(record) == ["element_metadata", "content"]
    assert list(record["element_metadata"]) == ["source", "source_type", "loaded_datetime"]
    assert record["element_metadata"]["source"] == source
    assert record["element_metadata"]["source_type"] == "html"
    assert re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d", record["element_metadata"]["loaded_datetime"])
    assert record["content"].startswith("<!DOCTYPE html><html><head><title>Late</title>")
    assert '<div id="late">arrived</div>' in record["content"]
    with open(paths[0], encoding="utf-8") as f:
        assert f.read() == json.dumps(record, indent=4)
    assert messages(caplog, logging.INFO) == [f"Downloading HTML content from: {source}", f"Navigating to URL: {source}",
                                              f"Successfully downloaded HTML content from: {source}"]
    assert messages(caplog, logging.DEBUG) == ["Waiting for selector: #late"]


def test_without_the_selector_wait_the_late_element_is_not_there_yet(site, tmp_path):
    paths = PlaywrightDownloader(wait_until="domcontentloaded").download(site.base + "/late", str(tmp_path))
    assert '<div id="late">' not in read(paths[0])["content"]
    # An empty selector waits for nothing either.
    paths = PlaywrightDownloader(wait_until="domcontentloaded").download(site.base + "/late", str(tmp_path),
                                                                          wait_for_selector="")
    assert '<div id="late">' not in read(paths[0])["content"]


def test_error_status_pages_text_and_spaces_around_the_source_are_kept(site, tmp_path):
    d = PlaywrightDownloader(wait_until="load")
    record = read(d.download(site.base + "/error", str(tmp_path))[0])
    assert "server trouble" in record["content"]
    source = "  " + site.base + "/text "
    first = d.download(source, str(tmp_path))[0]
    second = d.download(source, str(tmp_path))[0]
    assert first != second
    record = read(first)
    assert record["element_metadata"]["source"] == source
    assert "caf\u00e9 \u6f22\u5b57" in record["content"]
    with open(first, encoding="ascii") as f:
        assert "\\u00e9" in f.read()


def test_the_user_agent_is_sent_by_the_browser(site, tmp_path):
    record = read(PlaywrightDownloader(wait_until="load", user_agent="sorvane-agent/2").download(
        site.base + "/agent", str(tmp_path))[0])
    assert "<p id=\"agent\">sorvane-agent/2</p>" in record["content"]


@pytest.mark.parametrize(
    "address, code",
    [
        ("http://127.0.0.1:{closed}/page", "net::ERR_CONNECTION_REFUSED"),
        ("http://no-such-host.example/page", "net::ERR_NAME_NOT_RESOLVED"),
    ],
)
def test_non_retryable_failures_navigate_once(address, code, tmp_path, caplog):
    source = address.format(closed=closed_port())
    with caplog.at_level(logging.DEBUG, logger=LOGGER):
        with pytest.raises(browser_errors.Error) as raised:
            PlaywrightDownloader(max_retries=3, backoff_factor=0.01).download(source, str(tmp_path))
    assert not isinstance(raised.value, browser_errors.TimeoutError)
    assert code in str(raised.value)
    assert messages(caplog).count(f"Navigating to URL: {source}") == 1
    assert messages(caplog, logging.ERROR) == [
        f"Non-retryable Playwright error occurred for {source}: {raised.value}. Skipping retries."]
    assert messages(caplog, logging.WARNING) == []
    assert list(tmp_path.iterdir()) == []


def test_time_outs_are_retried_with_doubling_waits_then_raised(site, tmp_path, caplog):
    source = site.base + "/slow"
    before = site.counts.get("/slow", 0)
    with caplog.at_level(logging.DEBUG, logger=LOGGER):
        with pytest.raises(browser_errors.TimeoutError) as raised:
            PlaywrightDownloader(timeout=1000, wait_until="load", backoff_factor=0.05).download(source, str(tmp_path))
    assert str(raised.value).startswith("Timeout 1000ms exceeded.")
    # On a busy machine the server's thread may count the last request after the browser gave up.
    deadline = time.monotonic() + 5
    while site.counts["/slow"] - before < 3 and time.monotonic() < deadline:
        time.sleep(0.05)
    assert site.counts["/slow"] - before == 3
    info = messages(caplog, logging.INFO)
    assert info.count(f"Navigating to URL: {source}") == 3
    assert [m for m in info if m.startswith("Retrying")] == [
        f"Retrying navigation to {source} (attempt 2/3) after 0.05 seconds",
        f"Retrying navigation to {source} (attempt 3/3) after 0.10 seconds",
    ]
    assert messages(caplog, logging.WARNING) == [
        f"Navigation attempt {n}/3 failed for {source}: {raised.value}" for n in (1, 2, 3)]
    assert messages(caplog, logging.ERROR) == [f"Failed to navigate to {source} after 3 attempts"]
    assert list(tmp_path.iterdir()) == []


def test_a_selector_that_never_appears_is_a_retried_time_out(site, tmp_path, caplog):
    with caplog.at_level(logging.INFO, logger=LOGGER):
        with pytest.raises(browser_errors.TimeoutError):
            PlaywrightDownloader(wait_until="load", max_retries=1, backoff_factor=0).download(
                site.base + "/plain", str(tmp_path), wait_for_selector="#never", wait_timeout=200)
    assert messages(caplog, logging.ERROR) == [f"Failed to navigate to {site.base}/plain after 2 attempts"]
    # A zero wait time-out means no limit, not an immediate failure.
    paths = PlaywrightDownloader(wait_until="load").download(site.base + "/late", str(tmp_path),
                                                             wait_for_selector="#late", wait_timeout=0)
    assert '<div id="late">arrived</div>' in read(paths[0])["content"]


@pytest.mark.parametrize("wait_timeout, error", [(-1, ValueError), ("soon", TypeError)])
def test_bad_wait_timeouts_are_refused_before_the_browser_starts(wait_timeout, error, tmp_path, caplog):
    with caplog.at_level(logging.DEBUG, logger=LOGGER):
        with pytest.raises(error):
            PlaywrightDownloader().download("http://127.0.0.1:1/", str(tmp_path), wait_timeout=wait_timeout)
    assert messages(caplog) == []


def test_helpers_build_save_and_clean_up_the_record(tmp_path, caplog):
    record = PlaywrightDownloader._convert_to_dict("http://h/p", "<p>x</p>")
    assert list(record) == ["element_metadata", "content"] and record["content"] == "<p>x</p>"
    path = PlaywrightDownloader()._save_content_to_json("http://h/p", "<p>x</p>", str(tmp_path))
    assert read(path)["element_metadata"]["source"] == "http://h/p"
    with caplog.at_level(logging.DEBUG, logger=LOGGER):
        PlaywrightDownloader()._cleanup_file_on_error(path)
        PlaywrightDownloader()._cleanup_file_on_error(None)
        PlaywrightDownloader()._cleanup_file_on_error(str(tmp_path / "missing.json"))
    assert not os.path.exists(path)
    assert messages(caplog) == [f"Cleaned up file on error: {path}"]
    caplog.clear()
    empty = tmp_path / "folder"
    empty.mkdir()
    with caplog.at_level(logging.DEBUG, logger=LOGGER):
        PlaywrightDownloader()._cleanup_file_on_error(str(empty))  # a folder is never removed
    assert empty.is_dir()
    assert messages(caplog) == [f"Failed to clean up file {empty}: [Errno 21] Is a directory: '{empty}'"]
    kept = tmp_path / "kept.json"
    kept.write_text("{}")
    PlaywrightDownloader()._cleanup_file_on_error(str(kept) + "\0.json")  # would name kept.json: nothing happens
    assert kept.exists()


def test_a_browser_that_does_not_start_fails_the_download_and_leaves_nothing(tmp_path, monkeypatch, caplog):
    # The browser prints its version and quits instead of answering on its pipe.
    monkeypatch.setenv("SORVANE_CHROMIUM_FLAGS", "--version")
    with caplog.at_level(logging.DEBUG, logger=LOGGER):
        with pytest.raises(browser_errors.Error, match="^Browser did not start"):
            PlaywrightDownloader().download("http://127.0.0.1:1/", str(tmp_path / "out"))
    assert not (tmp_path / "out").exists()
    assert "Navigating to URL: http://127.0.0.1:1/" not in messages(caplog)
