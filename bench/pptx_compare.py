"""Checks that PythonPPTXLoader's time grows about linearly with the presentation: 300 slides
against 600 slides of the same kind.

    PYTHONPATH=build-xyz/python /usr/bin/python3 bench/pptx_compare.py
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from generate_pptx import generate  # noqa: E402

from sorvane.loader.pptx import PythonPPTXLoader  # noqa: E402

INPUT = "/tmp/sorvane_bench.pptx"
DOUBLE = "/tmp/sorvane_bench_double.pptx"


def best_of(runs, action):
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        action()
        best = min(best, time.perf_counter() - start)
    return best


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    if not os.path.exists(INPUT):
        generate(INPUT, 300)
    if not os.path.exists(DOUBLE):
        generate(DOUBLE, 600)
    loader = PythonPPTXLoader()
    elements = loader.load(INPUT)
    single = best_of(runs, lambda: loader.load(INPUT))
    double = best_of(runs, lambda: loader.load(DOUBLE))
    print(f"{len(elements)} elements from 300 slides")
    print(f"RATIO pptx scaling: {single:.4f}s -> {double:.4f}s for twice the slides, x{double / single:.2f} (goal <= 2.3)")


if __name__ == "__main__":
    main()
