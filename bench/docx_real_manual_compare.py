"""Times PythonDOCXLoader().load(path) on a DOCX made by repeating a real manual (a 26 MB main
document part, bench/generate_real_manual_docx.py), call after call in one process as a caller
loading many documents does, against the same loads with the C library's heap trimming turned
off, and against bench/docx_compare.py's python3-docx walk of the same file.

    PYTHONPATH=build-xyz/python /usr/bin/python3 bench/docx_real_manual_compare.py [rounds]

Each side runs in a fresh interpreter of its own, rounds of them alternating: a load in steady
state is one after the first of its process (their mean, as a caller pays it), and the least of
the rounds counts. The memory each load faulted in from the system is printed beside the times:
unlike them, it does not depend on the load of the machine. The kept-heap runs differ from ours only in their environment (a trim threshold no heap
reaches), which is what the library itself must never change.
"""

import json
import os
import resource
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from docx_compare import peer  # noqa: E402
from goals import goal  # noqa: E402
from generate_real_manual_docx import generate, path_for  # noqa: E402

MEGABYTES = 26
LOADS = 9
KEPT_HEAP = {"GLIBC_TUNABLES": "glibc.malloc.trim_threshold=68719476736"}


def our_loads(path, loads):
    """The time of each load, and the memory it took fresh from the system (its page faults)."""
    from sorvane.loader.docx import PythonDOCXLoader

    loader = PythonDOCXLoader()
    times, faulted = [], []
    for _ in range(loads):
        faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
        start = time.perf_counter()
        elements = loader.load(path)
        times.append(time.perf_counter() - start)
        faulted.append((resource.getrusage(resource.RUSAGE_SELF).ru_minflt - faults) * resource.getpagesize())
        del elements
    return times, faulted


def peer_loads(path, loads):
    times = []
    for _ in range(loads):
        start = time.perf_counter()
        peer(path)
        times.append(time.perf_counter() - start)
    return times, []


def child(side, path, loads, extra_env=None):
    """The load times of `side` in a fresh interpreter, and the memory each load faulted in."""
    env = dict(os.environ, **(extra_env or {}))
    result = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", side, str(path), str(loads)],
                            env=env, check=True, stdout=subprocess.PIPE, text=True)
    return json.loads(result.stdout.splitlines()[-1])


def main():
    if sys.argv[1:2] == ["--child"]:
        side, path, loads = sys.argv[2], sys.argv[3], int(sys.argv[4])
        print(json.dumps((our_loads if side == "ours" else peer_loads)(path, loads)))
        return
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    path = path_for(MEGABYTES)
    if not path.exists():
        generate(MEGABYTES, path)
    first, steady, kept, steady_faulted, kept_faulted = [], [], [], [], []
    for _ in range(rounds):
        times, faulted = child("ours", path, LOADS)
        first.append(times[0])
        steady.append(statistics.mean(times[1:]))
        steady_faulted.append(statistics.mean(faulted[1:]))
        times, faulted = child("ours", path, LOADS, KEPT_HEAP)
        kept.append(statistics.mean(times[1:]))
        kept_faulted.append(statistics.mean(faulted[1:]))
    theirs = min(child("peer", path, 1)[0])
    ours_steady, ours_kept = min(steady), min(kept)
    print(f"RATIO docx real manual ({MEGABYTES} MB part): first load {min(first):.3f}s, steady state "
          f"{ours_steady:.3f}s (rounds {', '.join(f'{s:.3f}' for s in steady)}), kept heap {ours_kept:.3f}s "
          f"(rounds {', '.join(f'{s:.3f}' for s in kept)}), python-docx walk {theirs:.2f}s; memory faulted in "
          f"per load {statistics.median(steady_faulted) / 2**20:.1f} MiB in steady state, "
          f"{statistics.median(kept_faulted) / 2**20:.1f} MiB with the heap kept")
    goal("docx real manual, steady state / kept heap", ours_steady / ours_kept, "<=", 1.3, "x")
    goal("docx real manual, python-docx walk / steady state", theirs / ours_steady, ">=", 15, "x")


if __name__ == "__main__":
    main()
