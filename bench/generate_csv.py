"""Writes a delimited-text benchmark input of about 20 MB to /tmp (never committed).

Usage: /usr/bin/python3 bench/generate_csv.py [path] [megabytes]
Columns mix what real exports hold: identifiers with leading zeros, integers, reals, free
text (some with commas, quotes or line breaks, so they are quoted), dates and empty cells.
"""

import csv
import random
import sys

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


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_PATH
    target = float(sys.argv[2]) * 1e6 if len(sys.argv) > 2 else 20e6
    rng = random.Random(20240501)
    with open(path, "w", encoding="utf-8", newline="") as handle:
        writer = csv.writer(handle, lineterminator="\n")
        writer.writerow(["id", "amount", "price", "description", "date", "flag", "tag", "score"])
        index = 0
        while handle.tell() < target:
            for _ in range(1000):
                writer.writerow(row(rng, index))
                index += 1
    print(f"wrote {path}: {index} rows")


if __name__ == "__main__":
    main()
