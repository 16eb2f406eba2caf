"""Writes the JSON loader benchmark inputs into /tmp (run with /usr/bin/python3).

    generate_json.py [records]   writes an element list and a Vantiro crawl file of `records`
                                 records each, and of ten times as many, and prints their paths.
"""

import json
import random
import sys

DEFAULT_RECORDS = 20000


def element(index, rng):
    file_id = "doc1"
    return {
        "text": " ".join(rng.choice(["alpha", "beta", "gamma", "Zürich", "delta", "café"]) for _ in range(40)),
        "structure": rng.choice(["paragraph", "heading 1", "table", "uncategorized"]),
        "metadata": {
            "source": "report.pdf",
            "source_type": "pdf",
            "loaded_datetime": "2024-03-05 14:07:09",
            "page_number": index // 10 + 1,
            "file_id": file_id,
            "chunk_id": f"{file_id}-{index}",
            "previous_chunk": f"{file_id}-{index - 1}" if index else None,
            "next_chunk": f"{file_id}-{index + 1}",
            "parent_chunk": None,
            "children_chunk": None,
            "coordinates": [rng.random() * 600, rng.random() * 800, rng.random() * 600, rng.random() * 800],
        },
    }


def record(index, rng):
    return {
        "source_url": f"https://example.org/page/{index}",
        "title": f"Page {index} – {rng.choice(['news', 'Zürich', 'café'])}",
        "published": "2024-03-05T14:07:09Z",
        "score": rng.random(),
        "views": rng.randint(0, 10**9),
        "ratio": rng.choice([1e-05, 100.0, 0.1, 1e16]),
        "active": rng.random() < 0.5,
        "tags": [rng.choice(["x", "y", "z"]) for _ in range(4)],
        "author": {"name": "N. N.", "verified": rng.random() < 0.5, "followers": rng.randint(0, 1000)},
        "body": " ".join(rng.choice(["lorem", "ipsum", "dolor", "sit", "amet"]) for _ in range(60)),
        "missing": None,
    }


def write_inputs(records, label):
    rng = random.Random(records)
    elements_path = f"/tmp/sorvane_bench_elements_{label}.json"
    vantiro_path = f"/tmp/sorvane_bench_vantiro_{label}.json"
    with open(elements_path, "w", encoding="utf-8") as handle:
        json.dump([element(i, rng) for i in range(records)], handle, ensure_ascii=False)
    with open(vantiro_path, "w", encoding="utf-8") as handle:
        json.dump({"status": "ok", "data": [record(i, rng) for i in range(records)]}, handle, ensure_ascii=False)
    return elements_path, vantiro_path


def main():
    records = int(sys.argv[1]) if len(sys.argv) > 1 else DEFAULT_RECORDS
    for label, count in (("n", records), ("10n", records * 10)):
        print(*write_inputs(count, label))


if __name__ == "__main__":
    main()
