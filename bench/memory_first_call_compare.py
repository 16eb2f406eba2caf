"""Peak memory of the loads and chunk calls a caller makes on real-shaped documents, and the time of
a chunk call that is the first work of a fresh process, each beside its goal.

Memory: the peak resident size one call added (VmHWM after resetting it, less VmRSS before), in a
fresh interpreter per measurement that has imported both sides and made one small call first
(a one-page PDF, a small HTML page), so that what every process pays once is not counted. Ours
and the peer take turns, N runs each; the median of each side counts.

- the road: PyMuPDFLoader, PDFParser and StructuredElementChunker on each PDF manual Debian
  installs (generate_real_manuals.py), against python3-fitz's get_text("dict") walk of the file
  (pymupdf_compare.fitz_blocks);
- PDFMinerLoader on the same manuals against MuPDF's own text, page.get_text() over every page;
- HTMLFlatLoader on the HTML manuals Debian installs against the lean lxml walk
  (html_lxml_page_walk.peer_page);
- a StructuredElementChunker call on the 10 MB manual element list (generate_manual.py) against
  json.loads of that call's own result: both processes load the input and read the result's JSON
  text first, so the heap they start from is alike.

First call: StructuredElementChunker().chunk on the 10 MB mixed manual input
(generate_real_manuals.py --mixed) as the first work of a fresh process, against the floor its
output sets as the first work of another one (reading every input field the chunker reads, then
json.loads of the chunker's own result with the collector off; real_manual_chunking_compare.py's
FLOOR_PARTS). Both take turns; the medians count, with each call's page faults beside them.

    PYTHONPATH=build-xyz/python /usr/bin/python3 bench/memory_first_call_compare.py [runs]
"""

import json
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from goals import goal  # noqa: E402
from real_manual_chunking_compare import FLOOR_PARTS  # noqa: E402

SMALL_PDF = "/tmp/sorvane_bench_small.pdf"
SMALL_PAGE = ("<html><head><title>t</title></head><body><p>a <a href='b'>c</a></p><ul><li>d</li></ul>"
              "<table><tr><th>e</th></tr><tr><td>1</td></tr></table></body></html>")

# One call of a side on one input, after a small call of the same side.
MEASURE = r"""
import json, sys
sys.path.insert(0, sys.argv[1])
side, path, small = sys.argv[2:5]

def status(key):
    return int([l for l in open('/proc/self/status') if l.startswith(key)][0].split()[1]) * 1024

if side in ('road', 'dict_walk', 'miner', 'fitz_text'):
    import fitz
    from pymupdf_compare import fitz_blocks
    from sorvane.loader.pdf import PDFMinerLoader, PyMuPDFLoader
    from sorvane.parser.document import PDFParser
    from sorvane.chunker.structured_element import StructuredElementChunker
    loader, parser, chunker = PyMuPDFLoader(), PDFParser(), StructuredElementChunker()

    def fitz_text(path):
        with fitz.open(path) as document:
            return [page.get_text() for page in document]

    call = {'road': lambda p: chunker.chunk(parser.parse(loader.load(p))), 'dict_walk': fitz_blocks,
            'miner': PDFMinerLoader().load, 'fitz_text': fitz_text}[side]
    argument = path
elif side in ('html_flat', 'lxml_walk'):
    from html_lxml_page_walk import peer_page
    from real_html_pages import read_page
    from sorvane.loader.html import HTMLFlatLoader
    call = HTMLFlatLoader().load if side == 'html_flat' else peer_page
    argument = read_page(path)
else:  # 'chunk' or 'result_json': the input and the result's JSON text are read by both
    from sorvane.chunker.structured_element import StructuredElementChunker
    elements = json.load(open(path))
    result_json = open(small).read()
    chunker = StructuredElementChunker()
    call = (lambda _: chunker.chunk(elements)) if side == 'chunk' else (lambda _: json.loads(result_json))
    argument, small = None, None
if small is not None:
    call(small)
before = status('VmRSS')
open('/proc/self/clear_refs', 'w').write('5')
result = call(argument)
print(json.dumps({'added_peak': status('VmHWM') - before}))
"""

FIRST_CALL = FLOOR_PARTS + r"""
elements = json.load(open(sys.argv[1]))
if sys.argv[3] == 'chunk':
    sys.path.insert(0, sys.argv[2])
    from sorvane.chunker.structured_element import StructuredElementChunker
    chunker = StructuredElementChunker()
    call = lambda: chunker.chunk(elements)
else:
    result_json = open(sys.argv[4]).read()
    call = floor
seconds, result, faults, system = costs(call)
print(json.dumps({"seconds": seconds, "faults": faults, "system": system}))
"""


def load_average():
    return " ".join(open("/proc/loadavg").read().split()[:3])


def child(code, *args):
    done = subprocess.run([sys.executable, "-c", code, *map(str, args)], capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"memory_first_call_compare: {args} failed:\n{done.stderr}")
    return json.loads(done.stdout.strip().splitlines()[-1])


def peaks(ours, peer, path, small, runs):
    """The median peak each side added, taking turns."""
    measured = {ours: [], peer: []}
    for _ in range(runs):
        for side in measured:
            measured[side].append(child(MEASURE, HERE, side, path, small)["added_peak"])
    return statistics.median(measured[ours]), statistics.median(measured[peer])


def compare_files(name, ours, peer, paths, small, runs):
    """The largest ratio over the files, each file's figures printed."""
    ratios = []
    for path in paths:
        mine, theirs = peaks(ours, peer, path, small, runs)
        ratios.append((mine / theirs, os.path.basename(path)))
        print(f"{name} {os.path.basename(path)}: peak added {ours} {mine / 1e6:.1f} MB, {peer} {theirs / 1e6:.1f} MB "
              f"({mine / theirs:.2f}x), load average {load_average()}")
    worst, where = max(ratios)
    goal(f"{name}_peak_over_peer (most on {where})", worst, "<=", 1.5, "x")


def small_pdf():
    if not os.path.exists(SMALL_PDF):
        import fitz

        with fitz.open() as document:
            document.new_page().insert_text((72, 72), "warm up")
            document.save(SMALL_PDF)
    return SMALL_PDF


def chunk_result(elements_path, out_path):
    from sorvane.chunker.structured_element import StructuredElementChunker

    with open(elements_path) as source:
        result = StructuredElementChunker().chunk(json.load(source))
    with open(out_path, "w") as out:
        json.dump(result, out)


def chunk_memory(runs):
    path = pathlib.Path("/tmp/sorvane_bench_manual_10mb.json")
    if not path.exists():
        subprocess.run([sys.executable, str(HERE / "generate_manual.py"), "--elements", "10", str(path)], check=True,
                       stdout=subprocess.DEVNULL)
    with open(path) as source:
        text_bytes = sum(len(e["text"].encode("utf-8", "surrogatepass")) for e in json.load(source))
    with tempfile.NamedTemporaryFile(suffix=".json") as result:
        chunk_result(path, result.name)
        mine, theirs = peaks("chunk", "result_json", path, result.name, runs)
    print(f"chunk 10 MB manual: peak added by the call {mine / 1e6:.1f} MB ({mine / text_bytes:.2f}x the text), "
          f"by json.loads of its result {theirs / 1e6:.1f} MB ({theirs / text_bytes:.2f}x), "
          f"load average {load_average()}")
    goal("chunk_10mb_peak_over_its_result_json_loads", mine / theirs, "<=", 1.0, "x")


def first_call(runs):
    from generate_real_manuals import path_for

    path = path_for(10, mixed=True)
    if not path.exists():
        subprocess.run([sys.executable, str(HERE / "generate_real_manuals.py"), "10", str(path), "--mixed"],
                       check=True, stdout=subprocess.DEVNULL)
    measured = {"chunk": [], "floor": []}
    with tempfile.NamedTemporaryFile(suffix=".json") as result:
        chunk_result(path, result.name)
        for _ in range(runs):
            for side in measured:
                measured[side].append(child(FIRST_CALL, path, HERE, side, result.name))
    median = {side: {key: statistics.median(r[key] for r in rs) for key in ("seconds", "faults", "system")}
              for side, rs in measured.items()}
    ours, floor = median["chunk"], median["floor"]
    print(f"chunk 10 MB mixed, first work of a fresh process: {ours['seconds']:.3f}s, {ours['faults']:.0f} page "
          f"faults ({ours['system']:.3f}s system); floor {floor['seconds']:.3f}s, {floor['faults']:.0f} page faults "
          f"({floor['system']:.3f}s system); load average {load_average()}")
    goal("chunk_first_call_over_cold_floor_10mb", ours["seconds"] / floor["seconds"], "<=", 1.3, "x")


def main():
    from generate_real_manuals import manual_paths
    from real_html_pages import page_paths

    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    with tempfile.TemporaryDirectory() as folder:
        manuals = [str(p) for p in manual_paths(folder)]
        compare_files("road", "road", "dict_walk", manuals, small_pdf(), runs)
        compare_files("pdf_miner", "miner", "fitz_text", manuals, small_pdf(), runs)
    compare_files("html_flat", "html_flat", "lxml_walk", page_paths(), SMALL_PAGE, runs)
    chunk_memory(runs)
    first_call(runs)


if __name__ == "__main__":
    main()
