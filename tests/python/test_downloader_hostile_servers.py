"""Downloaders against servers that try to hold or flood them: a trickle that never goes silent
stops at the minimum rate, and a body that decodes like a compression bomb is refused before it
fills memory or the disk, leaving no file behind."""

import gzip
import http.server
import threading
import time
import zlib
from pathlib import Path

import pytest

from sorvane.downloader import DirectFileURLDownloader
from sorvane.downloader.html import RequestsDownloader
from sorvane.platform import http as http_errors

FAST = {"base_delay": 0.01, "jitter": False}
MiB = 1 << 20


class Server:
    """A loopback server whose paths answer through functions of the handler; counts requests."""

    def __init__(self):
        self.routes = {}
        self.requests = 0
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                server.requests += 1
                server.routes[self.path](self)

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.base = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        threading.Thread(target=self.httpd.serve_forever, args=(0.05,), daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


@pytest.fixture
def server():
    s = Server()
    yield s
    s.close()


def leftovers(folder):
    return sorted(p.name for p in Path(folder).rglob("*") if p.is_file())


def gzipped(chunks):
    """The gzip stream of the concatenated chunks, compressed as they come."""
    packer = zlib.compressobj(9, zlib.DEFLATED, 16 + zlib.MAX_WBITS)
    out = [packer.compress(chunk) for chunk in chunks]
    out.append(packer.flush())
    return b"".join(out)


@pytest.fixture(scope="module")
def bomb():
    """100 MiB of zeros, gzipped to about 100 KB: past the 64 MiB floor at some 1000 times."""
    return gzipped(bytes(MiB) for _ in range(100))


@pytest.fixture(scope="module")
def json_records():
    """A JSON array of records of one shape, 80 MiB that gzip about 24 times: past the floor,
    and as compressible as real data gets, well below the ratio."""
    record = '{{"id": {}, "name": "item", "status": "ok", "value": 0}}'
    text = ("[" + ", ".join(record.format(i) for i in range(1_450_000)) + "]").encode()
    return text, gzip.compress(text, 9)


def send_gzip(body, chunked):
    def route(handler):
        handler.send_response(200)
        handler.send_header("Content-Type", "application/octet-stream")
        handler.send_header("Content-Encoding", "gzip")
        if chunked:
            handler.send_header("Transfer-Encoding", "chunked")
        else:
            handler.send_header("Content-Length", str(len(body)))
        handler.end_headers()
        try:
            for at in range(0, len(body), 16384):
                piece = body[at:at + 16384]
                handler.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece) if chunked else piece)
            if chunked:
                handler.wfile.write(b"0\r\n\r\n")
        except OSError:
            pass  # the client hung up on the bomb
        handler.close_connection = True

    return route


def direct_file(server, tmp_path):
    return DirectFileURLDownloader(retry_config=FAST).download(server.base + "/f", str(tmp_path))


def requests_page(server, tmp_path):
    return RequestsDownloader(max_retries=0).download(server.base + "/f", str(tmp_path))


@pytest.mark.parametrize("download", [direct_file, requests_page], ids=["direct-file", "requests"])
@pytest.mark.parametrize("chunked", [False, True], ids=["sized", "chunked"])
def test_a_gzip_bomb_is_refused_once_and_leaves_nothing(server, tmp_path, bomb, download, chunked):
    server.routes["/f"] = send_gzip(bomb, chunked)
    with pytest.raises(http_errors.ResponseTooLarge, match="refused as a compression bomb") as caught:
        download(server, tmp_path)
    decoded = int(str(caught.value).split("decoded to ")[1].split(" ")[0])
    assert 64 * MiB < decoded < 100 * MiB  # stopped past the floor, before the end
    assert server.requests == 1  # not retried
    assert leftovers(tmp_path) == []


@pytest.mark.parametrize("chunked", [False, True], ids=["sized", "chunked"])
def test_compressed_records_past_the_floor_are_kept(server, tmp_path, json_records, chunked):
    text, packed = json_records
    assert len(text) > 64 * MiB and 20 * len(packed) < len(text) < 30 * len(packed)
    server.routes["/f"] = send_gzip(packed, chunked)
    [path] = direct_file(server, tmp_path)
    assert Path(path).read_bytes() == text


def trickle(handler, pieces=40, pause=0.25):
    """Declares a page and sends it a byte every `pause` seconds (never silent for a second)."""
    handler.send_response(200)
    handler.send_header("Content-Type", "text/html")
    handler.send_header("Content-Length", str(pieces))
    handler.end_headers()
    try:
        for _ in range(pieces):
            handler.wfile.write(b"x")
            handler.wfile.flush()
            time.sleep(pause)
    except OSError:
        pass  # the client gave up
    handler.close_connection = True


def test_a_page_that_trickles_fails_at_the_minimum_rate_over_its_time_out(server, tmp_path):
    # The time-out of 1 s is never reached by silence; the trickle of 4 bytes a second is far
    # below the minimum of 1024, measured over windows of that time-out.
    server.routes["/f"] = trickle
    started = time.monotonic()
    with pytest.raises(http_errors.ReadTimeout, match=r"less than 1024 bytes a second"):
        RequestsDownloader(max_retries=0, timeout=1).download(server.base + "/f", str(tmp_path))
    assert time.monotonic() - started < 5  # the whole trickle would take 10 s
    assert leftovers(tmp_path) == []
