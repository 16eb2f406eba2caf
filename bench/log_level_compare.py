"""Times what the core's level checks cost a call from Python.

    /usr/bin/python3 bench/log_level_compare.py [calls]

Prints, in microseconds per call (best of several rounds): a call that logs one line its
logger's level drops, the same call with the line kept (handled by a handler that does nothing),
and a call that logs nothing. Needs the built package on PYTHONPATH.
"""

import logging
import os
import sys
import tempfile
import time

from sorvane.loader.txt import TXTLoader
from sorvane.parser.image.image_mime_normalization_parser import ImageMIMENormalizationParser


def per_call(calls, call, rounds=7):
    best = float("inf")
    for _ in range(rounds):
        start = time.perf_counter()
        for _ in range(calls):
            call()
        best = min(best, time.perf_counter() - start)
    return best / calls * 1e6


def main():
    calls = int(sys.argv[1]) if len(sys.argv) > 1 else 20000
    with tempfile.TemporaryDirectory() as scratch:
        # Telling whether a file is text logs one INFO line.
        path = os.path.join(scratch, "note.txt")
        with open(path, "w") as out:
            out.write("hello")
        loader = TXTLoader()
        logger = logging.getLogger("TXTLoader")
        logger.propagate = False
        logger.addHandler(logging.NullHandler())
        logger.setLevel(logging.WARNING)
        dropped = per_call(calls, lambda: loader.is_text_file(path))
        logger.setLevel(logging.INFO)
        kept = per_call(calls, lambda: loader.is_text_file(path))
        parser = ImageMIMENormalizationParser()
        silent = per_call(calls, lambda: parser.target_format)
    print(f"LOG LEVELS: a line dropped {dropped:.2f} us/call, a line kept {kept:.2f} us/call, "
          f"no line {silent:.3f} us/call")


if __name__ == "__main__":
    main()
