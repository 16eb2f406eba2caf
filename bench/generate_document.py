#!/usr/bin/python3
"""Writes a generated structured document (element list JSON) of about the given size: titles,
headings, paragraphs of sentences and a small table now and then.

    /usr/bin/python3 bench/generate_document.py /tmp/sorvane_bench_document.json 10
"""

import json
import random
import sys

WORDS = ("retrieval chunk element document heading paragraph table index vector store sentence "
         "quarterly revenue growth region market customer product service report summary").split()
BASE = {"source": "bench.pdf", "source_type": "pdf", "loaded_datetime": "2024-05-01 10:00:00"}


def sentence(rng):
    words = [rng.choice(WORDS) for _ in range(rng.randint(6, 18))]
    return " ".join(words).capitalize() + rng.choice([".", ".", ".", "!", "?"])


def generate(megabytes, seed=7):
    rng = random.Random(seed)
    target = int(megabytes * 1_000_000)
    elements, size, page = [], 0, 1
    while size < target:
        if rng.random() < 0.02:
            structure, text = "title", "Part " + sentence(rng)
        elif rng.random() < 0.1:
            structure, text = rng.choice(["heading 1", "heading 2", "heading 3"]), sentence(rng)
        elif rng.random() < 0.01:
            rows = [["name", "value", "note"]] + [[rng.choice(WORDS), str(rng.randint(0, 999)), sentence(rng)]
                                                 for _ in range(rng.randint(3, 30))]
            elements.append({"text": "", "structure": "table",
                             "metadata": {**BASE, "raw_table": rows, "page_number": page}})
            continue
        else:
            structure, text = "paragraph", " ".join(sentence(rng) for _ in range(rng.randint(2, 12)))
        page += rng.random() < 0.05
        elements.append({"text": text, "structure": structure,
                         "metadata": {**BASE, "page_number": page, "coordinates": [72, 540, 100, 88]}})
        size += len(text.encode())
    return elements


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "/tmp/sorvane_bench_document.json"
    megabytes = float(sys.argv[2]) if len(sys.argv) > 2 else 10
    with open(path, "w") as out:
        json.dump(generate(megabytes), out)


if __name__ == "__main__":
    main()
