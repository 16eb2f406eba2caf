"""StructuredElementChunker.chunk from 4 Python threads against the same calls one after another:
the throughput of the threaded runs over the serial one. A web server or a worker with threads
chunks many documents at once; the chunker's pass runs without the GIL, so the threads should
gain on one.

The input is a real manual's element list (generate_real_manuals.py, 4 MB of text, written into
/tmp when missing), one copy for each thread, as each request brings its own document. Each
round chunks CALLS copies serially, then from 4 new threads, then from a ThreadPoolExecutor of 4
kept between rounds, then from 4 processes kept between rounds (what the machine gives with no
GIL shared). Each result is dropped once counted, as a server drops a response it has sent:
results kept by the thousand would bring the collector's full collections, which scan the whole
heap with the GIL held and cost four threads as much as one. The best round of each counts. The
process's CPU time of the runs is printed beside their wall time (threads that wait on each other
by spinning spend more of it than the serial calls), and the load average beside each figure:
other work on the cores lowers it.

A BOUND line then gives the most four threads can gain by Amdahl's law, from the share of a call
that holds the interpreter lock as a probe thread sees it (the least of many calls), and from the
share the output alone sets: making the same chunk objects from marshal's byte form, which needs
the lock too. A call reads its input's objects under the lock as well, so the second bound is
higher than any chunker of Python objects reaches.

    PYTHONPATH=build-xyz/python /usr/bin/python3 bench/chunker_threads_compare.py [rounds]
"""

import json
import marshal
import multiprocessing
import os
import pathlib
import sys
import threading
import time
from concurrent.futures import ProcessPoolExecutor, ThreadPoolExecutor

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from goals import goal  # noqa: E402
from html_lxml_compare import four_thread_bound, lock_held_seconds  # noqa: E402
from pptx_threads_compare import timed  # noqa: E402
from real_manual_chunking_compare import document  # noqa: E402

from sorvane.chunker.structured_element import StructuredElementChunker  # noqa: E402

THREADS = 4
CALLS = 16
MEGABYTES = 4

_process_input = None


def load_copies(path, count):
    """`count` separate copies of the element list: no two calls share an object of their input."""
    text = pathlib.Path(path).read_text()
    return [json.loads(text) for _ in range(count)]


def serial(chunker, copies):
    return timed(lambda: [len(chunker.chunk(copies[i % len(copies)])) for i in range(CALLS)])


def new_threads(chunker, copies):
    results = [None] * CALLS

    def work(first):
        for i in range(first, CALLS, THREADS):
            results[i] = len(chunker.chunk(copies[i % len(copies)]))

    def run():
        threads = [threading.Thread(target=work, args=(t,)) for t in range(THREADS)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()

    return timed(run)


def kept_pool(chunker, copies, pool):
    return timed(lambda: list(pool.map(lambda i: len(chunker.chunk(copies[i % len(copies)])), range(CALLS))))


def _load_process_input(path):
    global _process_input
    _process_input = (StructuredElementChunker(), load_copies(path, 1)[0])


def _chunk_in_process(_):
    chunker, elements = _process_input
    return len(chunker.chunk(elements))


def processes(pool):
    return timed(lambda: list(pool.map(_chunk_in_process, range(CALLS))))


def load_average():
    return os.getloadavg()[0]


def best(previous, measured):
    """The faster of two (wall, cpu, load average) runs."""
    return measured if previous is None or measured[0] < previous[0] else previous


def report_lock_bound(chunker, elements, rounds=15):
    """Prints the share of a call that holds the interpreter lock and the output's own share, with
    the four-thread bound each sets."""
    held, wall = min((lock_held_seconds(chunker.chunk, elements) for _ in range(rounds)), key=lambda run: run[1])
    held = min(held, wall)
    blob = marshal.dumps(chunker.chunk(elements))
    floor = float("inf")
    for _ in range(rounds):
        start = time.perf_counter()
        made = marshal.loads(blob)
        floor = min(floor, time.perf_counter() - start)
        del made
    # The call as it would be were its locked part only the output's objects.
    floor_bound = four_thread_bound(floor, wall - held + floor)
    print(f"BOUND chunk 4 threads vs 1: one call {wall * 1e3:.1f} ms, holding the interpreter lock "
          f"{held * 1e3:.1f} ms ({held / wall:.0%}), so at most {four_thread_bound(held, wall):.2f}x; making the "
          f"output's objects alone (marshal) {floor * 1e3:.1f} ms, at most {floor_bound:.2f}x "
          f"were only that locked (load average {load_average():.1f})")


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    path = document(MEGABYTES)
    copies = load_copies(path, THREADS)
    chunker = StructuredElementChunker()
    chunks = len(chunker.chunk(copies[0]))
    runs = {"serial": None, "new threads": None, "kept pool": None, "processes": None}
    with ThreadPoolExecutor(THREADS) as pool, \
            ProcessPoolExecutor(THREADS, multiprocessing.get_context("spawn"), _load_process_input,
                                (str(path),)) as workers:
        processes(workers)  # the workers load their input before the first round
        for _ in range(rounds):
            for name, run in (("serial", lambda: serial(chunker, copies)),
                              ("new threads", lambda: new_threads(chunker, copies)),
                              ("kept pool", lambda: kept_pool(chunker, copies, pool)),
                              ("processes", lambda: processes(workers))):
                wall, cpu = run()
                runs[name] = best(runs[name], (wall, cpu, load_average()))
    serial_wall = runs["serial"][0]
    print(f"{MEGABYTES} MB of text, {chunks} chunks a call; {CALLS} calls, best of {rounds} rounds, "
          f"{os.cpu_count()} cores:")
    for name, (wall, (user, system), load) in runs.items():
        cpu_note = "" if name == "processes" else f", cpu user {user:.2f}s sys {system:.2f}s"
        print(f"  {name:12} {wall:.3f}s, x{serial_wall / wall:.2f} of serial{cpu_note} "
              f"(load average {load:.1f})")
    report_lock_bound(chunker, copies[0])
    goal("chunk_4_new_threads_over_serial", serial_wall / runs["new threads"][0], ">=", 2.0, "x")
    goal("chunk_4_kept_pool_threads_over_serial", serial_wall / runs["kept pool"][0], ">=", 2.0, "x")


if __name__ == "__main__":
    main()
