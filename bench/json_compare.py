"""Times both JSON loaders through Python on N and 10N records and checks the growth is linear.

    /usr/bin/python3 bench/json_compare.py [records]

Prints one line per loader: LINEAR <loader>: 10x input took <r>x time (target: at most 12x).
For reference it also prints the times of the standard json module reading the same files: the
Python objects of the result dominate both, so their growth shows what the host itself adds.
Needs the built package on PYTHONPATH (build-<you>/python).
"""

import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from generate_json import DEFAULT_RECORDS, write_inputs  # noqa: E402
from sorvane.loader.json import JSONElementsLoader, VantiroJSONLoader  # noqa: E402


def best_of(repeats, call):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best


def plain_json(path):
    with open(path, encoding="utf-8") as handle:
        return json.load(handle)


def main():
    records = int(sys.argv[1]) if len(sys.argv) > 1 else DEFAULT_RECORDS
    small = write_inputs(records, "n")
    large = write_inputs(records * 10, "10n")
    cases = [
        ("JSONElementsLoader", lambda path: JSONElementsLoader().load(path, file_id="doc2"), 0),
        ("VantiroJSONLoader", lambda path: VantiroJSONLoader().load(path), 1),
    ]
    for name, load, which in cases:
        assert len(load(small[which])) == records
        t_small = best_of(5, lambda: load(small[which]))
        t_large = best_of(3, lambda: load(large[which]))
        j_small = best_of(5, lambda: plain_json(small[which]))
        j_large = best_of(3, lambda: plain_json(large[which]))
        print(f"TIME {name}: {records} records {t_small:.3f}s, {records * 10} records {t_large:.3f}s; "
              f"json.load of the same files {j_small:.3f}s, {j_large:.3f}s ({j_large / j_small:.1f}x)")
        print(f"LINEAR {name}: 10x input took {t_large / t_small:.1f}x time")
    for path in small + large:
        os.remove(path)


if __name__ == "__main__":
    main()
