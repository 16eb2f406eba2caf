"""Memory of the PDF text loaders' results beside MuPDF's plain text (python3-fitz, page.get_text()
over every page) of the same pages: the PDF manuals that Debian installs (generate_real_manuals.py
finds them), each read three times over (some 1,100 pages).

Each figure is the resident size of a fresh interpreter that has imported both sides, loaded a
small file once, then loaded every manual and kept all the results: what a caller's process holds
once the loads have returned. Measured for PyMuPDFLoader, PDFMinerLoader and the road a caller
takes (PyMuPDFLoader, then PDFParser) and that road with its chunking (StructuredElementChunker on the
parsed elements, only the chunks kept), each against the peer; the sides take turns and the least
of N runs counts. The figure added by the loads alone is printed beside it.

With SORVANE_BENCH_REFERENCE set to the python/ folder of another build, every side's results
are first checked to be the same under both builds (their repr, load times aside).

    PYTHONPATH=build-xyz/python /usr/bin/python3 bench/pdf_text_memory_compare.py [runs]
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

PASSES = 3
SMALL_PDF = "/tmp/sorvane_bench_small.pdf"

# Each side's load of one file, defined the same way in every interpreter it runs in.
SIDES = r"""
import fitz
from sorvane.loader.pdf import PDFMinerLoader, PyMuPDFLoader
from sorvane.parser.document import PDFParser
from sorvane.chunker.structured_element import StructuredElementChunker

def peer(path):
    with fitz.open(path) as document:
        return [page.get_text() for page in document]

def side(name):
    if name == 'peer':
        return peer
    if name == 'pymupdf':
        return PyMuPDFLoader().load
    if name == 'miner':
        return PDFMinerLoader().load
    loader, parser = PyMuPDFLoader(), PDFParser()
    if name == 'chunked':
        chunker = StructuredElementChunker()
        return lambda path: chunker.chunk(parser.parse(loader.load(path)))
    return lambda path: parser.parse(loader.load(path))
"""

MEASURE = SIDES + r"""
import gc, json, sys
def resident(key):
    return int([l for l in open('/proc/self/status') if l.startswith(key)][0].split()[1]) * 1024
load = side(sys.argv[1])
paths = json.loads(sys.argv[2])
load(sys.argv[3])
gc.collect()
before = resident('VmRSS')
results = [load(path) for _ in range(int(sys.argv[4])) for path in paths]
gc.collect()
kept = resident('VmRSS')
pages = 0
for path in paths:
    with fitz.open(path) as document:
        pages += len(document)
print(json.dumps({'resident': kept, 'added': kept - before, 'pages': pages * int(sys.argv[4])}))
"""

# A digest of every result, load times aside (they fall in different seconds in two runs).
DIGEST = SIDES + r"""
import hashlib, json, sys
def steady(value):
    if isinstance(value, dict):
        return {k: ('' if k == 'loaded_datetime' else steady(v)) for k, v in value.items()}
    if isinstance(value, list):
        return [steady(v) for v in value]
    return value
load = side(sys.argv[1])
digest = hashlib.sha256()
for path in json.loads(sys.argv[2]):
    digest.update(repr(steady(load(path))).encode('utf-8', 'surrogatepass'))
print(digest.hexdigest())
"""

SIDE_NAMES = ("pymupdf", "miner", "road", "chunked")


def run(args, pythonpath=None):
    env = dict(os.environ)
    if pythonpath:
        env["PYTHONPATH"] = pythonpath
    return subprocess.run([sys.executable, "-c", *args], check=True, capture_output=True, text=True, env=env).stdout


def small_pdf():
    if not os.path.exists(SMALL_PDF):
        import fitz

        with fitz.open() as document:
            document.new_page().insert_text((72, 72), "warm up")
            document.save(SMALL_PDF)
    return SMALL_PDF


def check_reference(paths, reference):
    listed = json.dumps([str(p) for p in paths])
    for name in SIDE_NAMES:
        assert run([DIGEST, name, listed]) == run([DIGEST, name, listed], reference), f"{name} results differ"
    print("PDF text results equal to the reference build's")


def measure(paths, runs):
    listed = json.dumps([str(p) for p in paths])
    warm = small_pdf()
    results = {name: [] for name in ("peer", *SIDE_NAMES)}
    for _ in range(runs):
        for name in results:
            results[name].append(json.loads(run([MEASURE, name, listed, warm, str(PASSES)])))
    return {name: min(measured, key=lambda r: r["resident"]) for name, measured in results.items()}


def main():
    from generate_real_manuals import manual_paths

    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    with tempfile.TemporaryDirectory() as folder:
        paths = manual_paths(folder)
        if os.environ.get("SORVANE_BENCH_REFERENCE"):
            check_reference(paths, os.environ["SORVANE_BENCH_REFERENCE"])
        results = measure(paths, runs)
    peer = results["peer"]
    mib = 1 << 20
    print(f"PDF manuals, {peer['pages']} pages: peer (fitz plain text) keeps {peer['resident'] / mib:.1f} MiB "
          f"({peer['added'] / mib:.1f} MiB added by the loads)")
    for name in SIDE_NAMES:
        ours = results[name]
        print(f"  {name}: {ours['resident'] / mib:.1f} MiB ({ours['added'] / mib:.1f} MiB added), "
              f"{ours['resident'] / peer['resident']:.2f}x the peer")
    for name, label in (("pymupdf", "pymupdf"), ("miner", "pdf_miner"), ("road", "pymupdf_parsed"),
                        ("chunked", "pymupdf_parsed_chunked")):
        goal(f"{label}_result_memory_over_fitz_text_real_manuals", results[name]["resident"] / peer["resident"], "<=",
             1.5, "x")


if __name__ == "__main__":
    main()
