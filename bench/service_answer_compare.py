"""Times VantiroDownloader.download of a ~50 MB JSON answer served on loopback (fetch, exact
parse, indented ASCII write) against the host doing the same with urllib, json.loads and
json.dump(indent=2). Prints one RATIO line.

Usage: /usr/bin/python3 bench/service_answer_compare.py [megabytes]
Run with the build's package on the path: PYTHONPATH=<build>/python.
"""

import http.server
import json
import shutil
import sys
import tempfile
import threading
import time
import urllib.request

from sorvane.downloader import VantiroDownloader


def make_answer(megabytes):
    record = {"url": "https://example.com/page", "title": "Caf\u00e9 \u00e0 la cr\u00e8me", "score": 0.125,
              "id": 123456789012345678901234567890, "tags": ["a", "b", "c"], "text": "lorem ipsum " * 20}
    one = len(json.dumps(record))
    return json.dumps({"data": [dict(record, n=i) for i in range(megabytes * 1_000_000 // one)]}).encode()


def best_of(runs, work):
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        work()
        best = min(best, time.perf_counter() - start)
    return best


def main():
    megabytes = int(sys.argv[1]) if len(sys.argv) > 1 else 50
    body = make_answer(megabytes)

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{server.server_address[1]}/api/v1/data"
    out = tempfile.mkdtemp(prefix="sorvane_bench_answer_")
    try:
        downloader = VantiroDownloader(url)
        ours = best_of(3, lambda: downloader.download("a.com", out, start_date="s", end_date="e"))

        def peer():
            with urllib.request.urlopen(url + "?start_date=s&end_date=e&domains=a.com") as answer:
                data = json.loads(answer.read())
            with open(f"{out}/peer.json", "w", encoding="utf-8") as handle:
                json.dump(data, handle, indent=2)

        theirs = best_of(3, peer)
    finally:
        server.shutdown()
        shutil.rmtree(out, ignore_errors=True)
    print(f"RATIO service_answer_write: sorvane {ours:.3f}s, peer {theirs:.3f}s, x{theirs / ours:.1f}")


if __name__ == "__main__":
    main()
