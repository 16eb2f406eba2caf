"""Peak memory of a load against a peer that walks the same file and makes the same element
dictionaries: PyMuPDFLoader against a python3-fitz get_text("dict") walk (pymupdf_compare.py's) on the
200-page benchmark document,
PythonPPTXLoader against an lxml walk of the slide XML (below).

Each figure is the peak resident size one load added, the returned list included, measured in a
fresh interpreter that has imported both sides and loaded a small file once; ours and the peer's
runs alternate, and the least of N runs counts. The peers are first checked to give the same
texts.

    PYTHONPATH=build-xyz/python /usr/bin/python3 bench/loader_memory_compare.py [runs]
"""

import base64
import hashlib
import json
import os
import pathlib
import posixpath
import subprocess
import sys
import time
import zipfile

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from goals import goal  # noqa: E402

PDF = "/tmp/sorvane_bench.pdf"
DECK = "/tmp/sorvane_bench_380.pptx"

NS = {"a": "http://schemas.openxmlformats.org/drawingml/2006/main",
      "p": "http://schemas.openxmlformats.org/presentationml/2006/main",
      "r": "http://schemas.openxmlformats.org/officeDocument/2006/relationships",
      "rel": "http://schemas.openxmlformats.org/package/2006/relationships"}
R_ID = f"{{{NS['r']}}}id"
R_EMBED = f"{{{NS['r']}}}embed"


# --- the PPTX peer: an lxml walk of the slide XML ------------------------------------------------

def _relations(package, part):
    folder, name = posixpath.split(part)
    rels = posixpath.join(folder, "_rels", name + ".rels")
    if rels not in package.namelist():
        return {}
    from lxml import etree

    out = {}
    for rel in etree.fromstring(package.read(rels)).findall("rel:Relationship", NS):
        target = rel.get("Target")
        if rel.get("TargetMode") != "External":
            target = posixpath.normpath(posixpath.join(folder, target))
        out[rel.get("Id")] = target
    return out


def _markdown_table(rows):
    """The table as the loader writes it: a pipe table with a row index and column numbers."""
    columns = [[str(i) for i in range(len(rows[0]))]] if rows else []
    header = ["", *columns[0]] if columns else [""]
    body = [[str(index), *row] for index, row in enumerate(rows)]
    widths = [max([len(header[c]) + 2] + [len(r[c]) for r in body]) for c in range(len(header))]
    line = "| " + " | ".join(header[c].rjust(widths[c]) if c == 0 else header[c].ljust(widths[c])
                             for c in range(len(header))) + " |"
    rule = "|" + "|".join("-" * (widths[c] + 1) + ":" if c == 0 else ":" + "-" * (widths[c] + 1)
                          for c in range(len(header))) + "|"
    lines = [line, rule]
    for r in body:
        lines.append("| " + " | ".join(r[c].rjust(widths[c]) if c == 0 else r[c].ljust(widths[c])
                                       for c in range(len(header))) + " |")
    return "\n".join(lines)


def lxml_deck(path):
    from lxml import etree

    stamp = time.strftime("%Y-%m-%d %H:%M:%S")
    base = {"source": os.path.basename(path), "source_type": "pptx", "loaded_datetime": stamp}
    out = []
    with zipfile.ZipFile(path) as package:
        presentation = "ppt/presentation.xml"
        targets = _relations(package, presentation)
        ids = etree.fromstring(package.read(presentation)).findall("p:sldIdLst/p:sldId", NS)
        for number, slide_id in enumerate(ids, 1):
            part = targets[slide_id.get(R_ID)]
            rels = _relations(package, part)
            tree = etree.fromstring(package.read(part))
            slide = dict(base, slide_number=number)
            for shape in tree.find("p:cSld/p:spTree", NS):
                tag = etree.QName(shape).localname
                if tag == "sp" and shape.find("p:txBody", NS) is not None:
                    lines, links = [], []
                    for paragraph in shape.findall("p:txBody/a:p", NS):
                        line = ""
                        for run in paragraph.findall("a:r", NS):
                            text = run.findtext("a:t", "", NS)
                            link = run.find("a:rPr/a:hlinkClick", NS)
                            if link is not None and rels.get(link.get(R_ID)):
                                address = rels[link.get(R_ID)]
                                line += f"[{text}]({address})"
                                links.append(address)
                            else:
                                line += text
                        if line.strip():
                            lines.append(line)
                    if not lines:
                        continue
                    metadata = dict(slide)
                    if links:
                        metadata["links"] = links
                    placeholder = shape.find("p:nvSpPr/p:nvPr/p:ph", NS)
                    if placeholder is not None and placeholder.get("type"):
                        metadata["placeholder"] = placeholder.get("type").upper()
                    out.append({"text": "\n".join(lines), "structure": "uncategorized", "metadata": metadata})
                elif tag == "graphicFrame" and shape.find(".//a:tbl", NS) is not None:
                    rows = [[cell.findtext(".//a:t", "", NS).strip() for cell in row.findall("a:tc", NS)]
                            for row in shape.findall(".//a:tbl/a:tr", NS)]
                    out.append({"text": _markdown_table(rows), "structure": "table",
                                "metadata": dict(slide, raw_table=rows)})
                elif tag == "pic":
                    blip = shape.find("p:blipFill/a:blip", NS)
                    content = base64.b64encode(package.read(rels[blip.get(R_EMBED)])).decode()
                    media_id = "image_" + hashlib.sha256(content.encode()).hexdigest()[:16]
                    media = {"media_type": "image", "media_content": content, "media_content_type": "base64",
                             "media_id": media_id}
                    out.append({"text": f"[{media_id}]", "structure": "image", "metadata": dict(slide, media=[media])})
    return out


# --- measurement ---------------------------------------------------------------------------------

MEASURE = r"""
import json, sys
sys.path.insert(0, sys.argv[1])
def status(key):
    return int([l for l in open('/proc/self/status') if l.startswith(key)][0].split()[1]) * 1024
from loader_memory_compare import lxml_deck, PDF, DECK
from pymupdf_compare import fitz_blocks
from sorvane.loader.pdf import PyMuPDFLoader
from sorvane.loader.pptx import PythonPPTXLoader
side, kind, path, warm = sys.argv[2:6]
load = {('ours', 'pdf'): lambda p: PyMuPDFLoader().load(p), ('peer', 'pdf'): fitz_blocks,
        ('ours', 'pptx'): lambda p: PythonPPTXLoader().load(p), ('peer', 'pptx'): lxml_deck}[(side, kind)]
load(warm)
before = status('VmRSS')
open('/proc/self/clear_refs', 'w').write('5')
result = load(path)
print(json.dumps({'added_peak': status('VmHWM') - before, 'elements': len(result)}))
"""


def added_peak(side, kind, path, warm):
    output = subprocess.run([sys.executable, "-c", MEASURE, str(HERE), side, kind, path, warm], check=True,
                            capture_output=True, text=True).stdout
    return json.loads(output)["added_peak"]


def compare(kind, path, warm, runs):
    ours, peer = [], []
    for _ in range(runs):
        ours.append(added_peak("ours", kind, path, warm))
        peer.append(added_peak("peer", kind, path, warm))
    mine, theirs = min(ours), min(peer)
    print(f"{kind}: peak added by the load: sorvane {mine / 1e6:.1f} MB, peer {theirs / 1e6:.1f} MB")
    return mine / theirs


def inputs():
    if not os.path.exists(PDF):
        import generate_pdf

        generate_pdf.write(PDF)
    if not os.path.exists(DECK):
        from generate_pptx import generate

        generate(DECK, 380)
    small_pdf, small_deck = "/tmp/sorvane_bench_small.pdf", "/tmp/sorvane_bench_small.pptx"
    if not os.path.exists(small_deck):
        from generate_pptx import generate

        generate(small_deck, 2)
    if not os.path.exists(small_pdf):
        import fitz

        with fitz.open() as document:
            document.new_page().insert_text((72, 72), "warm up")
            document.save(small_pdf)
    return small_pdf, small_deck


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    small_pdf, small_deck = inputs()
    from pymupdf_compare import fitz_blocks
    from sorvane.loader.pdf import PyMuPDFLoader
    from sorvane.loader.pptx import PythonPPTXLoader

    assert [e["text"] for e in PyMuPDFLoader().load(PDF)] == [e["text"] for e in fitz_blocks(PDF)], \
        "the PDF walks disagree"
    assert [e["text"] for e in PythonPPTXLoader().load(DECK)] == [e["text"] for e in lxml_deck(DECK)], \
        "the PPTX walks disagree"
    goal("pymupdf_load_peak_over_peer", compare("pdf", PDF, small_pdf, runs), "<=", 1.2, "x")
    goal("pptx_load_peak_over_peer_380_slides", compare("pptx", DECK, small_deck, runs), "<=", 1.2, "x")


if __name__ == "__main__":
    main()
