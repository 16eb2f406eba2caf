"""How the time of a load or parse grows with its input: an XLSX workbook and a CSV file of
10,000 and 100,000 rows (OpenpyxlLoader, PandasLoader) and the element list of a PDF of 200 and
2,000 pages (PDFParser). Each capability runs in a fresh interpreter: a first call on each input,
then rounds (default 7) of one call on the small input and one on the large. The growth over 10x
the input is the median of the rounds' ratios of CPU time, so that other work on a busy machine
neither stretches one side of a ratio alone (as it would wall time) nor drifts between the two;
it is printed beside the goal of at most 11.5x, with the ratios of wall time, the first calls'
growth and the minor page faults a call. An OUTPUT line (output_digest.py) per input gives a
digest of the result, for comparing two builds.

    PYTHONPATH=build-xyz/python /usr/bin/python3 bench/growth_compare.py [rounds]

Inputs are generated into /tmp once (generate_xlsx.py, generate_csv.py, generate_pdf_elements.py;
the large workbook takes openpyxl a few minutes).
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

# What each capability does with a path: `make(path)` gives the call.
CALLS = {
    "xlsx": ("from sorvane.loader.xlsx import OpenpyxlLoader\n"
             "def make(path):\n"
             "    loader = OpenpyxlLoader()\n"
             "    return lambda: loader.load(path)\n"),
    "csv": ("from sorvane.loader.csv import PandasLoader\n"
            "def make(path):\n"
            "    loader = PandasLoader()\n"
            "    return lambda: loader.load(path, sep=',')\n"),
    "pdf_parser": ("import json\n"
                   "from sorvane.parser.document import PDFParser\n"
                   "def make(path):\n"
                   "    parser = PDFParser()\n"
                   "    with open(path, encoding='utf-8') as handle:\n"
                   "        elements = json.load(handle)\n"
                   "    return lambda: parser.parse(elements)\n"),
}

CHILD = """
import gc, json, resource, sys, time
sys.path.insert(0, HERE)
from output_digest import output_digest
{setup}
calls = [make(path) for path in PATHS]


def timed(call):
    faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
    wall, cpu = time.perf_counter(), time.process_time()
    result = call()
    wall, cpu = time.perf_counter() - wall, time.process_time() - cpu
    faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt - faults
    return result, {{"wall": wall, "cpu": cpu, "faults": faults}}


firsts, digests, counts = [], [], []
for call in calls:
    result, first = timed(call)
    firsts.append(first)
    digests.append(output_digest(result))
    counts.append(len(result))
    del result
    gc.collect()
rounds = []
for _ in range(ROUNDS):
    pair = []
    for call in calls:
        result, figures = timed(call)
        del result
        gc.collect()
        pair.append(figures)
    rounds.append(pair)
print(json.dumps({{"firsts": firsts, "digests": digests, "counts": counts, "rounds": rounds}}))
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


def measure(kind, paths, rounds):
    code = (f"HERE = {str(HERE)!r}\nPATHS = {paths!r}\nROUNDS = {rounds}\n" +
            CHILD.format(setup=CALLS[kind]))
    output = subprocess.run([sys.executable, "-c", code], check=True, capture_output=True, text=True)
    return json.loads(output.stdout.strip().splitlines()[-1])


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    unit = {"xlsx": "rows", "csv": "rows", "pdf_parser": "pages"}
    for kind, sizes in inputs().items():
        seen = measure(kind, [path for _, path in sizes], rounds)
        for side, (count, _) in enumerate(sizes):
            calls = [pair[side] for pair in seen["rounds"]]
            first = seen["firsts"][side]
            print(f"OUTPUT growth_{kind}_{count}_{unit[kind]}: {seen['counts'][side]} items, digest {seen['digests'][side]}")
            print(f"{kind} {count:,} {unit[kind]}: {statistics.median(c['cpu'] for c in calls) * 1e3:.1f} ms CPU, "
                  f"{statistics.median(c['wall'] for c in calls) * 1e3:.1f} ms wall (first call {first['cpu'] * 1e3:.1f} ms CPU), "
                  f"{statistics.median(c['faults'] for c in calls):,.0f} minor page faults a call "
                  f"(first call {first['faults']:,})")
        cpu = [large["cpu"] / small["cpu"] for small, large in seen["rounds"]]
        wall = [large["wall"] / small["wall"] for small, large in seen["rounds"]]
        first = seen["firsts"][1]["cpu"] / seen["firsts"][0]["cpu"]
        print(f"{kind} growth over 10x {unit[kind]}, round by round: CPU " + ", ".join(f"{g:.2f}x" for g in cpu) +
              "; wall " + ", ".join(f"{g:.2f}x" for g in wall) + f"; first calls {first:.2f}x CPU")
        goal(f"{kind}_growth_over_10x_{unit[kind]}", statistics.median(cpu), "<=", GOAL, "x")


if __name__ == "__main__":
    main()
