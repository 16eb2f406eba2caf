"""Writes a manual-like PDF from the license texts every Debian system ships (numbered sections,
headings and paragraphs of real prose) with reportlab, and element lists parsed from it for the
chunking benchmark.

    /usr/bin/python3 bench/generate_manual.py [path]
    PYTHONPATH=build-xyz/python /usr/bin/python3 bench/generate_manual.py --elements MEGABYTES [path]

The element lists are what PyMuPDFLoader makes of the manual (one element per text block with
its fonts, coordinates and page), with blocks in the heading fonts marked as title and headings
as a parser would, repeated with running page numbers until the text reaches the size asked.
"""

import html
import json
import pathlib
import sys

from reportlab.lib.pagesizes import A4
from reportlab.lib.styles import getSampleStyleSheet
from reportlab.platypus import Paragraph, SimpleDocTemplate, Spacer

LICENSES = pathlib.Path("/usr/share/common-licenses")
TEXTS = ["GPL-3", "LGPL-3", "GFDL-1.3", "Apache-2.0", "MPL-2.0", "Artistic", "GPL-2", "LGPL-2.1"]
MANUAL = "/tmp/sorvane_bench_manual.pdf"


def paragraphs(text):
    block = []
    for line in text.splitlines():
        if line.strip():
            block.append(line.strip())
        elif block:
            yield " ".join(block)
            block = []
    if block:
        yield " ".join(block)


def is_heading(paragraph):
    return len(paragraph) < 70 and not paragraph.endswith((".", ",", ";", ":"))


def write_manual(path=MANUAL):
    styles = getSampleStyleSheet()
    story = [Paragraph("Licensing Manual", styles["Title"])]
    for name in TEXTS:
        source = LICENSES / name
        if not source.exists():
            continue
        story.append(Paragraph(html.escape(name), styles["Heading1"]))
        for paragraph in paragraphs(source.read_text(errors="replace")):
            style = styles["Heading2"] if is_heading(paragraph) else styles["BodyText"]
            story.append(Paragraph(html.escape(paragraph), style))
            story.append(Spacer(1, 4))
    SimpleDocTemplate(path, pagesize=A4, invariant=1).build(story)
    return path


def parsed_elements(pdf):
    from sorvane.loader.pdf import PyMuPDFLoader

    elements = PyMuPDFLoader().load(pdf)
    for element in elements:
        size = element["metadata"].get("font_size", 0)
        if size >= 18:
            element["structure"] = "title"
        elif size >= 16:
            element["structure"] = "heading 1"
        elif size >= 13:
            element["structure"] = "heading 2"
    return elements


def element_list(megabytes, pdf=MANUAL):
    """The manual's elements repeated until their text reaches `megabytes`."""
    if not pathlib.Path(pdf).exists():
        write_manual(pdf)
    one_copy = parsed_elements(pdf)
    pages = max(e["metadata"].get("page_number", 1) for e in one_copy)
    out, size, copy = [], 0, 0
    target = int(megabytes * 1_000_000)
    while size < target:
        for element in one_copy:
            item = json.loads(json.dumps(element))
            item["metadata"]["page_number"] = element["metadata"].get("page_number", 1) + copy * pages
            out.append(item)
            size += len(item["text"].encode())
            if size >= target:
                break
        copy += 1
    return out


def main():
    args = sys.argv[1:]
    if args and args[0] == "--elements":
        megabytes = float(args[1])
        path = args[2] if len(args) > 2 else f"/tmp/sorvane_bench_manual_{args[1]}mb.json"
        with open(path, "w") as out:
            json.dump(element_list(megabytes), out)
        return
    print(write_manual(args[0] if args else MANUAL))


if __name__ == "__main__":
    main()
