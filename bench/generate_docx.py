"""Writes the DOCX benchmark inputs with python3-docx: headings, paragraphs and 5x4 tables,
optionally several times over (for the scaling comparison).

    /usr/bin/python3 bench/generate_docx.py [path] [paragraphs] [tables]
"""

import sys

from docx import Document


def generate(path, paragraphs=2000, tables=200):
    document = Document()
    document.sections[0].header.paragraphs[0].text = "Benchmark header"
    document.sections[0].footer.paragraphs[0].text = "Benchmark footer"
    every = max(1, paragraphs // max(1, tables))
    table_count = 0
    for index in range(paragraphs):
        if index % 50 == 0:
            document.add_paragraph(f"Chapter {index // 50}", style="Heading 1")
        document.add_paragraph(f"Paragraph {index}: the quick brown fox jumps over the lazy dog, "
                               "again and again, to give the reader some text to walk through.")
        if index % every == every - 1 and table_count < tables:
            table = document.add_table(rows=5, cols=4)
            for r, row in enumerate(table.rows):
                for c, cell in enumerate(row.cells):
                    cell.text = f"t{table_count} r{r} c{c}"
            table_count += 1
    document.save(path)
    return path


if __name__ == "__main__":
    generate(sys.argv[1] if len(sys.argv) > 1 else "/tmp/sorvane_bench.docx",
             int(sys.argv[2]) if len(sys.argv) > 2 else 2000, int(sys.argv[3]) if len(sys.argv) > 3 else 200)
