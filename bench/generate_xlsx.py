"""Writes the XLSX benchmark workbook: 200,000 cells (10,000 rows x 20 columns of numbers,
reals, texts, booleans and dates) with 2,000 merged ranges, written by openpyxl.

    /usr/bin/python3 bench/generate_xlsx.py [/tmp/sorvane_bench.xlsx] [rows]

Given a number of rows, writes that many rows of the same kind instead, with a merged range
every fifth row.
"""

import datetime
import random
import sys

from openpyxl import Workbook

ROWS, COLUMNS = 10_000, 20


def write(path, rows=ROWS):
    """Writes a workbook of `rows` rows to `path`."""
    merges = rows // 5
    rng = random.Random(1)
    wb = Workbook()
    ws = wb.active
    ws.title = "Data"
    start = datetime.datetime(2020, 1, 1)
    words = ["alpha", "beta", "gamma", "delta | pipe", "epsilon", "zeta", "eta", "theta"]
    for r in range(rows):
        row = []
        for c in range(COLUMNS):
            kind = c % 5
            if kind == 0:
                row.append(r * COLUMNS + c)
            elif kind == 1:
                row.append(rng.random() * 1000)
            elif kind == 2:
                row.append(f"{rng.choice(words)} {r}")
            elif kind == 3:
                row.append(rng.random() < 0.5)
            else:
                row.append(start + datetime.timedelta(hours=r))
        ws.append(row)
    # Merged areas two rows high and three columns wide, spread over the sheet.
    for i in range(merges):
        top = 1 + i * (rows // merges)
        left = 1 + (i % 6) * 3
        ws.merge_cells(start_row=top, start_column=left, end_row=top + 1, end_column=left + 2)
    wb.save(path)
    return rows * COLUMNS, merges


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "/tmp/sorvane_bench.xlsx"
    cells, merges = write(path, int(sys.argv[2]) if len(sys.argv) > 2 else ROWS)
    print(f"wrote {path}: {cells} cells, {merges} merged ranges")


if __name__ == "__main__":
    main()
