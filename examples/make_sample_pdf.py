"""Writes examples/sample.pdf, the document scripts/demo runs by default: a two-page report
with a title, headings, body paragraphs, a ruled table, a running header and page numbers.

    /usr/bin/python3 examples/make_sample_pdf.py
"""

import pathlib

from reportlab.lib.pagesizes import A4
from reportlab.pdfgen import canvas

OUT = pathlib.Path(__file__).resolve().parent / "sample.pdf"
WIDTH, HEIGHT = A4

BODY = [
    "Retrieval systems answer questions from the documents they were given. They work best when",
    "each piece of text they retrieve knows where it stands: under which heading, on which page,",
    "next to which table. This report shows a small document going through that preparation.",
]
SECOND = [
    "Every element keeps its page number and its position, so that later steps can place a table",
    "among the paragraphs around it and a chunk can point back to the page it came from.",
]
TABLE = [["Region", "Units", "Revenue"], ["North", "120", "4,800"], ["South", "95", "3,610"], ["West", "143", "5,720"]]


def page_frame(pdf, number):
    pdf.setFont("Helvetica", 8)
    pdf.drawString(72, HEIGHT - 40, "Quarterly field report")
    pdf.drawCentredString(WIDTH / 2, 30, str(number))


def paragraph(pdf, lines, top):
    pdf.setFont("Helvetica", 11)
    for index, line in enumerate(lines):
        pdf.drawString(72, top - index * 15, line)
    return top - len(lines) * 15 - 18


def table(pdf, rows, top):
    column, row_height = 130, 20
    pdf.setFont("Helvetica", 10)
    for r, row in enumerate(rows):
        for c, cell in enumerate(row):
            pdf.drawString(78 + c * column, top - r * row_height - 14, cell)
    bottom = top - len(rows) * row_height
    for r in range(len(rows) + 1):
        pdf.line(72, top - r * row_height, 72 + len(rows[0]) * column, top - r * row_height)
    for c in range(len(rows[0]) + 1):
        pdf.line(72 + c * column, top, 72 + c * column, bottom)
    return bottom - 24


def main():
    pdf = canvas.Canvas(str(OUT), pagesize=A4)
    pdf.setTitle("Quarterly field report")
    page_frame(pdf, 1)
    pdf.setFont("Helvetica-Bold", 20)
    pdf.drawString(72, HEIGHT - 100, "Quarterly Field Report")
    pdf.setFont("Helvetica-Bold", 14)
    pdf.drawString(72, HEIGHT - 140, "Why structure matters")
    top = paragraph(pdf, BODY, HEIGHT - 165)
    pdf.setFont("Helvetica-Bold", 14)
    pdf.drawString(72, top, "Sales by region")
    top = table(pdf, TABLE, top - 15)
    paragraph(pdf, SECOND, top)
    pdf.showPage()
    page_frame(pdf, 2)
    pdf.setFont("Helvetica-Bold", 14)
    pdf.drawString(72, HEIGHT - 100, "Next steps")
    paragraph(pdf, ["The next quarter adds two regions and a second table of returns."], HEIGHT - 125)
    pdf.showPage()
    pdf.save()


if __name__ == "__main__":
    main()
