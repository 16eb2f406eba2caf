"""HTMLFirecrawlDownloader against a loopback scraping service."""

import datetime
import http.server
import json
import re
import threading
from pathlib import Path

import pytest

from sorvane.downloader.html import HTMLFirecrawlDownloader
from sorvane.model.loader_type import LOADER_TYPE_KEY, LoaderType
from sorvane.platform.firecrawl import Firecrawl, FirecrawlError
from sorvane.tvr_router import LoaderRouter

PAGE = "https://example.test/docs/page?id=1"
HTML = "<html><body><p>caf\u00e9</p></body></html>"
RAW = "<!DOCTYPE html><html><head></head><body><p>caf\u00e9</p></body></html>"


class Service:
    """Answers every scrape with the formats asked for, from a fixed page."""

    def __init__(self):
        self.requests = []
        self.refuse = None
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_POST(self):
                body = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
                service.requests.append({"path": self.path, "auth": self.headers.get("Authorization"), "body": body})
                if service.refuse:
                    status, answer = service.refuse
                else:
                    data = {"markdown": "caf\u00e9", "metadata": {"title": "T", "statusCode": 200}, "screenshot": None}
                    formats = body.get("formats", [])
                    data["html"] = HTML if "html" in formats else None
                    if "rawHtml" in formats:
                        data["rawHtml"] = RAW
                    status, answer = 200, {"success": True, "data": data}
                payload = json.dumps(answer).encode()
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(payload)))
                self.end_headers()
                self.wfile.write(payload)

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.base = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        threading.Thread(target=self.httpd.serve_forever, args=(0.05,), daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


@pytest.fixture
def service():
    s = Service()
    yield s
    s.close()


def download(service, tmp_path, **options):
    [path] = HTMLFirecrawlDownloader("fc-key", api_url=service.base).download(PAGE, str(tmp_path / "out"), **options)
    return path, json.loads(Path(path).read_text(encoding="utf-8"))


def test_html_and_raw_html_keep_the_fields_and_the_raw_page(service, tmp_path):
    path, record = download(service, tmp_path, formats=["html", "rawHtml"], only_main_content=False)
    assert list(record) == ["markdown", "metadata", "rawHtml", "element_metadata", "content"]
    assert record["content"] == HTML and record["rawHtml"] == RAW
    assert list(record["element_metadata"]) == ["source", "source_type", "loaded_datetime"]
    assert record["element_metadata"]["source"] == PAGE
    assert record["element_metadata"]["source_type"] == "html"
    datetime.datetime.strptime(record["element_metadata"]["loaded_datetime"], "%Y-%m-%d %H:%M:%S")
    assert re.fullmatch(r"https_example\.test_docs_page_id=1_[0-9a-f]{8}\.json", Path(path).name)
    # Written with four spaces of indent and escaped non-ASCII characters.
    text = Path(path).read_text(encoding="ascii")
    assert '\n    "markdown": "caf\\u00e9",' in text
    [request] = service.requests
    assert request["path"] == "/v2/scrape" and request["auth"] == "Bearer fc-key"
    assert request["body"] == {"url": PAGE, "formats": ["html", "rawHtml"], "onlyMainContent": False}
    # The loader router takes the file for the HTML loader.
    assert LoaderRouter().route(path) == {LOADER_TYPE_KEY: LoaderType.HTML_LOADER}


@pytest.mark.parametrize(
    "options, content, kept",
    [
        ({}, HTML, []),
        ({"formats": ["rawHtml"]}, RAW, []),
        ({"formats": ["markdown"]}, None, []),
        ({"formats": []}, None, []),
        # A format given as an object never matches a name.
        ({"formats": ["rawHtml", {"type": "html"}]}, RAW, []),
    ],
)
def test_content_follows_the_formats(service, tmp_path, options, content, kept):
    _, record = download(service, tmp_path, **options)
    assert record.get("content") == content
    assert "html" not in record and "screenshot" not in record
    if content is not None:
        assert "rawHtml" not in record
    expected_formats = options.get("formats", ["html"])
    assert service.requests[-1]["body"]["formats"] == expected_formats


def test_html_asked_but_missing_leaves_no_content(service, tmp_path):
    service.refuse = (200, {"success": True, "data": {"html": None, "rawHtml": RAW}})
    _, record = download(service, tmp_path, formats=["html"])
    assert "content" not in record and record["rawHtml"] == RAW


@pytest.mark.parametrize(
    "refusal",
    [(401, {"success": False, "error": "Unauthorized: Invalid token"}), (200, {"success": False, "error": "Unauthorized: Invalid token"})],
)
def test_refusals_raise_and_write_nothing(service, tmp_path, refusal):
    service.refuse = refusal
    with pytest.raises(FirecrawlError) as caught:
        download(service, tmp_path)
    assert "Unauthorized: Invalid token" in caught.value.message
    assert caught.value.status_code == refusal[0]
    assert not (tmp_path / "out").exists()


def test_options_that_json_cannot_carry_are_refused_before_the_request(service, tmp_path):
    with pytest.raises(TypeError):
        download(service, tmp_path, formats=["html"], actions=object())
    assert service.requests == []


def test_logger_is_named_after_the_class():
    class Mine(HTMLFirecrawlDownloader):
        pass

    assert HTMLFirecrawlDownloader("k").logger.name == "HTMLFirecrawlDownloader"
    assert Mine("k", api_url="").logger.name == "Mine"
    assert HTMLFirecrawlDownloader.__module__ == "sorvane.downloader.html.firecrawl_downloader"


def test_the_client_is_a_field():
    assert HTMLFirecrawlDownloader("k", api_url="http://127.0.0.1:9/fc").firecrawl_instance.api_url == (
        "http://127.0.0.1:9/fc")
    client = HTMLFirecrawlDownloader("k").firecrawl_instance
    assert isinstance(client, Firecrawl) and client.api_url.startswith("https://")


def test_cleaning_and_content_helpers():
    class Record:
        def model_dump(self, exclude_none=False):
            assert exclude_none
            return {"html": "<p/>", "when": datetime.datetime(2024, 1, 1), "blob": b"x", "links": ["a"]}

    assert HTMLFirecrawlDownloader._clean_firecrawl_response(Record()) == {"html": "<p/>", "links": ["a"]}
    assert HTMLFirecrawlDownloader._clean_firecrawl_response({"a": None, "b": {1, 2}, "c": 1}) == {"c": 1}
    # What the page file's JSON writer takes stays: maps keyed by numbers, booleans or None.
    keyed = {"pages": {1: "one", 2.5: "half"}, "flags": {True: "t", None: "n"}, "bad": {(1, 2): "tuple key"}}
    assert HTMLFirecrawlDownloader._clean_firecrawl_response(keyed) == {"pages": keyed["pages"], "flags": keyed["flags"]}
    given = {"html": "h", "rawHtml": "r", "content": "old", "x": 1}
    result = HTMLFirecrawlDownloader._set_content_from_formats(given, ["rawHtml", "html"])
    assert result == {"rawHtml": "r", "content": "h", "x": 1} and list(result) == ["rawHtml", "content", "x"]
    assert given == {"html": "h", "rawHtml": "r", "content": "old", "x": 1}
    assert HTMLFirecrawlDownloader._set_content_from_formats({"rawHtml": "r"}, ["HTML"]) == {"rawHtml": "r"}
    with pytest.raises(TypeError):
        HTMLFirecrawlDownloader._set_content_from_formats({"html": "h"}, None)
