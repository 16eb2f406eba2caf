"""Times the readers of wide JSON objects against the host's json module on the same text.

    /usr/bin/python3 bench/wide_json_compare.py [--keep DIR] [members ...]   (default: 10000 100000 1000000)
    /usr/bin/python3 bench/wide_json_compare.py --one CASE MEMBERS DIR

An object of n members is read where the library reads JSON:
    JSONElementsLoader      one element whose metadata has n members
    GoogleDocsJSONLoader    a document whose inlineObjects map has n objects, a paragraph naming some
    HybridCache             a cold read (a new cache on the stored file) of a value of n members
    ChromaDataStore         get_size() of a local vector store holding one record with n metadata keys
and each is compared with json.load / json.loads of the same text (for the stores: the text read
from the same SQLite file). get_size() reads every record's metadata but hands no value to
Python, so that case weighs the reading alone against json.loads building its dict. Prints per case and size
    TIME <case> n=<n>: <seconds>s, json <seconds>s, ratio <ours/json>
and, per case, how the time grows from the smallest to the largest size (linear: about the
ratio of the sizes). Inputs are written into a temporary folder and removed afterwards.

`--one` prepares nothing and times nothing: it runs one read of CASE on the inputs a full run
left in DIR (kept with --keep DIR), for timing whole processes with an outside tool; CASE
"json-<case>" runs the json module's reading of the same input instead.
Needs the built package on PYTHONPATH (build-<you>/python).
"""

import json
import os
import shutil
import sqlite3
import sys
import tempfile

from sorvane.loader.google import GoogleDocsJSONLoader
from sorvane.loader.json import JSONElementsLoader

from json_compare import best_of  # noqa: E402
from sorvane.platform.core import Chunk
from sorvane.platform.datastore import ChromaDataStore, HybridCache

DEFAULT_SIZES = (10_000, 100_000, 1_000_000)
CACHE_KEY = "wide"


def members(n):
    """n members of mixed values under keys that never repeat."""
    kinds = (lambda i: i, lambda i: f"value {i}", lambda i: i / 4, lambda i: [i, True], lambda i: {"at": i})
    return {f"key{i:07d}": kinds[i % len(kinds)](i) for i in range(n)}


class Embedder:
    """An embedding model in process: the store asks it for vectors of what it writes."""

    model_name = "length"

    def invoke(self, texts):
        return [[float(len(text)), 1.0] for text in texts]


def open_store(folder):
    return ChromaDataStore(collection_name="docs", persist_directory=folder, em_invoker=Embedder())


def paths(folder, n):
    return {name: os.path.join(folder, f"{name}-{n}{suffix}") for name, suffix in
            (("elements", ".json"), ("gdocs", ".json"), ("cache", ".sqlite3"), ("store", ""))}


def prepare(folder, n):
    where = paths(folder, n)
    metadata = {"source": "s", "source_type": "json", "loaded_datetime": "d", **members(n)}
    with open(where["elements"], "w", encoding="utf-8") as handle:
        json.dump([{"text": "t", "structure": "paragraph", "metadata": metadata}], handle)

    objects = {f"kix.obj{i}": {"inlineObjectProperties": {"embeddedObject": {"title": f"T{i}", "description": "d"}}}
               for i in range(n)}
    named = [{"inlineObjectElement": {"inlineObjectId": f"kix.obj{i}"}} for i in range(0, n, max(1, n // 100))]
    document = {"title": "wide", "documentId": "w", "inlineObjects": objects,
                "body": {"content": [{"paragraph": {"elements": named + [{"textRun": {"content": "x\n"}}]}}]}}
    with open(where["gdocs"], "w", encoding="utf-8") as handle:
        json.dump(document, handle)

    HybridCache(where["cache"]).store(CACHE_KEY, members(n))

    os.makedirs(where["store"])
    store = open_store(where["store"])
    store.with_vector(em_invoker=Embedder())
    store.vector.create([Chunk(id="c0", content="t", metadata=members(n))])
    del store


def store_file(folder):
    [name] = [name for name in os.listdir(folder) if name.endswith(".sqlite3")]
    return os.path.join(folder, name)


def read(case, where):
    """One read of `case`; json-<case> reads the same text with the json module."""
    if case == "JSONElementsLoader":
        return JSONElementsLoader().load(where["elements"])
    if case == "json-JSONElementsLoader":
        with open(where["elements"], encoding="utf-8") as handle:
            return json.load(handle)
    if case == "GoogleDocsJSONLoader":
        return GoogleDocsJSONLoader().load(where["gdocs"])
    if case == "json-GoogleDocsJSONLoader":
        with open(where["gdocs"], encoding="utf-8") as handle:
            return json.load(handle)
    if case == "HybridCache":
        return HybridCache(where["cache"]).retrieve(CACHE_KEY)
    if case == "json-HybridCache":
        with sqlite3.connect(where["cache"]) as db:
            [(text,)] = db.execute("SELECT value FROM cache_entries WHERE key = ?", (CACHE_KEY,)).fetchall()
        return json.loads(text)
    if case == "ChromaDataStore":
        return open_store(where["store"]).get_size()
    if case == "json-ChromaDataStore":
        with sqlite3.connect(store_file(where["store"])) as db:
            return [json.loads(text) for (text,) in db.execute("SELECT metadata FROM records")]
    raise SystemExit(f"no case {case}")


CASES = ("JSONElementsLoader", "GoogleDocsJSONLoader", "HybridCache", "ChromaDataStore")




def main(argv):
    if argv[:1] == ["--one"]:
        case, n, folder = argv[1], int(argv[2]), argv[3]
        read(case, paths(folder, n))
        return
    keep = None
    if argv[:1] == ["--keep"]:
        keep, argv = argv[1], argv[2:]
    sizes = [int(arg) for arg in argv] or list(DEFAULT_SIZES)
    folder = keep or tempfile.mkdtemp(prefix="wide-json-")
    os.makedirs(folder, exist_ok=True)
    try:
        for n in sizes:
            prepare(folder, n)
        times = {}
        for case in CASES:
            for n in sizes:
                where = paths(folder, n)
                repeats = 3 if n <= 100_000 else 2
                ours = best_of(repeats, lambda: read(case, where))
                host = best_of(repeats, lambda: read("json-" + case, where))
                times[case, n] = ours
                print(f"TIME {case} n={n}: {ours:.3f}s, json {host:.3f}s, ratio {ours / host:.2f}", flush=True)
            if len(sizes) > 1:
                small, large = sizes[0], sizes[-1]
                print(f"GROWTH {case}: {large / small:.0f}x members took {times[case, large] / times[case, small]:.1f}x time")
    finally:
        if not keep:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv[1:])
