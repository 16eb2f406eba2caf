"""Writes the PDF benchmark document: 200 A4 pages of running text, each with a 16 pt heading
and two columns of 10 pt lines in paragraphs (about 120,000 words), written by reportlab.

    /usr/bin/python3 bench/generate_pdf.py [/tmp/sorvane_bench.pdf]
"""

import random
import sys

from reportlab.lib.pagesizes import A4
from reportlab.pdfbase.pdfmetrics import stringWidth
from reportlab.pdfgen import canvas

PAGES = 200
WORDS = (
    "river stone lantern harvest meadow copper signal orchard valley thunder quiet ember willow "
    "compass marble island feather canyon silver garden forest morning window harbor letter "
    "mountain shadow engine bridge candle winter summer station market"
).split()


def column_lines(rng, width, count):
    """`count` lines of words that fit `width`, with a blank line now and then between paragraphs."""
    lines = []
    while len(lines) < count:
        if rng.random() < 0.12 and lines and lines[-1]:
            lines.append("")
            continue
        line = []
        while True:
            word = rng.choice(WORDS)
            if stringWidth(" ".join(line + [word]), "Times-Roman", 10) > width:
                break
            line.append(word)
        lines.append(" ".join(line))
    return lines


def write(path, pages=PAGES):
    rng = random.Random(7)
    width, height = A4
    margin, gap = 50, 18
    column = (width - 2 * margin - gap) / 2
    c = canvas.Canvas(path, pagesize=A4, invariant=1)
    for page in range(pages):
        c.setFont("Helvetica-Bold", 16)
        c.drawString(margin, height - margin, f"Chapter {page + 1}: {rng.choice(WORDS)} and {rng.choice(WORDS)}")
        for x in (margin, margin + column + gap):
            text = c.beginText(x, height - margin - 36)
            text.setFont("Times-Roman", 10)
            text.setLeading(12)
            for line in column_lines(rng, column, 58):
                text.textLine(line)
            c.drawText(text)
        c.showPage()
    c.save()


def main():
    write(sys.argv[1] if len(sys.argv) > 1 else "/tmp/sorvane_bench.pdf")


if __name__ == "__main__":
    main()
