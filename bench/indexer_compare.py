"""Scaling of the vector indexer and of the configuration keys: index_file_chunks of N and 10N
chunks into the local store with an in-process embedding model (so that only our own work is
timed), the bulk requests one call sends to a search-engine stand-in on loopback (one per
batch), and dict_to_hashable of configurations of N and 10N entries. Linear work keeps the 10N
time within 11x of the N time. Prints RATIO lines.

Usage: PYTHONPATH=<build>/python /usr/bin/python3 bench/indexer_compare.py
"""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "python"))

from search_service_standin import ModelStandIn, SearchStandIn  # noqa: E402
from sorvane.indexer.vector import VectorDBIndexer  # noqa: E402
from sorvane.indexer.vector.utils import dict_to_hashable  # noqa: E402


def best_of(runs, work):
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        work()
        best = min(best, time.perf_counter() - start)
    return best


def chunks(n):
    return [{"text": f"chunk {i} " * 20, "metadata": {"source": "s", "source_type": "txt", "loaded_datetime": "d",
                                                      "chunk_id": f"c{i}", "file_id": "f", "order": i}}
            for i in range(n)]


class InProcessEmbedder:
    def __init__(self, *, model_name):
        self.model_name = model_name

    def invoke(self, texts):
        return [[float(len(t)), 1.0] for t in texts]


def main():
    small, large = chunks(500), chunks(5000)
    local = VectorDBIndexer(em_invoker_map={"local": InProcessEmbedder})
    local_opts = {"vectorizer_kwargs": {"model": "local/m"}, "db_engine": "chroma",
                  "db_config": {"collection_name": "bench"}}
    local.index_file_chunks(small, "f", **local_opts)
    t_small = best_of(7, lambda: local.index_file_chunks(small, "f", **local_opts))
    t_large = best_of(7, lambda: local.index_file_chunks(large, "f", **local_opts))
    print(f"RATIO index_file_chunks_scaling: 500 chunks {t_small:.4f}s, 5000 chunks {t_large:.4f}s, "
          f"x{t_large / t_small:.2f} for 10x chunks")

    search, models = SearchStandIn(), ModelStandIn()
    try:
        indexer = VectorDBIndexer()
        opts = {"vectorizer_kwargs": {"model": "openai/m", "base_url": models.url},
                "db_engine": "elasticsearch", "db_config": {"url": search.url, "index_name": "bench"}}
        indexer.index_file_chunks(small, "f", **opts)
        before = search.bulk_requests()
        indexer.index_file_chunks(large, "f", **opts)
        print(f"RATIO bulk_requests: {search.bulk_requests() - before} requests for 5000 chunks in batches of 100")
    finally:
        search.close()
        models.close()

    def config(n):
        return {f"key{i}": {"nested": [i, {"x": str(i)}], "flag": i % 2 == 0} for i in range(n)}

    # The same freezing written in the host language is the yardstick: the time per entry of
    # both grows once the data outgrows the processor's caches and the collector's young
    # generations, so the scaling is read next to it.
    def host_freeze(value):
        if isinstance(value, dict):
            return frozenset((key, host_freeze(item)) for key, item in sorted(value.items()))
        if isinstance(value, list):
            return tuple(host_freeze(item) for item in value)
        return value

    for n in (10000, 100000):
        entries = config(n)
        ours = best_of(5, lambda: dict_to_hashable(entries))
        host = best_of(5, lambda: host_freeze(entries))
        print(f"RATIO dict_to_hashable_{n}: sorvane {ours * 1e3:.1f}ms, host-language freeze {host * 1e3:.1f}ms, "
              f"x{host / ours:.2f}")


if __name__ == "__main__":
    main()
