"""Loads from four Python threads against the same loads on one: PythonDOCXLoader on a DOCX made
from a real manual (generate_real_manual_docx.py, 4 MB main part, written into /tmp when missing),
HTMLNestedLoader and HTMLFlatLoader on nettle's HTML manual (a real page of 1 MB). The loaders
run without the GIL, so a host serving documents from threads should gain on one.

Each round makes eight loads on one thread and two on each of four, first on threads started for
the round (as a host that starts a thread per request does: a new thread's heap is handed back to
the C library when it ends, and the next thread faults its memory in again), then on the threads
of pools kept between rounds. Best of N rounds, one and four taking turns; the page faults and CPU
time of each are printed beside the wall time, and the load average beside each figure: other
work on the cores lowers it. A BOUND line gives the most four threads can gain by Amdahl's law
from the share of a load that holds the interpreter lock (as a probe thread sees it, the least of
many loads).

    PYTHONPATH=build-xyz/python /usr/bin/python3 bench/loader_threads_compare.py [rounds]
"""

import concurrent.futures
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from generate_real_manual_docx import generate, path_for  # noqa: E402
from goals import goal  # noqa: E402
from html_lxml_compare import (THREADS_PAGE, four_thread_bound, lock_held_seconds, one_and_four,  # noqa: E402
                               threaded_loads)
from real_html_pages import read_page  # noqa: E402

DOCX_MEGABYTES = 4


def load_average():
    return os.getloadavg()[0]


def report(name, call, source, rounds, goals):
    """Prints four threads over one on new threads and on kept pools, and the lock's bound; checks
    `goals`, a map of "new" or "pool" to the least speed-up asked."""
    call(source)
    (n1, c1, f1), (n4, c4, f4) = one_and_four(rounds, lambda workers: threaded_loads(workers, call, source))
    new_load = load_average()
    pools = {workers: concurrent.futures.ThreadPoolExecutor(workers) for workers in (1, 4)}
    try:
        for workers, pool in pools.items():
            threaded_loads(workers, call, source, pool=pool)
        (p1, pc1, pf1), (p4, pc4, pf4) = one_and_four(
            rounds, lambda workers: threaded_loads(workers, call, source, pool=pools[workers]))
    finally:
        for pool in pools.values():
            pool.shutdown()
    pool_load = load_average()
    print(f"TIME {name} new threads: 8 loads, 1 thread {n1:.3f}s wall {c1:.3f}s CPU {f1} faults; 4 threads "
          f"{n4:.3f}s wall {c4:.3f}s CPU {f4} faults: {n1 / n4:.2f}x (load average {new_load:.1f})")
    print(f"TIME {name} kept pool: 8 loads, 1 thread {p1:.3f}s wall {pc1:.3f}s CPU {pf1} faults; 4 threads "
          f"{p4:.3f}s wall {pc4:.3f}s CPU {pf4} faults: {p1 / p4:.2f}x (load average {pool_load:.1f})")
    held, wall = min((lock_held_seconds(call, source) for _ in range(15)), key=lambda run: run[1])
    held = min(held, wall)
    print(f"BOUND {name} 4 threads vs 1: one load {wall * 1e3:.1f} ms, holding the interpreter lock "
          f"{held * 1e3:.1f} ms ({held / wall:.0%}), so at most {four_thread_bound(held, wall):.2f}x")
    measured = {"new": n1 / n4, "pool": p1 / p4}
    for kind, least in goals.items():
        goal(f"{name}_4_{'new_threads' if kind == 'new' else 'kept_pool'}_over_1", measured[kind], ">=", least, "x")


def main():
    from sorvane.loader.docx import PythonDOCXLoader
    from sorvane.loader.html import HTMLFlatLoader, HTMLNestedLoader

    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    docx = path_for(DOCX_MEGABYTES)
    if not docx.exists():
        generate(DOCX_MEGABYTES, docx)
    page = read_page(THREADS_PAGE)
    print(f"{os.cpu_count()} cores")
    report("docx", PythonDOCXLoader().load, str(docx), rounds, {"pool": 2.5})
    report("html_nested", HTMLNestedLoader().load, page, rounds, {"new": 1.8})
    report("html_flat", HTMLFlatLoader().load, page, rounds, {"new": 1.8})


if __name__ == "__main__":
    main()
