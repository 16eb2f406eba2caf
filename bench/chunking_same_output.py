"""Checks that two builds give the same chunks from the structured chunker.

    /usr/bin/python3 bench/chunking_same_output.py OTHER_PYTHONPATH [THIS_PYTHONPATH]

Chunks the element lists under tests/fixtures (the chunker's and the parser's, and each PDF
there as PyMuPDFLoader and PDFParser give it) and the real-manual benchmark inputs of 1 and 10 MB
and the mixed inputs of 1 and 10 MB, PDF and HTML manuals with tables (generate_real_manuals.py,
written into /tmp when missing) in each build, with the default
options and (but for the 10 MB) with several others (exclusions, a given file id, smart bypass, a small splitter,
the PDF enricher, a tuple for a list), and compares the full results as json.dumps text.
Exits non-zero on the first input whose chunks differ, naming the first differing chunk.
"""

import glob
import hashlib
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)

DUMP = r"""
import hashlib, json, sys
from sorvane.chunker.structured_element import StructuredElementChunker
from sorvane.chunker.structured_element.chunk_enricher import enrich_pdf_chunk
from sorvane.chunker.table import TableChunker
from sorvane.platform.text_splitter import RecursiveCharacterTextSplitter

def small():
    return RecursiveCharacterTextSplitter(separators=["\n#", "\n\n", "\n", ". ", " ", ""], chunk_size=200,
                                          chunk_overlap=40)

variants = [
    ("default", lambda: StructuredElementChunker(), {}),
    ("keep_all", lambda: StructuredElementChunker(), {"excluded_structures": []}),
    ("no_headers", lambda: StructuredElementChunker(), {"excluded_structures": ["header", "footer"]}),
    ("file_id", lambda: StructuredElementChunker(), {"file_id": "given"}),
    ("pdf_enricher", lambda: StructuredElementChunker(), {"enrich_chunk": enrich_pdf_chunk}),
    ("bypass", lambda: StructuredElementChunker(enable_smart_bypass=True), {}),
    ("small", lambda: StructuredElementChunker(text_splitter=small(), is_parent_structure_info_included=False), {}),
    ("tuple", lambda: StructuredElementChunker(), "tuple"),
    *[(f"tables_{table_format}_{size}", lambda table_format=table_format, size=size: StructuredElementChunker(
        table_chunker=TableChunker(chunk_size=size, table_format=table_format)), {})
      for table_format in ("markdown", "csv", "html", "yaml") for size in (300, 4000)],
]

def lists():
    for path in sys.argv[2:]:
        if path.endswith(".pdf"):
            from sorvane.loader.pdf import PyMuPDFLoader
            from sorvane.parser.document import PDFParser
            try:
                elements = PDFParser().parse(PyMuPDFLoader().load(path))
            except Exception:  # a fixture made to fail loading has nothing to chunk
                continue
            for element in elements:  # the load time is no part of what is compared
                element["metadata"]["loaded_datetime"] = "2000-01-01 00:00:00"
            yield path, elements
        else:
            yield path, json.load(open(path))

out = {}
for path, elements in lists():
    # A large input takes the default options only: the others are met on the small ones.
    for name, make, options in variants[:1] if len(elements) > 50_000 else variants:
        try:
            if options == "tuple":
                chunks = make().chunk(tuple(elements))
            else:
                chunks = make().chunk(json.loads(json.dumps(elements)), **options)
            lines = [json.dumps(chunk, ensure_ascii=False) for chunk in chunks]
        except Exception as error:  # the same failure is the same output
            lines = [f"{type(error).__name__}: {error}"]
        if sys.argv[1] == "digest":
            lines = [hashlib.sha256("\n".join(lines).encode("utf-8", "surrogatepass")).hexdigest()]
        out[f"{path} {name}"] = lines
json.dump(out, sys.stdout)
"""


def run(pythonpath, mode, inputs):
    env = dict(os.environ, PYTHONPATH=pythonpath)
    done = subprocess.run([sys.executable, "-c", DUMP, mode, *inputs], env=env, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"chunking_same_output: the build at {pythonpath} failed:\n{done.stderr}")
    return json.loads(done.stdout)


def compare(theirs, ours):
    for key, lines in theirs.items():
        if ours.get(key) == lines:
            continue
        mine = ours.get(key, [])
        first = next((i for i, (a, b) in enumerate(zip(lines, mine)) if a != b), min(len(lines), len(mine)))
        sys.exit(f"chunks differ: {key}, first at chunk {first} ({len(lines)} against {len(mine)} chunks)")


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    other = sys.argv[1]
    this = sys.argv[2] if len(sys.argv) > 2 else os.environ.get("PYTHONPATH", "")
    fixtures = sorted(glob.glob(os.path.join(ROOT, "tests/fixtures/chunker/*.json")) +
                      glob.glob(os.path.join(ROOT, "tests/fixtures/parser/*_elements*.json")) +
                      glob.glob(os.path.join(ROOT, "tests/fixtures/pdf/*.pdf")))
    from generate_real_manuals import path_for

    real = []
    for megabytes, mixed in ((1, False), (10, False), (1, True), (10, True)):
        path = path_for(megabytes, mixed)
        if not path.exists():
            subprocess.run([sys.executable, os.path.join(HERE, "generate_real_manuals.py"), str(megabytes), str(path)] +
                           (["--mixed"] if mixed else []), check=True, stdout=subprocess.DEVNULL,
                           env=dict(os.environ, PYTHONPATH=this))
        real.append(str(path))
    compare(run(other, "full", fixtures), run(this, "full", fixtures))
    compare(run(other, "digest", real), run(this, "digest", real))
    digest = hashlib.sha256(json.dumps(run(this, "digest", real), sort_keys=True).encode()).hexdigest()
    print(f"chunks equal to the other build's on {len(fixtures)} fixtures and {len(real)} real inputs ({digest[:16]})")


if __name__ == "__main__":
    main()
