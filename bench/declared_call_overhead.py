"""Time per call of small bound validator functions: a trivial method (positional and named
argument), a constructor, a refused call (an argument of a wrong type), and a property read,
assigned and refused a value of a wrong type, best of several runs.

Run against two builds to compare the ways a bound function's arguments are taken:

    PYTHONPATH=build/python /usr/bin/python3 bench/declared_call_overhead.py
"""

import argparse
import timeit

from sorvane.validator import FileSizeValidator


def refused(validator):
    try:
        validator._validate_input("x")
    except TypeError:
        pass


def refused_assignment(validator):
    try:
        validator.max_file_size = "x"
    except TypeError:
        pass


def assign(validator):
    validator.max_file_size = 5


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--calls", type=int, default=200_000, help="calls per run")
    parser.add_argument("--runs", type=int, default=7, help="runs; the best is reported")
    options = parser.parse_args()
    validator = FileSizeValidator()
    cases = [
        ("method, positional argument", lambda: validator._validate_input(5)),
        ("method, named argument", lambda: validator._validate_input(max_file_size=5)),
        ("constructor, one named argument", lambda: FileSizeValidator(max_file_size=5)),
        ("refused call (wrong type)", lambda: refused(validator)),
        ("property read", lambda: validator.max_file_size),
        ("property assigned", lambda: assign(validator)),
        ("refused assignment (wrong type)", lambda: refused_assignment(validator)),
    ]
    baseline = min(timeit.repeat(lambda: None, number=options.calls, repeat=options.runs)) / options.calls
    for label, call in cases:
        calls = options.calls // 10 if label.startswith(("constructor", "refused")) else options.calls
        best = min(timeit.repeat(call, number=calls, repeat=options.runs)) / calls
        print(f"{label:35s} {(best - baseline) * 1e9:9.0f} ns per call")


if __name__ == "__main__":
    main()
