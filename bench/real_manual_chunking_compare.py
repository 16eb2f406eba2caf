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

    PYTHONPATH=build-xyz/python /usr/bin/python3 bench/real_manual_chunking_compare.py --mixed [runs]

measures the mixed inputs of 10 and 50 MB instead (generate_real_manuals.py --mixed: the PDF
manuals taking turns with the HTML manuals that hold tables). Each run is one fresh interpreter
that times, interleaved, best of N: the chunker's first call and its warm calls, the peer, and
the floor its output sets (reading every input field the chunker reads, then json.loads of the
chunker's own result as JSON with the collector off: building the same objects, at the least).
The peer is timed warm there, and again as the first work of a fresh process, which the goal
holds against our first call.
Beside the times it counts the page faults of the first call and of a warm one, with the system
time they took: a first call faults in fresh memory for its whole result, which a warm call (and
the floor, measured after it) finds already mapped. So the floor is also timed as the first work
of another fresh process, which pays those faults as the first call does. The goals take the best
of the runs for every time, the first call's too. With SORVANE_BENCH_REFERENCE set, the chunks of both inputs are first checked against that build's.

    PYTHONPATH=build-xyz/python /usr/bin/python3 bench/real_manual_chunking_compare.py --one-element [runs]

chunks the text of the 50 MB mixed input (its elements' texts joined by line breaks, cut to 40 MB:
not ASCII, four bytes a unit as the manuals' mathematical letters make it, and two bytes a unit
with those letters replaced) as one element and as elements of 10 KB, in one process, taking
turns, best of N: a long element should cost no more than its pieces.
"""

import json
import os
import pathlib
import subprocess
import sys
import tempfile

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

# What the floor of a mixed input reads of it, and how a call is timed, in both processes below.
FLOOR_PARTS = r"""
import gc, json, resource, sys, time
BASE = ("source", "source_type", "loaded_datetime", "media", "coordinates", "page_number")

def read_input():
    for element in elements:
        text, structure, metadata = element["text"], element["structure"], element["metadata"]
        if structure == "table":
            # its first chunk carries the table's metadata, and the grid is rendered cell by cell
            for key, value in metadata.items():
                pass
            for row in metadata.get("raw_table") or ():
                for cell in row:
                    pass
        else:
            for key in BASE:
                metadata.get(key)

def timed(call):
    start = time.perf_counter()
    result = call()
    return time.perf_counter() - start, result

def costs(call):
    # the call's time, with the page faults it took and its system CPU time
    before = resource.getrusage(resource.RUSAGE_SELF)
    seconds, result = timed(call)
    after = resource.getrusage(resource.RUSAGE_SELF)
    return seconds, result, after.ru_minflt - before.ru_minflt, after.ru_stime - before.ru_stime

def floor():
    read_input()
    gc.disable()
    try:
        return json.loads(result_json)
    finally:
        gc.enable()
"""

MEASURE_MIXED = FLOOR_PARTS + r"""
sys.path.insert(0, sys.argv[2])
from sorvane.chunker.structured_element import StructuredElementChunker
from heading_packing_peer import chunk as peer
elements = json.load(open(sys.argv[1]))
rounds = int(sys.argv[3])
chunker = StructuredElementChunker()

first, result, first_faults, first_system = costs(lambda: chunker.chunk(elements))
result_json = json.dumps(result)
chunks = len(result)
del result
with open(sys.argv[4], "w") as out:
    out.write(result_json)

times = {"warm": [], "peer": [], "floor": []}
warm_faults, warm_system = [], []
for _ in range(rounds):
    for name, call in (("warm", lambda: chunker.chunk(elements)), ("peer", lambda: peer(elements)), ("floor", floor)):
        seconds, result, faults, system = costs(call)
        del result
        times[name].append(seconds)
        if name == "warm":
            warm_faults.append(faults)
            warm_system.append(system)
text_bytes = sum(len(e["text"].encode("utf-8", "surrogatepass")) for e in elements)
table_bytes = sum(len(e["text"].encode("utf-8", "surrogatepass")) for e in elements if e["structure"] == "table")
print(json.dumps({"first": first, **{name: min(values) for name, values in times.items()}, "chunks": chunks,
                  "text_bytes": text_bytes, "table_share": table_bytes / text_bytes, "first_faults": first_faults,
                  "first_system": first_system, "warm_faults": min(warm_faults), "warm_system": min(warm_system)}))
"""

# The floor of a first call: the same work as the first thing a fresh process does, so that it too
# builds its objects in memory the process has not touched yet (the floor above runs where warm
# calls have left memory mapped). The chunker's own result, as JSON, is read from a file first.
MEASURE_COLD_FLOOR = FLOOR_PARTS + r"""
elements = json.load(open(sys.argv[1]))
result_json = open(sys.argv[2]).read()
seconds, result, faults, system = costs(floor)
print(json.dumps({"cold_floor": seconds, "cold_floor_faults": faults, "cold_floor_system": system}))
"""

# The peer's first call, as the first work of a fresh process too: the like of our first call,
# which the peer's warm calls above (made after it, in memory it mapped) are not.
MEASURE_COLD_PEER = FLOOR_PARTS + r"""
sys.path.insert(0, sys.argv[2])
from heading_packing_peer import chunk as peer
elements = json.load(open(sys.argv[1]))
seconds, result, faults, system = costs(lambda: peer(elements))
print(json.dumps({"cold_peer": seconds}))
"""


def document(megabytes, mixed=False):
    from generate_real_manuals import path_for

    path = path_for(megabytes, mixed)
    if not path.exists():
        subprocess.run([sys.executable, str(HERE / "generate_real_manuals.py"), str(megabytes), str(path)] +
                       (["--mixed"] if mixed else []), check=True, stdout=subprocess.DEVNULL)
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


def mixed(runs):
    """The chunker on the mixed inputs against the peer and the floor, one fresh process a run, and
    the floor once more as the first work of a fresh process."""
    paths = {size: document(size, mixed=True) for size in (10, 50)}
    if os.environ.get("SORVANE_BENCH_REFERENCE"):
        check_reference(paths, os.environ["SORVANE_BENCH_REFERENCE"])
    measured = {size: [] for size in paths}
    for run_number in range(runs):
        for size, path in paths.items():
            with tempfile.NamedTemporaryFile(suffix=".json") as result_file:
                r = json.loads(run([MEASURE_MIXED, str(path), str(HERE), "5" if size == 10 else "3", result_file.name]))
                r.update(json.loads(run([MEASURE_COLD_FLOOR, str(path), result_file.name])))
            r.update(json.loads(run([MEASURE_COLD_PEER, str(path), str(HERE)])))
            print(f"run {run_number + 1}, mixed {size} MB ({r['table_share']:.0%} in tables, {r['chunks']} chunks): "
                  f"first call {r['first']:.3f}s, warm {r['warm']:.3f}s ({r['first'] / r['warm']:.2f}x), "
                  f"peer {r['peer']:.3f}s ({r['peer'] / r['first']:.2f}x our first call), peer first in a fresh "
                  f"process {r['cold_peer']:.3f}s ({r['cold_peer'] / r['first']:.2f}x it), floor {r['floor']:.3f}s "
                  f"(first call {r['first'] / r['floor']:.2f}x it, warm {r['warm'] / r['floor']:.2f}x), floor first in "
                  f"a fresh process {r['cold_floor']:.3f}s (first call {r['first'] / r['cold_floor']:.2f}x it, "
                  f"{r['cold_floor_faults']} page faults, {r['cold_floor_system']:.3f}s system time); page faults "
                  f"{r['first_faults']} in the first call ({r['first_system']:.3f}s system time), {r['warm_faults']} in a "
                  f"warm one ({r['warm_system']:.3f}s)")
            measured[size].append(r)
    # A process has one first call: on a shared machine a single one varies far more than the best
    # of several warm rounds, so each time is the best of the runs, the first call's included.
    for size, results in measured.items():
        best = {key: min(r[key] for r in results) for key in ("first", "warm", "peer", "cold_peer", "floor", "cold_floor")}
        print(f"best of {runs} runs, mixed {size} MB: first call {best['first']:.3f}s, warm {best['warm']:.3f}s, peer "
              f"{best['peer']:.3f}s (warm, {best['peer'] / best['first']:.2f}x our first call), peer first in a fresh "
              f"process {best['cold_peer']:.3f}s, floor {best['floor']:.3f}s, floor first in a fresh process "
              f"{best['cold_floor']:.3f}s (first call {best['first'] / best['cold_floor']:.2f}x it)")
        goal(f"real_mixed_chunk_first_over_floor_{size}mb", best["first"] / best["floor"], "<=", 1.3, "x")
        goal(f"real_mixed_chunk_first_over_warm_{size}mb", best["first"] / best["warm"], "<=", 1.2, "x")
        # First call against first call: each the first work of a fresh process.
        goal(f"real_mixed_chunk_peer_over_first_{size}mb", best["cold_peer"] / best["first"], ">=", 1.0, "x")


ONE_ELEMENT = r"""
import json, re, sys, time
from sorvane.chunker.structured_element import StructuredElementChunker
elements = json.load(open(sys.argv[1]))
wide = "\n".join(e["text"] for e in elements)[:40_000_000]
del elements
texts = {"4": wide, "2": re.sub("[\U00010000-\U0010FFFF]", "?", wide)}
metadata = {"source": "manuals", "source_type": "txt", "loaded_datetime": "2000-01-01 00:00:00"}
shapes = {}
for width, text in texts.items():
    shapes["one" + width] = [{"text": text, "structure": "paragraph", "metadata": dict(metadata)}]
    shapes["pieces" + width] = [{"text": text[i:i + 10_000], "structure": "paragraph", "metadata": dict(metadata)}
                                for i in range(0, len(text), 10_000)]
chunker = StructuredElementChunker()
best = {name: float("inf") for name in shapes}
for _ in range(int(sys.argv[2])):
    for name, shape in shapes.items():
        start = time.perf_counter()
        chunks = chunker.chunk(shape)
        best[name] = min(best[name], time.perf_counter() - start)
        del chunks
print(json.dumps({**best, "characters": len(wide)}))
"""


def one_element(runs):
    """One long element against the same text in elements of 10 KB, one fresh process a run."""
    path = document(50, mixed=True)
    for run_number in range(runs):
        r = json.loads(run([ONE_ELEMENT, str(path), "3"]))
        for width in ("4", "2"):
            one, pieces = r["one" + width], r["pieces" + width]
            print(f"run {run_number + 1}, {r['characters'] / 1e6:.0f}M characters of {width} bytes a unit: one element "
                  f"{one:.3f}s, 10 KB elements {pieces:.3f}s ({one / pieces:.2f}x)")
            if run_number == runs - 1:
                goal(f"one_long_element_over_pieces_40mb_{width}_byte_units", one / pieces, "<=", 1.5, "x")


def main():
    if "--one-element" in sys.argv[1:]:
        args = [arg for arg in sys.argv[1:] if arg != "--one-element"]
        return one_element(int(args[0]) if args else 3)
    if "--mixed" in sys.argv[1:]:
        args = [arg for arg in sys.argv[1:] if arg != "--mixed"]
        return mixed(int(args[0]) if args else 3)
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
