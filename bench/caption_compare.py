"""Checks that the table caption parser grows linearly with the element list.

    /usr/bin/python3 bench/caption_compare.py [elements]

Prints: LINEAR TableCaptionParser: 10x input took <r>x time (target: at most 12x). The list
alternates paragraphs and tables, with both passes on and two caption elements per table.
Needs the built package on PYTHONPATH.
"""

import sys
import time

from sorvane.parser.table import TableCaptionParser

META = {"source": "bench", "source_type": "pdf", "loaded_datetime": "2024-01-01 00:00:00"}


def elements(count):
    out = []
    for i in range(count):
        if i % 4 == 3:
            out.append({"text": f"| a | b |\n|---|---|\n| {i} | x |", "structure": "table", "metadata": dict(META)})
        else:
            out.append({"text": f"Paragraph {i}. " + "word " * 30, "structure": "paragraph", "metadata": dict(META)})
    return out


def best_of(repeats, call):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 20000
    small, large = elements(count), elements(count * 10)
    parser = TableCaptionParser()
    options = {"lower_element_is_caption": True, "max_caption_elements": 2}
    t_small = best_of(5, lambda: parser.parse(small, **options))
    t_large = best_of(3, lambda: parser.parse(large, **options))
    print(f"TIME TableCaptionParser: {count} elements {t_small:.3f}s, {count * 10} elements {t_large:.3f}s")
    print(f"LINEAR TableCaptionParser: 10x input took {t_large / t_small:.1f}x time")


if __name__ == "__main__":
    main()
