"""Writes a delimited-text benchmark input of about 20 MB to /tmp (never committed).

Usage: /usr/bin/python3 bench/generate_csv.py [path] [megabytes]
       /usr/bin/python3 bench/generate_csv.py rows ROWS [path]   (exactly ROWS rows of the same kind)
Columns mix what real exports hold: identifiers with leading zeros, integers, reals, free
text (some with commas, quotes or line breaks, so they are quoted), dates and empty cells.

    PYTHONPATH=build-xyz/python /usr/bin/python3 bench/generate_csv.py real ROWS [path]

writes instead ROWS rows of three columns (page number, structure, a line of text) taken from the
elements of Debian's PDF manuals as generate_real_manuals.py parses them, their text wrapped at 100
characters, the manuals repeated as often as it takes (default path
/tmp/sorvane_bench_real_<ROWS>.csv). A row holds a line, not a whole element: the markdown table
pads every cell to its column's widest, and one long paragraph would make the table's text mostly
padding.
"""

import csv
import random
import sys
import textwrap

DEFAULT_PATH = "/tmp/sorvane_bench.csv"
WORDS = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "theta", "kappa", "lambda", "sigma",
         "caf\u00e9", "na\u00efve", "\u00fcber", "\u20ac", "north", "south", "report", "total", "net", "gross"]


def row(rng, index):
    words = " ".join(rng.choice(WORDS) for _ in range(rng.randint(1, 8)))
    if rng.random() < 0.1:
        words += ", " + rng.choice(WORDS)
    if rng.random() < 0.02:
        words += ' "quoted"'
    if rng.random() < 0.01:
        words += "\nsecond line"
    return [
        f"{index:08d}",
        str(rng.randint(-100000, 100000)),
        f"{rng.uniform(-1e4, 1e4):.3f}",
        words,
        f"2024-{rng.randint(1, 12):02d}-{rng.randint(1, 28):02d}",
        rng.choice(["", "NA", "yes", "no", "0"]),
        rng.choice(WORDS).upper(),
        str(rng.random()),
    ]


def real_rows(count):
    """`count` rows of (page number, structure, line) from the parsed manuals, in their order."""
    from generate_real_manuals import parsed_manuals

    manuals = parsed_manuals()
    rows, copy = [], 0
    while len(rows) < count:
        for manual in manuals:
            pages = max((e["metadata"].get("page_number") or 1 for e in manual), default=1)
            for element in manual:
                page = str((element["metadata"].get("page_number") or 1) + copy * pages)
                for line in textwrap.wrap(element["text"], 100):
                    if line.strip():
                        rows.append([page, element["structure"], line.strip()])
                        if len(rows) == count:
                            return rows
        copy += 1
    return rows


def real_path(rows):
    return f"/tmp/sorvane_bench_real_{rows}.csv"


def write_real(rows, path=None):
    """Writes `rows` (from real_rows, with a header) to `path`; returns the path."""
    path = path or real_path(len(rows))
    with open(path, "w", encoding="utf-8", newline="") as handle:
        writer = csv.writer(handle, lineterminator="\n")
        writer.writerow(["page", "structure", "text"])
        writer.writerows(rows)
    return path


def write(path, megabytes=None, rows=None):
    """Writes rows of the mixed columns to `path`, `rows` of them or else about `megabytes` MB;
    returns how many rows."""
    rng = random.Random(20240501)
    with open(path, "w", encoding="utf-8", newline="") as handle:
        writer = csv.writer(handle, lineterminator="\n")
        writer.writerow(["id", "amount", "price", "description", "date", "flag", "tag", "score"])
        index = 0
        if rows is not None:
            for index in range(rows):
                writer.writerow(row(rng, index))
            return rows
        while handle.tell() < megabytes * 1e6:
            for _ in range(1000):
                writer.writerow(row(rng, index))
                index += 1
    return index


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "real":
        print(f"wrote {write_real(real_rows(int(sys.argv[2])), sys.argv[3] if len(sys.argv) > 3 else None)}")
        return
    if len(sys.argv) > 2 and sys.argv[1] == "rows":
        path = sys.argv[3] if len(sys.argv) > 3 else f"/tmp/sorvane_bench_{sys.argv[2]}_rows.csv"
        print(f"wrote {path}: {write(path, rows=int(sys.argv[2]))} rows")
        return
    path = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_PATH
    megabytes = float(sys.argv[2]) if len(sys.argv) > 2 else 20
    print(f"wrote {path}: {write(path, megabytes=megabytes)} rows")


if __name__ == "__main__":
    main()
