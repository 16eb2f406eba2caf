"""PythonPPTXLoader from 8 threads against the same loads one after another: the speed-up of the
threaded run over the serial one (the loader runs without the GIL; its log lines must not take
it back when their level is dropped). Python logging stays at its default level, so the loader's
info and debug lines are dropped.

Each round loads a 380-slide deck 16 times serially and then from 8 threads; both keep the 16
results until the round ends, and the best round of each counts. Note the machine's load when
reading the figure: other work on the cores lowers it.
The process's CPU time of those rounds is printed beside it: threads that wait on each other
(page faults, the GIL, allocator locks) spend more of it than the serial loads do, whatever the
load of the machine.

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


def cpu_seconds():
    times = os.times()
    return times.user, times.system


def timed(run):
    """Wall time of `run` and the process's (user, system) CPU seconds spent in it."""
    cpu, start = cpu_seconds(), time.perf_counter()
    run()
    wall, after = time.perf_counter() - start, cpu_seconds()
    return wall, (after[0] - cpu[0], after[1] - cpu[1])


def serial(loader):
    # The results are kept until the round ends, as the threaded round keeps its own: results
    # that live on are what Python's cyclic collector scans again, and that cost must fall on
    # both rounds alike.
    return timed(lambda: [loader.load(DECK) for _ in range(LOADS)])


def threaded(loader, pool):
    return timed(lambda: list(pool.map(lambda _: loader.load(DECK), range(LOADS))))


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    if not os.path.exists(DECK):
        generate(DECK, 380)
    loader = PythonPPTXLoader()
    elements = loader.load(DECK)
    best_serial, best_threaded = (float("inf"), None), (float("inf"), None)
    with ThreadPoolExecutor(THREADS) as pool:
        for _ in range(rounds):
            best_serial = min(best_serial, serial(loader))
            best_threaded = min(best_threaded, threaded(loader, pool))
    (serial_wall, serial_cpu), (threaded_wall, threaded_cpu) = best_serial, best_threaded
    print(f"{len(elements)} elements a load; {LOADS} loads: serial {serial_wall:.3f}s "
          f"(cpu user {serial_cpu[0]:.2f}s, sys {serial_cpu[1]:.2f}s), {THREADS} threads {threaded_wall:.3f}s "
          f"(cpu user {threaded_cpu[0]:.2f}s, sys {threaded_cpu[1]:.2f}s); "
          f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
    best_serial, best_threaded = serial_wall, threaded_wall
    goal("pptx_8_threads_over_serial", best_serial / best_threaded, ">=", 3, "x")


if __name__ == "__main__":
    main()
