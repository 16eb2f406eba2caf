"""How the time of a load or parse grows with its input: an XLSX workbook and a CSV file of
10,000 and 100,000 rows (OpenpyxlLoader, PandasLoader) and the element list of a PDF of 200 and
2,000 pages (PDFParser). Each input is handled in a fresh interpreter: a first call, then N timed
calls (default 3) whose median counts. The small and the large input take turns, round after
round (default 3), and the growth over 10x the input is the median of the rounds' ratios, so
that a machine busy with other work slows both sides of a ratio alike. It is printed beside the
goal of at most 11.5x, with the first call's growth and the minor page faults a call. An OUTPUT
line (output_digest.py) per input gives a digest of the result, for comparing two builds.

    PYTHONPATH=build-xyz/python /usr/bin/python3 bench/growth_compare.py [runs] [rounds]

Inputs are generated into /tmp once (generate_xlsx.py, generate_csv.py, generate_pdf_elements.py;
the large workbook takes openpyxl a minute or two).
"""

import json
import os
import pathlib
import statistics
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from goals import goal  # noqa: E402

GOAL = 11.5

# What each capability does with a path, run in the child.
CALLS = {
    "xlsx": ("from sorvane.loader.xlsx import OpenpyxlLoader\n"
             "loader = OpenpyxlLoader()\n"
             "call = lambda: loader.load(PATH)\n"),
    "csv": ("from sorvane.loader.csv import PandasLoader\n"
            "loader = PandasLoader()\n"
            "call = lambda: loader.load(PATH, sep=',')\n"),
    "pdf_parser": ("import json\n"
                   "from sorvane.parser.document import PDFParser\n"
                   "parser = PDFParser()\n"
                   "with open(PATH, encoding='utf-8') as handle:\n"
                   "    elements = json.load(handle)\n"
                   "call = lambda: parser.parse(elements)\n"),
}

CHILD = """
import gc, json, resource, statistics, sys, time
sys.path.insert(0, HERE)
from output_digest import output_digest
{setup}
start = time.perf_counter()
result = call()
first = time.perf_counter() - start
digest, count = output_digest(result), len(result)
del result
gc.collect()
times, faults = [], []
for _ in range(RUNS):
    before = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
    start = time.perf_counter()
    result = call()
    times.append(time.perf_counter() - start)
    faults.append(resource.getrusage(resource.RUSAGE_SELF).ru_minflt - before)
    del result
    gc.collect()
print(json.dumps({{"median": statistics.median(times), "first": first, "faults": statistics.median(faults),
                  "digest": digest, "count": count}}))
"""


def inputs():
    """Per capability, its small and its large input (made if missing)."""
    sizes = {"xlsx": (10_000, 100_000), "csv": (10_000, 100_000), "pdf_parser": (200, 2_000)}
    made = {}
    for kind, counts in sizes.items():
        made[kind] = []
        for count in counts:
            if kind == "xlsx":
                path = f"/tmp/sorvane_bench_growth_{count}_rows.xlsx"
                command = ["generate_xlsx.py", path, str(count)]
            elif kind == "csv":
                path = f"/tmp/sorvane_bench_growth_{count}_rows.csv"
                command = ["generate_csv.py", "rows", str(count), path]
            else:
                path = f"/tmp/sorvane_bench_growth_{count}_pages.json"
                command = ["generate_pdf_elements.py", str(count), path]
            if not os.path.exists(path):
                partial = path + ".partial" + pathlib.Path(path).suffix
                command[command.index(path)] = partial
                subprocess.run([sys.executable, str(HERE / command[0]), *command[1:]], check=True,
                               stdout=subprocess.DEVNULL)
                os.replace(partial, path)
            made[kind].append((count, path))
    return made


def measure(kind, path, runs):
    code = (f"HERE = {str(HERE)!r}\nPATH = {path!r}\nRUNS = {runs}\n" +
            CHILD.format(setup=CALLS[kind]))
    output = subprocess.run([sys.executable, "-c", code], check=True, capture_output=True, text=True)
    return json.loads(output.stdout.strip().splitlines()[-1])


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    unit = {"xlsx": "rows", "csv": "rows", "pdf_parser": "pages"}
    for kind, ((small, small_path), (large, large_path)) in inputs().items():
        growth, first_growth, figures = [], [], {}
        for _ in range(rounds):
            low, high = measure(kind, small_path, runs), measure(kind, large_path, runs)
            growth.append(high["median"] / low["median"])
            first_growth.append(high["first"] / low["first"])
            for count, figure in ((small, low), (large, high)):
                figures.setdefault(count, []).append(figure)
        for count, seen in figures.items():
            print(f"OUTPUT growth_{kind}_{count}_{unit[kind]}: {seen[0]['count']} items, digest {seen[0]['digest']}")
            print(f"{kind} {count:,} {unit[kind]}: {statistics.median(f['median'] for f in seen) * 1e3:.1f} ms "
                  f"(first call {statistics.median(f['first'] for f in seen) * 1e3:.1f} ms), "
                  f"{statistics.median(f['faults'] for f in seen):,.0f} minor page faults a call")
        print(f"{kind} growth over 10x {unit[kind]}, round by round: " + ", ".join(f"{g:.2f}x" for g in growth) +
              f"; first calls: " + ", ".join(f"{g:.2f}x" for g in first_growth))
        goal(f"{kind}_growth_over_10x_{unit[kind]}", statistics.median(growth), "<=", GOAL, "x")


if __name__ == "__main__":
    main()
