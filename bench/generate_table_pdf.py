"""Writes the table benchmark documents: A4 pages, each with a heading, a paragraph, a ruled
table of 8 rows by 4 columns and a paragraph below it, written by reportlab.

    /usr/bin/python3 bench/generate_table_pdf.py [pages] [path]

Without arguments it writes /tmp/sorvane_tables_100.pdf and /tmp/sorvane_tables_200.pdf.
"""

import random
import sys

from reportlab.lib.pagesizes import A4
from reportlab.pdfgen import canvas

WORDS = (
    "river stone lantern harvest meadow copper signal orchard valley thunder quiet ember willow "
    "compass marble island feather canyon silver garden forest morning window harbor letter"
).split()


def write(path, pages):
    rng = random.Random(11)
    width, height = A4
    c = canvas.Canvas(path, pagesize=A4, invariant=1)
    for page in range(pages):
        c.setFont("Helvetica-Bold", 16)
        c.drawString(50, height - 60, f"Report {page + 1}")
        c.setFont("Helvetica", 10)
        y = height - 90
        for _ in range(6):
            c.drawString(50, y, " ".join(rng.choice(WORDS) for _ in range(12)))
            y -= 13
        top, left, row, col = y - 20, 50, 22, 120
        for r in range(9):
            c.line(left, top - r * row, left + 4 * col, top - r * row)
        for k in range(5):
            c.line(left + k * col, top, left + k * col, top - 8 * row)
        for r in range(8):
            for k in range(4):
                text = f"{rng.choice(WORDS)} {rng.randint(1, 999)}" if r else f"Column {k + 1}"
                c.drawString(left + k * col + 4, top - r * row - 15, text)
        y = top - 8 * row - 30
        for _ in range(8):
            c.drawString(50, y, " ".join(rng.choice(WORDS) for _ in range(12)))
            y -= 13
        c.showPage()
    c.save()


def main():
    if len(sys.argv) > 2:
        write(sys.argv[2], int(sys.argv[1]))
        return
    for pages in (100, 200):
        write(f"/tmp/sorvane_tables_{pages}.pdf", pages)


if __name__ == "__main__":
    main()
