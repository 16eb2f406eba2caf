"""Times PandasLoader().load(path) against the data-frame library reading the same file as text
(C parser) and rendering it as markdown. Prints one RATIO line.

Usage: /usr/bin/python3 bench/csv_compare.py [path]   (input from bench/generate_csv.py)
Run with the build's package on the path: PYTHONPATH=<build>/python.

    /usr/bin/python3 bench/csv_compare.py real [runs]

times instead 9,500, 19,000, 38,000 and 76,000 rows of Debian's PDF manuals as three columns
(generate_csv.py real), ours and the peer interleaved in this one process, best of N (default 5)
in wall and CPU time, and prints how our time grows over 8x the rows and our lead at 76,000 rows,
with an OUTPUT line (output_digest.py) per size giving a digest of our result.
Beside them it times the floor our output sets: making the result's str objects (the markdown
text and every cell) and row lists anew from their UTF-8 bytes, as the loader's conversion must.
"""

import gc
import pathlib
import sys
import time

import pandas as pd

from sorvane.loader.csv import PandasLoader

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from goals import goal  # noqa: E402
from output_digest import print_output  # noqa: E402

REAL_ROWS = [9_500, 19_000, 38_000, 76_000]


def best_of(runs, work):
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        work()
        best = min(best, time.perf_counter() - start)
    return best


def peer_load(path):
    frame = pd.read_csv(path, dtype=str, keep_default_na=False)
    return frame.to_markdown(), frame.to_numpy().tolist()


def timed(work):
    """Wall and CPU seconds of one call, its result freed before the next."""
    wall, cpu = time.perf_counter(), time.process_time()
    result = work()
    wall, cpu = time.perf_counter() - wall, time.process_time() - cpu
    del result
    gc.collect()
    return wall, cpu


def floor_work(result):
    """A call that makes our result's strs and lists anew from their UTF-8 bytes."""
    text = result[0]["text"].encode("utf-8")
    rows = [[cell.encode("utf-8") for cell in row] for row in result[0]["metadata"]["raw_table"]]
    return lambda: (text.decode("utf-8"), [[cell.decode("utf-8") for cell in row] for row in rows])


def real(runs):
    import generate_csv

    rows = generate_csv.real_rows(REAL_ROWS[-1])
    paths = {count: generate_csv.write_real(rows[:count]) for count in REAL_ROWS}
    loader = PandasLoader()
    best = {}
    for count, path in paths.items():
        result = loader.load(path, sep=",")
        print_output(f"csv_{count}_rows", result)
        # A text holding a character beyond the first 65,536 is a str of four bytes a character.
        # The C library maps every block above 32 MiB afresh, so a str that large is written into
        # new pages on each load, ours and the floor's alike, however often one was made before.
        text = result[0]["text"]
        print(f"CSV {count} rows: the result's text is {len(text):,} characters, a str of "
              f"{sys.getsizeof(text) / 2**20:.1f} MiB")
        del text
        floor = floor_work(result)
        del result
        ours, peer, least = [], [], []
        for _ in range(runs):
            ours.append(timed(lambda: loader.load(path, sep=",")))
            peer.append(timed(lambda: peer_load(path)))
            least.append(timed(floor))
        best[count] = (min(w for w, _ in ours), min(c for _, c in ours), min(w for w, _ in peer),
                       min(c for _, c in peer), min(w for w, _ in least), min(c for _, c in least))
        wall, cpu, peer_wall, peer_cpu, floor_wall, floor_cpu = best[count]
        size = pathlib.Path(path).stat().st_size / 1e6
        print(f"CSV {count} rows ({size:.1f} MB): sorvane {wall * 1e3:.1f} ms ({cpu * 1e3:.1f} ms CPU), "
              f"peer {peer_wall * 1e3:.1f} ms ({peer_cpu * 1e3:.1f} ms CPU), x{peer_wall / wall:.1f} "
              f"(x{peer_cpu / cpu:.1f} CPU); output floor {floor_wall * 1e3:.1f} ms "
              f"({floor_cpu * 1e3:.1f} ms CPU), we take {wall / floor_wall:.2f}x it")
    growth = best[REAL_ROWS[-1]][0] / best[REAL_ROWS[0]][0]
    growth_cpu = best[REAL_ROWS[-1]][1] / best[REAL_ROWS[0]][1]
    floor_growth = best[REAL_ROWS[-1]][4] / best[REAL_ROWS[0]][4]
    print(f"growth over 8x rows: {growth:.2f}x wall, {growth_cpu:.2f}x CPU; the output floor's {floor_growth:.2f}x")
    goal("csv_real_growth_over_8x_rows", growth, "<=", 9, "x")
    goal("csv_real_lead_over_pandas_76k_rows", best[REAL_ROWS[-1]][2] / best[REAL_ROWS[-1]][0], ">=", 20, "x")
    print(f"BOUND csv lead over pandas at {REAL_ROWS[-1]} rows: at most {best[REAL_ROWS[-1]][2] / best[REAL_ROWS[-1]][4]:.1f}x "
          f"for a load that took only the output floor's time")


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "real":
        real(int(sys.argv[2]) if len(sys.argv) > 2 else 5)
        return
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
