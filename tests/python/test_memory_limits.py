"""Every reader of untrusted files, the parsers and the chunkers under address-space limits swept from small to
large: each call gives its result or MemoryError, never an abort of the host."""

import json
import os
import subprocess
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CORPUS = os.path.join(ROOT, "fuzz", "corpus")
FIXTURES = os.path.join(ROOT, "tests", "fixtures")

# Address space granted beyond what the child has mapped once warmed up, in MiB.
HEADROOMS = (1, 4, 16, 64, 256)

# The child loads each file once without a limit, then once per headroom. A run must end with
# the result of the unlimited run or with MemoryError; anything else is printed, and an abort
# ends the child with a signal.
SWEEP = r"""
import gc, importlib, json, os, resource, shutil, sys, tempfile
calls, headrooms = json.loads(sys.argv[1]), json.loads(sys.argv[2])
scratch = tempfile.mkdtemp()

def outcome(call):
    module, name, settings, method, argument = call
    target = getattr(importlib.import_module(module), name)(**settings)
    if method.startswith("load"):
        if method == "load_page":  # the HTML loaders take the page itself
            with open(argument, encoding="utf-8", errors="replace") as page:
                argument = page.read()
        elif method == "load_csv":  # the seeds have no extension, which the loader asks for
            argument = shutil.copyfile(argument, os.path.join(scratch, os.path.basename(argument) + ".csv"))
        result = target.load(argument)
        # The nested HTML loader's elements hold their content as a tree, not as one text.
        return [(e["text"] if "text" in e else repr(e["content"]), e["metadata"].get("source")) for e in result]
    # An element list after a first byte of settings, as the chunker and parser seeds hold it.
    with open(argument, "rb") as seed:
        data = seed.read()[1:]
    result = getattr(target, method)(json.loads(data))
    return repr(result)

def run(call):
    try:
        return outcome(call)
    except MemoryError:
        raise
    except Exception as error:
        return "error " + type(error).__name__

wanted = [run(call) for call in calls]
# A reader is only swept where it gives a result with memory to spare.
for call, expected in zip(calls, wanted):
    if isinstance(expected, str) and expected.startswith("error "):
        print("FAILS WITHOUT A LIMIT", call[1], call[4], expected, flush=True)
gc.collect()
with open("/proc/self/status") as status:
    mapped = next(int(line.split()[1]) << 10 for line in status if line.startswith("VmSize:"))
for headroom in headrooms:
    for call, expected in zip(calls, wanted):
        print(headroom, call[1], call[4], flush=True)
        resource.setrlimit(resource.RLIMIT_AS, (mapped + (headroom << 20), resource.RLIM_INFINITY))
        try:
            got = run(call)
        except MemoryError as error:
            # Ours names the call and the file; the host's own has no words.
            got = expected if str(error) == "" or "not enough memory" in str(error) else repr(error)
        finally:
            resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        if got != expected:
            print("DIFFERENT", headroom, call[1], call[4], str(got)[:200], flush=True)
print("done")
"""


def largest(corpus, count=2):
    folder = os.path.join(CORPUS, corpus)
    names = sorted(os.listdir(folder), key=lambda name: (-os.path.getsize(os.path.join(folder, name)), name))
    return [os.path.join(folder, name) for name in names[:count]]


def holds_one_table(seed):
    with open(seed, "rb") as data:
        elements = json.loads(data.read()[1:])
    return [element.get("structure") for element in elements] == ["table"]


def loads(module, name, corpus, settings=None, extra=(), method="load"):
    return [(module, name, settings or {}, method, path) for path in largest(corpus) + list(extra)]


READERS = {
    "txt": loads("sorvane.loader.txt", "TXTLoader", "txt"),
    "csv": loads("sorvane.loader.csv", "PandasLoader", "csv", method="load_csv"),
    "docx": loads("sorvane.loader.docx", "PythonDOCXLoader", "docx"),
    "docx tables": loads("sorvane.loader.docx", "PythonDOCXTableLoader", "docx"),
    "google docs": loads("sorvane.loader.google", "GoogleDocsJSONLoader", "gdocs"),
    "html flat": loads("sorvane.loader.html", "HTMLFlatLoader", "html", method="load_page"),
    "html nested": loads("sorvane.loader.html", "HTMLNestedLoader", "html", method="load_page"),
    "json elements": loads("sorvane.loader.json", "JSONElementsLoader", "json"),
    "pdf miner": loads("sorvane.loader.pdf", "PDFMinerLoader", "pdf"),
    "pdf miner words": loads("sorvane.loader.pdf", "PDFMinerWordLoader", "pdf"),
    "pdf pages": loads("sorvane.loader.pdf", "PDFPageLoader", "pymupdf"),
    "pymupdf": loads("sorvane.loader.pdf", "PyMuPDFLoader", "pymupdf"),
    "pymupdf spans": loads("sorvane.loader.pdf", "PyMuPDFSpanLoader", "pymupdf"),
    "pdf plumber": loads("sorvane.loader.pdf", "PDFPlumberLoader", "pdf_tables"),
    "tabula": loads("sorvane.loader.pdf", "TabulaLoader", "pdf_tables"),
    "pptx": loads("sorvane.loader.pptx", "PythonPPTXLoader", "pptx",
                  extra=[os.path.join(FIXTURES, "pptx", "series.pptx")]),
    "xlsx": loads("sorvane.loader.xlsx", "OpenpyxlLoader", "xlsx"),
    "image": loads("sorvane.loader.image", "ImageLoader", "image"),
    "structured chunker": [("sorvane.chunker.structured_element", "StructuredElementChunker", {}, "chunk", path)
                           for path in largest("chunker", 5)],
    "table chunker": [("sorvane.chunker.table", "TableChunker", {"chunk_size": 200}, "chunk", path)
                      for path in largest("chunker", 100) if holds_one_table(path)][:2],
    "parsers": [(module, name, {}, "parse", path)
                for module, name in [("sorvane.parser.document", "PDFParser"), ("sorvane.parser.document", "DOCXParser"),
                                     ("sorvane.parser.document", "GoogleDocsJSONParser"),
                                     ("sorvane.parser.document", "PPTXParser"), ("sorvane.parser.document", "TXTParser"),
                                     ("sorvane.parser.document", "XLSXParser"), ("sorvane.parser.html", "HTMLFlatParser"),
                                     ("sorvane.parser.table", "TableCaptionParser")]
                for path in largest("parser")],
}


@pytest.mark.parametrize("calls", list(READERS.values()), ids=list(READERS))
def test_a_call_under_any_address_space_limit_gives_its_result_or_memory_error(calls):
    done = subprocess.run([sys.executable, "-c", SWEEP, json.dumps(calls), json.dumps(HEADROOMS)],
                          capture_output=True, text=True, timeout=300)
    last = done.stdout.splitlines()[-1:]
    assert done.returncode == 0, f"ended by {done.returncode} at {last}: {done.stderr[-2000:]}"
    assert "DIFFERENT" not in done.stdout, done.stdout
    assert last == ["done"]
    assert done.stdout.count("FAILS WITHOUT A LIMIT") < len(calls), done.stdout


# A page whose one image decodes to 48 MB, loaded with far less address space left than that:
# the system's refusal is a lack of memory for the whole call, not an image to leave out as if it
# were damaged (which would quietly lose it).
LARGE_IMAGE_UNDER_A_LIMIT = r"""
import resource, sys, zlib
sys.path.insert(0, sys.argv[1])
from raw_pdf import write_raw_pdf
import pathlib
from sorvane.loader.pdf import PyMuPDFLoader, PyMuPDFSpanLoader

side = 4000
pixels = zlib.compress(bytes(side * side * 3), 9)
content = b"BT /F1 12 Tf 72 720 Td (Hello) Tj ET q 200 0 0 200 72 400 cm /Im1 Do Q"
path = write_raw_pdf(pathlib.Path(sys.argv[2]) / "large_image.pdf", [
    b"<< /Type /Catalog /Pages 2 0 R >>",
    b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R"
    b" /Resources << /Font << /F1 5 0 R >> /XObject << /Im1 6 0 R >> >> >>",
    b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
    b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB /BitsPerComponent 8"
    b" /Filter /FlateDecode /Length %d >>\nstream\n" % (side, side, len(pixels)) + pixels + b"\nendstream",
])
for loader in (PyMuPDFLoader(), PyMuPDFSpanLoader()):
    whole = loader.load(path)
    with open("/proc/self/status") as status:
        mapped = next(int(line.split()[1]) << 10 for line in status if line.startswith("VmSize:"))
    resource.setrlimit(resource.RLIMIT_AS, (mapped + (8 << 20), resource.RLIM_INFINITY))
    try:
        got = loader.load(path)
    except MemoryError:
        got = "MemoryError"
    finally:
        resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    print(type(loader).__name__, len(whole), got if got == "MemoryError" else len(got), flush=True)
"""


def test_an_image_the_system_has_no_memory_for_fails_the_call_rather_than_being_left_out(tmp_path):
    done = subprocess.run([sys.executable, "-c", LARGE_IMAGE_UNDER_A_LIMIT, os.path.dirname(__file__), str(tmp_path)],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.splitlines() == ["PyMuPDFLoader 2 MemoryError", "PyMuPDFSpanLoader 2 MemoryError"], done.stdout
