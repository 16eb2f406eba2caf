"""Times PythonDOCXLoader().load(path) against a python3-docx script doing the same walk
(section headers, body paragraphs and tables with their style names and cell texts, footers),
then checks that DOCX2PythonLoader's time grows about linearly with the document.

    PYTHONPATH=build-xyz/python /usr/bin/python3 bench/docx_compare.py
"""

import os
import sys
import time

from docx import Document
from docx.table import Table
from docx.text.paragraph import Paragraph

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from generate_docx import generate  # noqa: E402

from sorvane.loader.docx import DOCX2PythonLoader, PythonDOCXLoader  # noqa: E402

INPUT = "/tmp/sorvane_bench.docx"
DOUBLE = "/tmp/sorvane_bench_double.docx"


def best_of(runs, action):
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        action()
        best = min(best, time.perf_counter() - start)
    return best


def table_rows(table):
    """The cell texts of each row of the table's grid, as row.cells gives them. The grid is taken
    once: row.cells builds the grid of the whole table again for every row, which on a manual's
    long index tables costs minutes."""
    cells, width = table._cells, table._column_count
    return [[cell.text.strip() for cell in cells[start:start + width]] for start in range(0, len(cells), width)]


def peer(path):
    document = Document(path)
    out = []
    body = document.element.body
    for section in document.sections:
        for paragraph in section.header.paragraphs:
            out.append((paragraph.text.rstrip(), paragraph.style.name if paragraph.style else None))
    for child in body.iterchildren():
        tag = child.tag.rsplit("}", 1)[-1]
        if tag == "p":
            paragraph = Paragraph(child, document)
            text = paragraph.text.rstrip()
            if text:
                out.append((text, paragraph.style.name if paragraph.style else None))
        elif tag == "tbl":
            out.append(table_rows(Table(child, document)))
    for section in document.sections:
        for paragraph in section.footer.paragraphs:
            out.append((paragraph.text.rstrip(), paragraph.style.name if paragraph.style else None))
    return out


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    if not os.path.exists(INPUT):
        generate(INPUT, 2000, 200)
    if not os.path.exists(DOUBLE):
        generate(DOUBLE, 4000, 400)
    loader = PythonDOCXLoader()
    elements = loader.load(INPUT)
    ours = best_of(runs, lambda: loader.load(INPUT))
    theirs = best_of(runs, lambda: peer(INPUT))
    print(f"{len(elements)} elements")
    print(f"RATIO docx: sorvane {ours:.4f}s, python-docx walk {theirs:.4f}s, x{theirs / ours:.1f}")
    content = DOCX2PythonLoader()
    single = best_of(runs, lambda: content.load(INPUT))
    double = best_of(runs, lambda: content.load(DOUBLE))
    print(f"RATIO docx2python scaling: {single:.4f}s -> {double:.4f}s for twice the input, x{double / single:.2f} (goal <= 2.3)")


if __name__ == "__main__":
    main()
