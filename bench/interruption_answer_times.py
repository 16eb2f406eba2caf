"""How soon a long native call answers Ctrl-C: runs cases of the interruption table, each in a child
process that gets SIGINT at several points of its long call, and prints the time from the signal to
the KeyboardInterrupt. The goal is under 0.5 s on a quiet machine.

    PYTHONPATH=build/python /usr/bin/python3 bench/interruption_answer_times.py [CASE ...] [--delays 0.2,0.6,1.0]
"""

import argparse
import os
import pathlib
import signal
import subprocess
import sys
import tempfile
import time

TESTS = pathlib.Path(__file__).resolve().parent.parent / "tests" / "python"
sys.path.insert(0, str(TESTS))
from interrupted_calls import CASES  # noqa: E402

HELPER = TESTS / "interrupted_calls.py"


def answer_time(name, big, small, delay):
    """Seconds from SIGINT to the child's "interrupted", or None when the call finished first."""
    child = subprocess.Popen([sys.executable, str(HELPER), name, big, small], stdout=subprocess.PIPE, text=True,
                             env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    try:
        if child.stdout.readline() != "calling\n":
            raise RuntimeError(f"{name}: the child did not start its call")
        time.sleep(delay)
        child.send_signal(signal.SIGINT)
        sent = time.monotonic()
        answer = child.stdout.readline()
        waited = time.monotonic() - sent
        child.stdout.read()
        child.wait(timeout=300)
    finally:
        child.kill()
        child.wait()
    return waited if answer == "interrupted\n" else None


def main():
    arguments = argparse.ArgumentParser()
    arguments.add_argument("cases", nargs="*", help="case names (default: all)")
    arguments.add_argument("--delays", default="", help="seconds into the call at which SIGINT comes, comma-separated "
                           "(default: the case's own delay)")
    arguments.add_argument("--runs", type=int, default=3)
    options = arguments.parse_args()
    names = options.cases or list(CASES)
    with tempfile.TemporaryDirectory() as folder:
        for name in names:
            case = CASES[name]
            case_folder = pathlib.Path(folder) / str(names.index(name))
            case_folder.mkdir()
            big, small = case.write_big(case_folder), case.write_small(case_folder)
            delays = [float(d) for d in options.delays.split(",") if d] or [case.delay]
            for delay in delays:
                times = [answer_time(name, big, small, delay) for _ in range(options.runs)]
                shown = ", ".join("finished" if t is None else f"{t:.2f}" for t in times)
                print(f"{name} @ {delay:.2f}s: {shown}", flush=True)


if __name__ == "__main__":
    main()
