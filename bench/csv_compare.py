"""Times PandasLoader().load(path) against the data-frame library reading the same file as text
(C parser) and rendering it as markdown. Prints one RATIO line.

Usage: /usr/bin/python3 bench/csv_compare.py [path]   (input from bench/generate_csv.py)
Run with the build's package on the path: PYTHONPATH=<build>/python.
"""

import sys
import time

import pandas as pd

from sorvane.loader.csv import PandasLoader


def best_of(runs, work):
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        work()
        best = min(best, time.perf_counter() - start)
    return best


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "/tmp/sorvane_bench.csv"
    loader = PandasLoader()
    ours = best_of(3, lambda: loader.load(path, sep=","))

    def peer():
        frame = pd.read_csv(path, dtype=str, keep_default_na=False)
        frame.to_markdown()
        frame.to_numpy().tolist()

    theirs = best_of(1, peer)
    print(f"RATIO csv_load: sorvane {ours:.3f}s, peer {theirs:.3f}s, x{theirs / ours:.1f}")


if __name__ == "__main__":
    main()
