"""Compares DirectFileURLDownloader with the curl program on a 200 MB loopback download.

    /usr/bin/python3 bench/direct_download_compare.py [megabytes]

Serves a file generated into /tmp (once) from a loopback server that sends it with sendfile,
downloads it with `curl -o` and with the downloader (each the best of three runs, each run in a
fresh child process), checks the bytes, and prints:
    TIME direct download: curl <s>s, sorvane <s>s
    MEMORY direct download: peak RSS grows by <MB> MB over an idle process (flat: < 64 MB)
    RATIO direct download throughput sorvane/curl: <r> (target: at least 0.70)
Needs the built package on PYTHONPATH.
"""

import hashlib
import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading

INPUT = "/tmp/sorvane_bench_download_{}mb.bin"

CHILD = r"""
import resource, sys, time
import sorvane.downloader
mode, url, out = sys.argv[1:4]
start = time.perf_counter()
if mode == "download":
    [path] = sorvane.downloader.DirectFileURLDownloader().download(url, out, extension="bin")
    print(path)
print(time.perf_counter() - start)
print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
"""


def generate(path, megabytes):
    if os.path.exists(path) and os.path.getsize(path) == megabytes << 20:
        return
    block = os.urandom(1 << 20)
    with open(path + ".part", "wb") as f:
        for i in range(megabytes):
            f.write(block[i % 251:] + block[: i % 251])
    os.replace(path + ".part", path)


def serve(path):
    size = os.path.getsize(path)

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            with open(path, "rb") as f:
                self.connection.sendfile(f)

    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    httpd.daemon_threads = True
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    return httpd


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def child(mode, url, out):
    lines = subprocess.run([sys.executable, "-c", CHILD, mode, url, out], check=True, capture_output=True,
                           text=True).stdout.split()
    return lines


def main():
    megabytes = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    source = INPUT.format(megabytes)
    generate(source, megabytes)
    expected = digest(source)
    httpd = serve(source)
    url = f"http://127.0.0.1:{httpd.server_address[1]}/file"
    work = tempfile.mkdtemp(prefix="sorvane_download_bench_")
    try:
        curl_best = ours_best = float("inf")
        peak_kb = 0
        for _ in range(3):
            target = os.path.join(work, "curl.bin")
            # curl's own measure of the transfer, as the downloader's excludes process start-up.
            timing = subprocess.run(["curl", "-s", "-f", "-o", target, "-w", "%{time_total}", url], check=True,
                                    capture_output=True, text=True).stdout
            curl_best = min(curl_best, float(timing))
            if digest(target) != expected:
                raise SystemExit("curl wrote other bytes")
            os.remove(target)

            folder = os.path.join(work, "ours")
            path, seconds, rss = child("download", url, folder)
            ours_best = min(ours_best, float(seconds))
            peak_kb = max(peak_kb, int(rss))
            if digest(path) != expected:
                raise SystemExit("the downloader wrote other bytes")
            shutil.rmtree(folder)
        idle_kb = int(child("idle", url, work)[1])
    finally:
        httpd.shutdown()
        shutil.rmtree(work, ignore_errors=True)
    growth_mb = (peak_kb - idle_kb) / 1024
    print(f"TIME direct download: curl {curl_best:.3f}s, sorvane {ours_best:.3f}s ({megabytes} MB)")
    print(f"MEMORY direct download: peak RSS grows by {growth_mb:.1f} MB over an idle process (flat: < 64 MB)")
    print(f"RATIO direct download throughput sorvane/curl: {curl_best / ours_best:.2f} (target: at least 0.70)")


if __name__ == "__main__":
    main()
