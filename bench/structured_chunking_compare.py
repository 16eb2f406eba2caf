"""Structured chunking of generated documents through the Python API: throughput on one core,
peak memory of the call over the size of its input, and the time ratio when the input doubles.

Each measurement runs in a fresh interpreter: it loads the element list (JSON written by
generate_document.py into /tmp when missing), then calls StructuredElementChunker().chunk once.
The memory figures are the peak resident size the call added, the returned chunks included,
over the resident size the loaded element list took, and over the text size alone.

    PYTHONPATH=build-xyz/python /usr/bin/python3 bench/structured_chunking_compare.py
"""

import json
import pathlib
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent

MEASURE = r"""
import json, sys, time
def status(key):
    return int([l for l in open('/proc/self/status') if l.startswith(key)][0].split()[1]) * 1024
from sorvane.chunker.structured_element import StructuredElementChunker
chunker = StructuredElementChunker()
empty = status('VmRSS')
elements = json.load(open(sys.argv[1]))
loaded = status('VmRSS')
text_bytes = sum(len(e['text'].encode()) for e in elements)
open('/proc/self/clear_refs', 'w').write('5')
start = time.perf_counter()
chunks = chunker.chunk(elements)
seconds = time.perf_counter() - start
print(json.dumps({'seconds': seconds, 'text_bytes': text_bytes, 'input_bytes': loaded - empty,
                  'added_peak': status('VmHWM') - loaded, 'chunks': len(chunks)}))
"""


def document(megabytes):
    path = pathlib.Path(f"/tmp/sorvane_bench_document_{megabytes}mb.json")
    if not path.exists():
        subprocess.run([sys.executable, str(HERE / "generate_document.py"), str(path), str(megabytes)], check=True)
    return path


def measure(path, runs=3):
    best = None
    for _ in range(runs):
        output = subprocess.run([sys.executable, "-c", MEASURE, str(path)], check=True, capture_output=True, text=True)
        result = json.loads(output.stdout)
        if best is None or result["seconds"] < best["seconds"]:
            best = result
    return best


def main():
    small = measure(document(10))
    large = measure(document(20))
    throughput = small["text_bytes"] / small["seconds"] / 1e6
    print(f"10 MB: {small['seconds']:.3f}s, {throughput:.1f} MB/s, {small['chunks']} chunks; "
          f"20 MB: {large['seconds']:.3f}s")
    print(f"peak added {small['added_peak'] / 1e6:.1f} MB; input list {small['input_bytes'] / 1e6:.1f} MB in memory, "
          f"{small['text_bytes'] / 1e6:.1f} MB of text")
    print(f"RATIO structured_chunk_mb_per_s {throughput:.2f}")
    print(f"RATIO structured_chunk_peak_over_input {small['added_peak'] / small['input_bytes']:.3f}")
    print(f"RATIO structured_chunk_peak_over_text {small['added_peak'] / small['text_bytes']:.3f}")
    print(f"RATIO structured_chunk_doubling_time {large['seconds'] / small['seconds']:.3f}")


if __name__ == "__main__":
    main()
