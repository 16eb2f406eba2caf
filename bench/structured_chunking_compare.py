"""Structured chunking of parsed manuals through the Python API: throughput on one core (wall and CPU
time), peak memory of the call over the size of its text, and the time ratio when the input doubles.

The inputs are element lists parsed from a manual-like PDF (generate_manual.py, written into
/tmp when missing) of 1, 10, 25 and 50 MB of text. Each measurement runs in a fresh interpreter:
it loads the element list, then calls StructuredElementChunker().chunk once; best of N runs,
the sizes taking turns.
The memory figure is the peak resident size the call added, the returned chunks included, over
the text size.

With SORVANE_BENCH_REFERENCE set to the python/ folder of another build, the chunks of the
1 MB and 10 MB inputs are first checked to be the same, byte for byte (as JSON), under both.

    PYTHONPATH=build-xyz/python /usr/bin/python3 bench/structured_chunking_compare.py [runs]

SORVANE_BENCH_SIZES (say "10,50") measures only those sizes; the goals need 25 and 50. On a busy
machine the CPU-time figure is the steadier one.
"""

import json
import os
import pathlib
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from goals import goal  # noqa: E402

MEASURE = r"""
import json, sys, time
def status(key):
    return int([l for l in open('/proc/self/status') if l.startswith(key)][0].split()[1]) * 1024
from sorvane.chunker.structured_element import StructuredElementChunker
chunker = StructuredElementChunker()
elements = json.load(open(sys.argv[1]))
loaded = status('VmRSS')
text_bytes = sum(len(e['text'].encode()) for e in elements)
open('/proc/self/clear_refs', 'w').write('5')
start = time.perf_counter()
cpu_start = time.process_time()
chunks = chunker.chunk(elements)
cpu_seconds = time.process_time() - cpu_start
seconds = time.perf_counter() - start
print(json.dumps({'seconds': seconds, 'cpu_seconds': cpu_seconds, 'text_bytes': text_bytes,
                  'added_peak': status('VmHWM') - loaded,
                  'chunks': len(chunks)}))
"""

DIGEST = r"""
import hashlib, json, sys
from sorvane.chunker.structured_element import StructuredElementChunker
chunks = StructuredElementChunker().chunk(json.load(open(sys.argv[1])))
print(hashlib.sha256(json.dumps(chunks, ensure_ascii=False).encode('utf-8', 'surrogatepass')).hexdigest())
"""


def document(megabytes):
    path = pathlib.Path(f"/tmp/sorvane_bench_manual_{megabytes}mb.json")
    if not path.exists():
        subprocess.run([sys.executable, str(HERE / "generate_manual.py"), "--elements", str(megabytes), str(path)],
                       check=True)
    return path


def run(script, path, pythonpath=None):
    env = dict(os.environ)
    if pythonpath:
        env["PYTHONPATH"] = pythonpath
    return subprocess.run([sys.executable, "-c", script, str(path)], check=True, capture_output=True, text=True,
                          env=env).stdout


def measure(paths, runs):
    """The best run of each size. The sizes take turns, so that a change in the machine's speed
    falls on all of them alike and the doubling figure compares like with like."""
    results = {size: [] for size in paths}
    for _ in range(runs):
        for size, path in paths.items():
            results[size].append(json.loads(run(MEASURE, path)))
    best = {}
    for size, measured in results.items():
        best[size] = min(measured, key=lambda r: r["seconds"])
        best[size]["added_peak"] = min(r["added_peak"] for r in measured)
        best[size]["cpu_seconds"] = min(r["cpu_seconds"] for r in measured)
    return best


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    sizes = [int(size) for size in os.environ.get("SORVANE_BENCH_SIZES", "1,10,25,50").split(",")]
    paths = {size: document(size) for size in sizes}
    reference = os.environ.get("SORVANE_BENCH_REFERENCE")
    if reference:
        for size in (1, 10):
            assert run(DIGEST, paths[size]) == run(DIGEST, paths[size], reference), f"chunks of {size} MB differ"
        print("chunks equal to the reference build's")
    results = measure(paths, runs)
    for size in sizes:
        result = results[size]
        print(f"{size} MB: {result['seconds']:.3f}s, {result['text_bytes'] / result['seconds'] / 1e6:.1f} MB/s "
              f"({result['text_bytes'] / result['cpu_seconds'] / 1e6:.1f} MB/s of CPU time), {result['chunks']} chunks, peak added {result['added_peak'] / 1e6:.1f} MB "
              f"({result['added_peak'] / result['text_bytes']:.2f}x the text)")
    if 50 not in results or 25 not in results:
        return
    large = results[50]
    goal("structured_chunk_mb_per_s_50mb", large["text_bytes"] / large["seconds"] / 1e6, ">=", 40, " MB/s")
    goal("structured_chunk_peak_over_text_50mb", large["added_peak"] / large["text_bytes"], "<=", 4, "x")
    goal("structured_chunk_doubling_time_25_to_50mb", large["seconds"] / results[25]["seconds"], "<=", 2.1, "x")


if __name__ == "__main__":
    main()
