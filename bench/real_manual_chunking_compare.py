"""Structured chunking of real manuals through the Python API, beside a plain-Python heading-aware
packing loop (heading_packing_peer.py) on the same input: throughput on one core, the time ratio
when the input doubles, and the peak memory of the call over the size of its text.

The inputs are the element lists that PyMuPDFLoader and PDFParser make of the PDF manuals under
/usr/share/doc, one after another until their text reaches 10, 25 and 50 MB
(generate_real_manuals.py, written into /tmp when missing). Each measurement runs in a fresh
interpreter: it loads the element list, then chunks it once; best of N runs, the sizes and the
two chunkers taking turns. The memory figure is the peak resident size the call added, the
returned chunks included, over the text size.

With SORVANE_BENCH_REFERENCE set to the python/ folder of another build, the chunks of every
size are first checked to be the same, byte for byte (as JSON), under both.

    PYTHONPATH=build-xyz/python /usr/bin/python3 bench/real_manual_chunking_compare.py [runs]

SORVANE_BENCH_SIZES (say "10,50") measures only those sizes; the goals need 25 and 50.
"""

import json
import os
import pathlib
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from goals import goal  # noqa: E402
from structured_chunking_compare import DIGEST  # noqa: E402

MEASURE = r"""
import json, sys, time
sys.path.insert(0, sys.argv[3])
def status(key):
    return int([l for l in open('/proc/self/status') if l.startswith(key)][0].split()[1]) * 1024
if sys.argv[2] == 'sorvane':
    from sorvane.chunker.structured_element import StructuredElementChunker
    chunk = StructuredElementChunker().chunk
else:
    from heading_packing_peer import chunk
elements = json.load(open(sys.argv[1]))
loaded = status('VmRSS')
text_bytes = sum(len(e['text'].encode('utf-8', 'surrogatepass')) for e in elements)
open('/proc/self/clear_refs', 'w').write('5')
start = time.perf_counter()
cpu_start = time.process_time()
chunks = chunk(elements)
cpu_seconds = time.process_time() - cpu_start
seconds = time.perf_counter() - start
print(json.dumps({'seconds': seconds, 'cpu_seconds': cpu_seconds, 'text_bytes': text_bytes,
                  'added_peak': status('VmHWM') - loaded, 'chunks': len(chunks)}))
"""

CHUNKERS = ("sorvane", "peer")


def document(megabytes):
    from generate_real_manuals import path_for

    path = path_for(megabytes)
    if not path.exists():
        subprocess.run([sys.executable, str(HERE / "generate_real_manuals.py"), str(megabytes), str(path)],
                       check=True, stdout=subprocess.DEVNULL)
    return path


def run(args, pythonpath=None):
    env = dict(os.environ)
    if pythonpath:
        env["PYTHONPATH"] = pythonpath
    return subprocess.run([sys.executable, "-c", *args], check=True, capture_output=True, text=True, env=env).stdout


def measure(paths, runs):
    """The best run of each size and chunker, taking turns so that a change in the machine's speed
    falls on all of them alike."""
    results = {(size, who): [] for size in paths for who in CHUNKERS}
    for _ in range(runs):
        for size, path in paths.items():
            for who in CHUNKERS:
                results[size, who].append(json.loads(run([MEASURE, str(path), who, str(HERE)])))
    return {key: best_of(measured) for key, measured in results.items()}


def best_of(measured):
    """The fastest run, with the least CPU time and peak memory of all runs."""
    return {**min(measured, key=lambda r: r["seconds"]), "added_peak": min(r["added_peak"] for r in measured),
            "cpu_seconds": min(r["cpu_seconds"] for r in measured)}


def check_reference(paths, reference):
    """Whether this build's chunks of every input are those of the build at `reference`."""
    for size, path in paths.items():
        assert run([DIGEST, str(path)]) == run([DIGEST, str(path)], reference), f"chunks of {size} MB differ"
    print("real manual chunks equal to the reference build's")


def main():
    sizes = [int(size) for size in os.environ.get("SORVANE_BENCH_SIZES", "10,25,50").split(",")]
    paths = {size: document(size) for size in sizes}
    if os.environ.get("SORVANE_BENCH_REFERENCE"):
        check_reference(paths, os.environ["SORVANE_BENCH_REFERENCE"])
    results = measure(paths, int(sys.argv[1]) if len(sys.argv) > 1 else 3)
    for size in sizes:
        ours, peer = results[size, "sorvane"], results[size, "peer"]
        mb = ours["text_bytes"] / 1e6
        print(f"real manuals {size} MB: {ours['seconds']:.3f}s, {mb / ours['seconds']:.1f} MB/s "
              f"({mb / ours['cpu_seconds']:.1f} MB/s of CPU time), {ours['chunks']} chunks, peak added "
              f"{ours['added_peak'] / 1e6:.1f} MB ({ours['added_peak'] / ours['text_bytes']:.2f}x the text); "
              f"peer {peer['seconds']:.3f}s, {mb / peer['seconds']:.1f} MB/s, {peer['chunks']} chunks, "
              f"{peer['added_peak'] / ours['text_bytes']:.2f}x the text: {peer['seconds'] / ours['seconds']:.2f}x "
              f"its time")
    if 50 not in sizes or 25 not in sizes:
        return
    large = results[50, "sorvane"]
    goal("real_manual_chunk_mb_per_s_50mb", large["text_bytes"] / large["seconds"] / 1e6, ">=", 40, " MB/s")
    goal("real_manual_chunk_doubling_time_25_to_50mb", large["seconds"] / results[25, "sorvane"]["seconds"], "<=",
         2.1, "x")
    goal("real_manual_chunk_peak_over_text_50mb", large["added_peak"] / large["text_bytes"], "<=", 3, "x")


if __name__ == "__main__":
    main()
