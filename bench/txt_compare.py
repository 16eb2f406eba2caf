"""Times TXTLoader().load(path) against a plain Python loop that reads the same file, splits its
text into lines and builds the same element dictionaries, on 300,000 and 999,999 lines of the plain
text manuals Debian installs (under /usr/share/doc), repeated as often as it takes.

Both run in one process, interleaved, best of N; the peer's elements are first checked to equal
ours, and an OUTPUT line (output_digest.py) gives a digest of ours. Prints the times and one GOAL
line per size. Beside them it times the floor our output sets: making the result's objects (its
strs, shared as ours shares them, and dicts) from marshal's byte form, all in C.

    PYTHONPATH=build-xyz/python /usr/bin/python3 bench/txt_compare.py [runs]
"""

import gc
import gzip
import marshal
import os
import pathlib
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from goals import goal  # noqa: E402
from output_digest import print_output  # noqa: E402

from sorvane.loader.txt import TXTLoader  # noqa: E402

# Plain text manuals of packages that scripts/debian-packages.txt brings in (fontconfig's through
# the browser and the office suite, zlib's). A missing one is left out.
MANUALS = [
    "/usr/share/doc/fontconfig/fontconfig-user.txt.gz",
    "/usr/share/doc/zlib1g-dev/algorithm.txt.gz",
    "/usr/share/doc/zlib1g-dev/txtvsbin.txt.gz",
    "/usr/share/doc/zlib1g-dev/FAQ.gz",
]
SIZES = [300_000, 999_999]


def manual_lines():
    lines = []
    for path in MANUALS:
        if os.path.exists(path):
            with gzip.open(path, "rt", encoding="utf-8", errors="replace") as handle:
                lines.extend(handle.read().splitlines())
    if not lines:
        raise SystemExit("no plain text manual found under /usr/share/doc")
    return lines


def write_input(count, lines):
    path = pathlib.Path(f"/tmp/sorvane_bench_real_{count}_lines.txt")
    if not path.exists():
        with open(path, "w", encoding="utf-8") as out:
            for i in range(count):
                out.write(lines[i % len(lines)] + "\n")
    return path


def peer_load(path, stamp):
    """The plain loop: the text read as text mode reads it, one dictionary per line."""
    with open(path, encoding="utf-8") as handle:
        content = handle.read()
    source = os.path.basename(path)
    lines = content.split("\n")
    last = lines.pop()
    out = []
    for line in lines:
        out.append({"text": line + "\n", "structure": "uncategorized",
                    "metadata": {"source": source, "source_type": "txt", "loaded_datetime": stamp}})
    if last:
        out.append({"text": last, "structure": "uncategorized",
                    "metadata": {"source": source, "source_type": "txt", "loaded_datetime": stamp}})
    return out


def timed(work):
    start = time.perf_counter()
    result = work()
    seconds = time.perf_counter() - start
    del result
    gc.collect()
    return seconds


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    lines = manual_lines()
    loader = TXTLoader()
    for count in SIZES:
        path = write_input(count, lines)
        ours_result = loader.load(str(path))
        stamp = ours_result[0]["metadata"]["loaded_datetime"]
        assert peer_load(path, stamp) == ours_result, "the peer's elements differ from ours"
        print_output(f"txt_{count}_lines", ours_result)
        blob = marshal.dumps(ours_result)
        del ours_result
        ours, peer, floor = [], [], []
        for _ in range(runs):
            ours.append(timed(lambda: loader.load(str(path))))
            peer.append(timed(lambda: peer_load(path, stamp)))
            floor.append(timed(lambda: marshal.loads(blob)))
        print(f"TXT {count} lines ({path.stat().st_size / 1e6:.1f} MB): sorvane {min(ours):.3f}s, "
              f"python loop {min(peer):.3f}s, x{min(peer) / min(ours):.2f}; output floor {min(floor):.3f}s, "
              f"we take {min(ours) / min(floor):.2f}x it")
        goal(f"txt_{count}_lines_speed_over_python_loop", min(peer) / min(ours), ">=", 1.0, "x")


if __name__ == "__main__":
    main()
