"""PythonPPTXLoader from 8 threads against the same loads one after another: the speed-up of the
threaded run over the serial one (the loader runs without the GIL; its log lines must not take
it back when their level is dropped). Python logging stays at its default level, so the loader's
info and debug lines are dropped.

Each round loads a 380-slide deck 16 times serially and then from 8 threads; the best round
of each counts. Note the machine's load when reading the figure: other work on the cores lowers it.

    PYTHONPATH=build-xyz/python /usr/bin/python3 bench/pptx_threads_compare.py [rounds]
"""

import os
import pathlib
import sys
import time
from concurrent.futures import ThreadPoolExecutor

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from generate_pptx import generate  # noqa: E402
from goals import goal  # noqa: E402

from sorvane.loader.pptx import PythonPPTXLoader  # noqa: E402

DECK = "/tmp/sorvane_bench_380.pptx"
THREADS = 8
LOADS = 16


def serial(loader):
    start = time.perf_counter()
    for _ in range(LOADS):
        loader.load(DECK)
    return time.perf_counter() - start


def threaded(loader, pool):
    start = time.perf_counter()
    list(pool.map(lambda _: loader.load(DECK), range(LOADS)))
    return time.perf_counter() - start


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    if not os.path.exists(DECK):
        generate(DECK, 380)
    loader = PythonPPTXLoader()
    elements = loader.load(DECK)
    best_serial, best_threaded = float("inf"), float("inf")
    with ThreadPoolExecutor(THREADS) as pool:
        for _ in range(rounds):
            best_serial = min(best_serial, serial(loader))
            best_threaded = min(best_threaded, threaded(loader, pool))
    print(f"{len(elements)} elements a load; {LOADS} loads: serial {best_serial:.3f}s, "
          f"{THREADS} threads {best_threaded:.3f}s; load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
    goal("pptx_8_threads_over_serial", best_serial / best_threaded, ">=", 3, "x")


if __name__ == "__main__":
    main()
