"""Runs PipelineLoader.load and PipelineParser.parse over the test fixtures a pipeline takes, in
chains of native members, Python members and both, with and without a cache, and writes every
result (or error) as JSON lines; run it with two builds and compare the files byte for byte.
With `time`, prints the best and worst of several PipelineLoader.load runs on a few PDF and DOCX
files and the benchmark documents, and of PipelineParser.parse runs on the PDF's elements, instead.

    PYTHONPATH=build/python /usr/bin/python3 bench/pipeline_compare.py dump /tmp/after.jsonl
    PYTHONPATH=build/python /usr/bin/python3 bench/pipeline_compare.py time [runs]
"""

import asyncio
import json
import os
import pathlib
import sys
import tempfile
import time

from sorvane.loader import BaseLoader, PipelineLoader
from sorvane.loader.docx import DOCX2PythonLoader, PythonDOCXLoader, PythonDOCXTableLoader
from sorvane.loader.google import GoogleDocsJSONLoader
from sorvane.loader.html import HTMLFlatLoader, HTMLNestedLoader
from sorvane.loader.json import JSONElementsLoader
from sorvane.loader.csv import PandasLoader
from sorvane.loader.pdf import PDFMinerLoader, PDFPlumberLoader, PyMuPDFLoader
from sorvane.loader.pptx import PythonPPTXLoader
from sorvane.loader.txt import TXTLoader
from sorvane.loader.xlsx import OpenpyxlLoader
from sorvane.parser import BaseParser, PipelineParser
from sorvane.parser.document import DOCXParser, GoogleDocsJSONParser, PDFParser, PPTXParser, TXTParser, XLSXParser
from sorvane.parser.html import HTMLFlatParser, HTMLNestedParser
from sorvane.parser.table import TableCaptionParser
from sorvane.platform.datastore import HybridCache

FIXTURES = pathlib.Path(__file__).resolve().parent.parent / "tests" / "fixtures"

# Per fixture folder: its loaders (a chain each) and the parser that gives their results structure.
KINDS = {
    "pdf": ([[PyMuPDFLoader], [PDFMinerLoader], [PDFMinerLoader, PDFPlumberLoader]], PDFParser),
    "docx": ([[PythonDOCXLoader], [DOCX2PythonLoader], [PythonDOCXLoader, PythonDOCXTableLoader]], DOCXParser),
    "pptx": ([[PythonPPTXLoader]], PPTXParser),
    "xlsx": ([[OpenpyxlLoader]], XLSXParser),
    "txt": ([[TXTLoader]], TXTParser),
    "csv": ([[PandasLoader]], TXTParser),
    "google_docs": ([[GoogleDocsJSONLoader]], GoogleDocsJSONParser),
    "json": ([[JSONElementsLoader]], TXTParser),
    "html": ([[HTMLFlatLoader], [HTMLNestedLoader]], HTMLFlatParser),
}
SUFFIXES = {".pdf", ".docx", ".pptx", ".xlsx", ".txt", ".md", ".csv", ".tsv", ".ssv", ".json", ".html", ""}


class Passing(BaseLoader):
    """A Python member that hands on what it was given."""

    def load(self, source, loaded_elements=None, **options):
        return loaded_elements


class PassingParser(BaseParser):
    def parse(self, loaded_elements, **options):
        return loaded_elements


class Store:
    """A cache store written in Python, keeping what it is handed."""

    def __init__(self):
        self.entries = {}

    async def retrieve(self, key):
        return self.entries.get(key)

    async def store(self, key, value, ttl):
        self.entries[key] = value


def plain(value):
    # Load times differ from run to run; everything else must not.
    if isinstance(value, dict):
        return {k: ("<time>" if k == "loaded_datetime" else plain(v)) for k, v in value.items()}
    if isinstance(value, tuple):
        return {"<tuple>": [plain(v) for v in value]}
    if isinstance(value, list):
        return [plain(v) for v in value]
    if hasattr(value, "model_dump"):
        return plain(value.model_dump())
    return value


def outcome(call):
    try:
        result = call()
    except Exception as error:  # noqa: BLE001 - the error is the outcome to compare
        return {"error": type(error).__name__, "message": str(error)}
    return {"type": type(result).__name__, "value": plain(result)}


def chains(natives):
    """The member chains a list of native loader classes is tried in."""
    yield "native", [cls() for cls in natives]
    yield "python-first", [Passing(), *[cls() for cls in natives]]
    yield "python-between", [natives[0](), Passing(), *[cls() for cls in natives[1:]]]
    yield "python-last", [*[cls() for cls in natives], Passing()]


def files():
    for kind in sorted(KINDS):
        for path in sorted((FIXTURES / kind).iterdir()):
            if path.is_file() and path.suffix.lower() in SUFFIXES and not path.name.startswith("make_"):
                yield kind, path


def dump(out_path):
    cache_dir = tempfile.mkdtemp()
    with open(out_path, "w", encoding="utf-8") as out:
        def write(*label, result):
            out.write(json.dumps({"case": label, **result}, ensure_ascii=False, default=repr) + "\n")

        for kind, path in files():
            natives, parser_class = KINDS[kind]
            rel = str(path.relative_to(FIXTURES))
            for natives_chain in natives:
                names = "+".join(cls.__name__ for cls in natives_chain)
                loaded = None
                for chain_name, members in chains(natives_chain):
                    pipeline = PipelineLoader()
                    for member in members:
                        pipeline.add_loader(member)
                    result = outcome(lambda: pipeline.load(str(path), original_source=rel))
                    write(rel, names, chain_name, result=result)
                    if chain_name == "native" and "value" in result:
                        loaded = pipeline.load(str(path))
                # The source as an os.PathLike, and both caches: a miss, then a hit.
                pipeline = PipelineLoader()
                for cls in natives_chain:
                    pipeline.add_loader(cls())
                write(rel, names, "pathlike", result=outcome(lambda: pipeline.load(path)))
                for store_name, store in (("hybrid", HybridCache(os.path.join(cache_dir, "c.db"))),
                                          ("python-store", Store())):
                    cached = PipelineLoader(store)
                    for cls in natives_chain:
                        cached.add_loader(cls())
                    cached.add_loader(Passing())
                    for call in ("miss", "hit"):
                        write(rel, names, store_name, call,
                              result=outcome(lambda: cached.load(str(path), ttl=60, tag=names)))
                    if isinstance(store, Store):
                        write(rel, names, store_name, "kept", result=outcome(lambda: list(store.entries.values())))
                if loaded is None:
                    continue
                for parsers_name, parsers in (
                    ("native", [parser_class(), TableCaptionParser()]),
                    ("python-first", [PassingParser(), parser_class(), TableCaptionParser()]),
                    ("python-between", [parser_class(), PassingParser(), TableCaptionParser()]),
                    ("python-last", [parser_class(), TableCaptionParser(), PassingParser()]),
                ):
                    pipeline = PipelineParser()
                    for parser in parsers:
                        pipeline.add_parser(parser)
                    write(rel, names, "parse", parsers_name,
                          result=outcome(lambda: pipeline.parse(loaded, header_footer_tolerance=1)))

        # Stored element lists through the parsers of their kind.
        for path in sorted((FIXTURES / "parser").glob("*.json")):
            elements = json.loads(path.read_text(encoding="utf-8"))
            for parser_class in (PDFParser, PPTXParser, TXTParser, HTMLNestedParser):
                for parsers_name, parsers in (("native", [parser_class()]),
                                              ("python-between", [parser_class(), PassingParser(), parser_class()])):
                    pipeline = PipelineParser()
                    for parser in parsers:
                        pipeline.add_parser(parser)
                    write(path.name, parser_class.__name__, parsers_name, result=outcome(lambda: pipeline.parse(elements)))


TIMED = ["pdf/manual.pdf", "pdf/b.pdf", "pdf/styles.pdf", "docx/content.docx", "docx/layout_table.docx"]


def timing(runs):
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from generate_docx import generate as generate_docx
    from generate_pdf import write as generate_pdf

    docx_path, pdf_path = "/tmp/sorvane_pipeline_bench.docx", "/tmp/sorvane_pipeline_bench.pdf"
    if not os.path.exists(docx_path):
        generate_docx(docx_path, 2000, 200)
    if not os.path.exists(pdf_path):
        generate_pdf(pdf_path)
    inputs = [(path, str(FIXTURES / path)) for path in TIMED] + [("bench.docx", docx_path), ("bench.pdf", pdf_path)]

    def report(name, chain_name, action):
        times, cpu = [], []
        for _ in range(runs):
            start, start_cpu = time.perf_counter(), time.process_time()
            action()
            times.append(time.perf_counter() - start)
            cpu.append(time.process_time() - start_cpu)
        print(f"{name:24} {chain_name:14} best {min(times) * 1000:9.2f} ms  worst {max(times) * 1000:9.2f} ms"
              f"  cpu best {min(cpu) * 1000:9.2f} ms")

    for name, path in inputs:
        loader = PyMuPDFLoader if path.endswith(".pdf") else PythonDOCXLoader
        for chain_name, members in (("native", [loader()]), ("python-last", [loader(), Passing()])):
            pipeline = PipelineLoader()
            for member in members:
                pipeline.add_loader(member)
            report(name, chain_name, lambda: pipeline.load(path))
    elements = PyMuPDFLoader().load(pdf_path)
    for chain_name, parsers in (("parse native", [PDFParser(), TableCaptionParser()]),
                                ("parse between", [PDFParser(), PassingParser(), TableCaptionParser()])):
        pipeline = PipelineParser()
        for parser in parsers:
            pipeline.add_parser(parser)
        report("bench.pdf elements", chain_name, lambda: pipeline.parse(elements))


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "dump":
        dump(sys.argv[2])
    elif len(sys.argv) >= 2 and sys.argv[1] == "time":
        timing(int(sys.argv[2]) if len(sys.argv) > 2 else 7)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    asyncio.set_event_loop(None)
    main()
