"""Times VantiroJSONLoader.load on a crawl record file of many records, where every value of
every record goes through the loader's value step: run it with two builds to see what the step
costs a loader whose steps nobody replaces.

    PYTHONPATH=build/python /usr/bin/python3 bench/vantiro_json_load_time.py [records] [runs]

Prints the best and worst of `runs` loads (default 200000 records of 10 values, 5 runs).
"""

import json
import pathlib
import sys
import tempfile
import time

from sorvane.loader.json import VantiroJSONLoader


def records(count):
    for i in range(count):
        yield {"source_url": f"https://example.org/{i}", "title": f"Page {i}", "score": i / 7, "views": i,
               "active": i % 2 == 0, "tags": ["a", "b"], "meta": {"lang": "en"}, "note": None,
               "city": "Zürich", "extra": -i}


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 200_000
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    with tempfile.TemporaryDirectory() as folder:
        path = pathlib.Path(folder) / "crawl.json"
        path.write_text(json.dumps({"data": list(records(count))}), encoding="utf-8")
        loader = VantiroJSONLoader()
        times = []
        for _ in range(runs):
            start = time.perf_counter()
            loader.load(str(path))
            times.append(time.perf_counter() - start)
    print(f"TIME VantiroJSONLoader.load {count} records: best {min(times):.3f}s, worst {max(times):.3f}s")


if __name__ == "__main__":
    main()
