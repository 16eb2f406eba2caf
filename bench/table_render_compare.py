"""Times the table renderings of TableChunker against python3-pandas on a 50,000 x 10 table of
text cells: markdown, CSV and HTML of the same rows (header row as labels in pandas; the table
chunker's whole-table rendering numbers the columns, as its single-chunk path does).

The table chunker's time covers everything a caller waits for: taking the rows over from Python,
rendering, the table identifier (a second markdown rendering and its SHA-256) and the chunk with
its metadata back in Python. pandas' time covers building the data frame and rendering it. When
the native benchmark program sits next to the Python package (a build with SORVANE_BENCH=ON), the
data-frame layer's own rendering times (chunker_bench, Frame*) are compared as well.

    PYTHONPATH=build-xyz/python /usr/bin/python3 bench/table_render_compare.py
"""

import json
import pathlib
import random
import subprocess
import sys
import time

import pandas

from sorvane.chunker.table import CSV, HTML, MARKDOWN, TableChunker

WORDS = "retrieval chunk element document heading paragraph table index vector store".split()


def best_of(runs, action):
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        action()
        best = min(best, time.perf_counter() - start)
    return best


def main():
    rows_count = int(sys.argv[1]) if len(sys.argv) > 1 else 50_000
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    rng = random.Random(5)
    rows = [[f"{rng.choice(WORDS)} {rng.choice(WORDS)}" for _ in range(10)] for _ in range(rows_count)]
    element = {"text": "", "structure": "table",
               "metadata": {"source": "t.xlsx", "source_type": "xlsx", "loaded_datetime": "2024-05-01 10:00:00",
                            "raw_table": rows}}
    peers = {
        MARKDOWN: lambda: pandas.DataFrame(rows).to_markdown(),
        CSV: lambda: pandas.DataFrame(rows).to_csv(),
        HTML: lambda: pandas.DataFrame(rows).to_html(),
    }
    pandas_times = {}
    for fmt, peer in peers.items():
        chunker = TableChunker(chunk_size=10**9, table_format=fmt)
        [chunk] = chunker.chunk([element])
        expected = peer().strip()
        assert chunk["text"] == expected, f"{fmt} rendering differs from pandas"
        ours = best_of(runs, lambda: chunker.chunk([element]))
        theirs = best_of(1 if fmt == MARKDOWN else runs, peer)
        print(f"{fmt}: sorvane {ours:.3f}s, pandas {theirs:.3f}s ({rows_count} x 10)")
        print(f"RATIO table_{fmt}_{rows_count}x10 {ours / theirs:.3f}")
        pandas_times[fmt] = theirs
    native = native_render_times()
    for fmt, seconds in native.items():
        print(f"{fmt}: data-frame layer {seconds:.3f}s, pandas {pandas_times[fmt]:.3f}s")
        print(f"RATIO frame_{fmt}_50000x10 {seconds / pandas_times[fmt]:.3f}")


def native_render_times():
    import sorvane
    program = pathlib.Path(sorvane.__file__).resolve().parents[2] / "chunker_bench"
    if not program.exists():
        return {}
    output = subprocess.run([str(program), "--benchmark_filter=Frame", "--benchmark_format=json"],
                            check=True, capture_output=True, text=True).stdout
    times = {}
    for entry in json.loads(output)["benchmarks"]:
        name = entry["name"].removeprefix("Frame").lower()
        scale = {"ms": 1e-3, "us": 1e-6, "ns": 1e-9, "s": 1.0}[entry["time_unit"]]
        times[name] = entry["real_time"] * scale
    return times


if __name__ == "__main__":
    main()
