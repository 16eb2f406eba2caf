"""The vector-database indexer against loopback stand-ins of a search engine and an embedding service."""

import contextlib
import copy
import decimal
import io
import logging
import signal

import pytest

from search_service_standin import ModelStandIn, SearchStandIn
from sorvane.indexer import BaseIndexer
from sorvane.indexer.vector import VectorDBIndexer
from sorvane.indexer.vector.vector_db_indexer import DEFAULT_RETRYABLE_EXCEPTIONS
from sorvane.platform.elasticsearch import ConnectionError as ESConnectionError
from sorvane.platform.elasticsearch import NotFoundError as ESNotFoundError


@pytest.fixture
def search():
    stand_in = SearchStandIn()
    yield stand_in
    stand_in.close()


@pytest.fixture(scope="module")
def models():
    stand_in = ModelStandIn()
    yield stand_in
    stand_in.close()


def options(search, models, engine="elasticsearch", **config):
    return {
        "vectorizer_kwargs": {"model": "openai/text-embedding-3-small", "base_url": models.url, "api_key": "sk-x"},
        "db_engine": engine,
        "db_config": {"url": search.url, "index_name": "idx", **config},
    }


def chunk(i, file_id="f", **extra):
    metadata = {"source": "s.txt", "source_type": "txt", "loaded_datetime": "2026-01-01", "chunk_id": f"c{i}",
                "file_id": file_id, "order": i, **extra}
    return {"text": f"text {i}", "structure": "title", "metadata": metadata}


def test_replaces_a_files_chunks_in_batches(search, models, caplog):
    indexer = VectorDBIndexer()
    opts = options(search, models)
    assert indexer.index_file_chunks([chunk(i) for i in range(7)], "f", **opts)["success"]
    caplog.set_level(logging.DEBUG)
    result = indexer.index_file_chunks([chunk(i) for i in range(250)], "f", **opts)
    assert result == {"success": True, "error_message": "", "total": 250}
    assert [len(batch) for batch in models.embedding_calls[-3:]] == [100, 100, 50]
    assert "Split data into 3 batches." in caplog.messages
    assert len(search.indices["idx"]) == 250
    # A second configuration with the same entries in another order shares the store.
    reordered = {"db_config": dict(reversed(list(opts["db_config"].items()))), "db_engine": "elasticsearch",
                 "vectorizer_kwargs": dict(reversed(list(opts["vectorizer_kwargs"].items())))}
    indexer.delete_file_chunks("other", **reordered)
    assert not [m for m in caplog.messages if m.startswith("Creating datastore instance")]


@pytest.mark.parametrize("operation", [
    lambda indexer, opts: indexer.index_file_chunks([chunk(i) for i in range(5)], "f", batch_size=2, **opts),
    lambda indexer, opts: indexer.index_chunks([chunk(i, file_id=f"f{i % 2}") for i in range(5)], batch_size=2, **opts),
])
def test_the_progress_line_goes_to_the_hosts_current_stderr(operation, search, models, capfd):
    captured = io.StringIO()
    with contextlib.redirect_stderr(captured):
        assert operation(VectorDBIndexer(), options(search, models))["success"]
    lines = captured.getvalue()
    assert lines.startswith("\rIndexing batches: 0%|0/")
    assert "Indexing batches: 100%|" in lines and lines.endswith("\n")
    assert "Indexing batches" not in capfd.readouterr().err


def test_a_stderr_that_cannot_take_the_progress_line_costs_only_the_line(search, models):
    closed = io.StringIO()
    closed.close()
    with contextlib.redirect_stderr(closed):
        result = VectorDBIndexer().index_file_chunks([chunk(i) for i in range(3)], "f", **options(search, models))
    assert result == {"success": True, "error_message": "", "total": 3}
    assert len(search.indices["idx"]) == 3


def test_old_chunks_are_gone_and_a_bad_list_keeps_them(search, models):
    indexer = VectorDBIndexer()
    opts = options(search, models)
    indexer.index_file_chunks([chunk(i) for i in range(5)] + [chunk(9, file_id="g")], "f", **opts)
    indexer.index_file_chunks([chunk(i) for i in range(2)], "f", **opts)
    assert sorted(d["metadata"]["chunk_id"] for d in search.indices["idx"].values()) == ["c0", "c1", "c9"]
    broken = [chunk(3), {"text": "no metadata"}]
    result = indexer.index_file_chunks(broken, "f", **opts)
    assert result["success"] is False and result["total"] == 0 and "metadata" in result["error_message"]
    assert len(search.indices["idx"]) == 3


class StoreKind:
    """One kind of store the indexer writes to, a way to make its write of batch k fail once,
    and what it holds: {record id: (text, metadata)}."""

    def __init__(self, kind, search, models, tmp_path):
        self.kind, self.search, self.models, self.server = kind, search, models, None
        embedder = {"model": "openai/m", "base_url": models.url}
        if kind in ("elasticsearch", "opensearch"):
            self.options = options(search, models, engine=kind)
        elif kind == "chroma server":
            from search_service_standin import ChromaStandIn

            self.server = ChromaStandIn()
            self.options = {"vectorizer_kwargs": embedder, "db_engine": "chroma",
                            "db_config": {"collection_name": "docs", "host": "127.0.0.1", "port": self.server.port}}
        else:
            self.database = tmp_path / "chroma.sqlite3"
            self.options = {"vectorizer_kwargs": embedder, "db_engine": "chroma",
                            "db_config": {"collection_name": "docs", "persist_directory": str(tmp_path)}}

    def fail_batch(self, number):
        if self.kind in ("elasticsearch", "opensearch"):
            self.search.bulk_status, self.search.bulk_status_after, self.search.bulk_status_times = 500, number - 1, 1
        else:
            self.models.embeddings_before_failing, self.models.embedding_failures = number - 1, 1

    def hold_old_chunks(self, indexer):
        """Indexes ten chunks of file "f" and one of file "g"; answers what the store then holds."""
        assert indexer.index_file_chunks([chunk(i) for i in range(10)] + [chunk(50, file_id="g")], "f",
                                         **self.options)["success"]
        return self.stored()

    def stored(self):
        if self.kind in ("elasticsearch", "opensearch"):
            return copy.deepcopy({i: (d["text"], d["metadata"]) for i, d in self.search.indices["idx"].items()})
        if self.server:
            return copy.deepcopy(self.server.collections["docs"]["records"])
        import json
        import sqlite3

        with sqlite3.connect(self.database) as db:
            return {i: (d, json.loads(m)) for i, d, m in db.execute("SELECT id, document, metadata FROM records")}

    def close(self):
        self.models.embeddings_before_failing = self.models.embedding_failures = self.models.on_embeddings = None
        if self.server:
            self.server.close()


def assert_holds_exactly(stored, texts):
    """The store holds `texts` ({chunk id: text}) as file "f"'s chunks beside chunk 50 of file "g", each record
    with the metadata its chunk was given."""
    assert {i: text for i, (text, _) in stored.items()} == {**texts, "c50": "text 50"}
    assert all(metadata == chunk(int(i[1:]), file_id=metadata["file_id"])["metadata"]
               for i, (_, metadata) in stored.items())


@pytest.mark.parametrize("kind", ["elasticsearch", "opensearch", "chroma server", "local chroma"])
@pytest.mark.parametrize("reused_ids", [False, True], ids=["new ids", "reused ids"])
def test_a_reindex_is_all_or_nothing(kind, reused_ids, search, models, tmp_path):
    store = StoreKind(kind, search, models, tmp_path)
    try:
        indexer = VectorDBIndexer(cache_size=1)
        old = store.hold_old_chunks(indexer)
        first = 0 if reused_ids else 10
        new = [{**chunk(i), "text": f"new {i}"} for i in range(first, first + 10)]
        # Five batches of two; each in turn fails once, and nothing of the run may stay.
        for failing in range(1, 6):
            store.fail_batch(failing)
            result = indexer.index_file_chunks(new, "f", batch_size=2, max_retries=1, **store.options)
            assert result["success"] is False and result["total"] == 0, failing
            assert store.stored() == old, failing
        result = indexer.index_file_chunks(new, "f", batch_size=2, max_retries=1, **store.options)
        assert result == {"success": True, "error_message": "", "total": 10}
        assert_holds_exactly(store.stored(), {f"c{i}": f"new {i}" for i in range(first, first + 10)})
    finally:
        store.close()


KILLED_RUN = """
import json, signal, sys
signal.signal(signal.SIGINT, signal.default_int_handler)  # whatever the parent left SIGINT as
from sorvane.indexer.vector import VectorDBIndexer
options, elements = json.loads(sys.argv[1])
VectorDBIndexer(cache_size=1).index_file_chunks(elements, "f", batch_size=2, max_retries=1, **options)
"""


def kill_a_reindex(store, elements, batch, signal_number=signal.SIGKILL):
    """Runs a re-index of file "f" in a child process and sends it `signal_number` while the
    embedding of its batch number `batch` (batches of two) is asked for. A child sent anything
    but SIGKILL is let finish what it does on receiving it."""
    import json
    import subprocess
    import sys
    import threading
    import time

    held, release = threading.Event(), threading.Event()
    first_text = elements[2 * (batch - 1)]["text"]

    def hold(texts):
        if first_text in texts:
            held.set()
            release.wait(60)
            return "drop"

    store.models.on_embeddings = hold
    child = subprocess.Popen([sys.executable, "-c", KILLED_RUN, json.dumps([store.options, elements])])
    try:
        deadline = time.monotonic() + 60
        while not held.wait(0.1):
            assert child.poll() is None, "the re-index ended before it reached the batch"
            assert time.monotonic() < deadline, "the re-index did not reach the batch within a minute"
        child.send_signal(signal_number)
        if signal_number != signal.SIGKILL:
            # Still held: a child that does not answer the signal does not end.
            child.wait(10)
    finally:
        child.kill()
        child.wait()
        release.set()
        store.models.on_embeddings = None
    return child.returncode


@pytest.mark.parametrize("kind", ["elasticsearch", "opensearch", "chroma server", "local chroma"])
@pytest.mark.parametrize("reused_ids", [False, True], ids=["new ids", "reused ids"])
@pytest.mark.parametrize("killed_at_batch, next_run_fails", [(2, False), (4, True)])
def test_a_killed_reindex_is_put_right_by_the_next_one(kind, reused_ids, killed_at_batch, next_run_fails, search,
                                                        models, tmp_path, caplog):
    store = StoreKind(kind, search, models, tmp_path)
    try:
        indexer = VectorDBIndexer(cache_size=1)
        old = store.hold_old_chunks(indexer)
        first = 0 if reused_ids else 10
        kill_a_reindex(store, [{**chunk(i), "text": f"new {i}"} for i in range(first, first + 10)], killed_at_batch)
        assert store.stored() != old
        # The next run writes fewer chunks than the killed one: what that one wrote beyond them must go.
        again = [{**chunk(i), "text": f"again {i}"} for i in range(first, first + 6)]
        if next_run_fails:
            models.on_embeddings = lambda texts: False if f"again {first + 2}" in texts else None
        caplog.set_level(logging.WARNING)
        result = indexer.index_file_chunks(again, "f", batch_size=2, max_retries=1, **store.options)
        assert any(m.startswith("Recovered an interrupted re-index of file_id 'f': ") for m in caplog.messages)
        if next_run_fails:
            assert result["success"] is False
            assert store.stored() == old
        else:
            assert result == {"success": True, "error_message": "", "total": 6}
            assert_holds_exactly(store.stored(), {f"c{i}": f"again {i}" for i in range(first, first + 6)})
    finally:
        store.close()


@pytest.mark.parametrize("kind", ["elasticsearch", "opensearch", "chroma server", "local chroma"])
@pytest.mark.parametrize("reused_ids", [False, True], ids=["new ids", "reused ids"])
def test_ctrl_c_during_a_reindex_leaves_the_old_chunks(kind, reused_ids, search, models, tmp_path):
    store = StoreKind(kind, search, models, tmp_path)
    try:
        old = store.hold_old_chunks(VectorDBIndexer(cache_size=1))
        first = 0 if reused_ids else 10
        new = [{**chunk(i), "text": f"new {i}"} for i in range(first, first + 10)]
        # The child ends with KeyboardInterrupt (as the host ends on one: by SIGINT), having put the store back
        # as it was.
        assert kill_a_reindex(store, new, 3, signal.SIGINT) == -signal.SIGINT
        assert store.stored() == old
    finally:
        store.close()


@pytest.mark.parametrize("held_seconds, succeeds", [(1, True), (8, False)])
def test_a_writer_waits_for_another_process_lock_then_fails_naming_the_store(tmp_path, models, held_seconds,
                                                                             succeeds):
    import subprocess
    import sys

    opts = {"vectorizer_kwargs": {"model": "openai/m", "base_url": models.url}, "db_engine": "chroma",
            "db_config": {"collection_name": "docs", "persist_directory": str(tmp_path)}}
    indexer = VectorDBIndexer(cache_size=1)
    assert indexer.index_file_chunks([chunk(i) for i in range(3)], "f", **opts)["success"]
    database = tmp_path / "chroma.sqlite3"
    holder = subprocess.Popen(
        [sys.executable, "-c", "import sqlite3, sys, time\n"
         "db = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
         "db.execute('BEGIN EXCLUSIVE'); print('held', flush=True); time.sleep(float(sys.argv[2])); db.execute('COMMIT')",
         str(database), str(held_seconds)], stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline() == "held\n"
        result = indexer.index_file_chunks([chunk(i) for i in range(2)], "f", **opts)
    finally:
        holder.wait()
    if succeeds:
        assert result == {"success": True, "error_message": "", "total": 2}
    else:
        assert result["success"] is False
        assert "database is locked" in result["error_message"] and str(database) in result["error_message"]
        assert indexer.get_file_chunks("f", **opts)["pagination"]["total_chunks"] == 3


def test_pages_in_file_order(search, models):
    indexer = VectorDBIndexer()
    opts = options(search, models)
    indexer.index_file_chunks([chunk(i) for i in reversed(range(45))], "f", **opts)
    page = indexer.get_file_chunks("f", page=2, size=20, **opts)
    assert [c["metadata"]["order"] for c in page["chunks"]] == [40, 41, 42, 43, 44]
    assert page["chunks"][0]["structure"] == "uncategorized"
    assert page["pagination"] == {"page": 2, "size": 20, "total_chunks": 45, "total_pages": 3,
                                  "has_next": False, "has_previous": True}
    first = indexer.get_file_chunks("f", **opts)["pagination"]
    assert (first["page"], first["size"], first["has_next"], first["has_previous"]) == (0, 20, True, False)
    with pytest.raises(ValueError, match="size must be greater than 0"):
        indexer.get_file_chunks("f", page=-1, size=0, **opts)
    with pytest.raises(ValueError, match="page must be greater than or equal to 0"):
        indexer.get_file_chunks("f", page=-1, **opts)
    with pytest.raises(ValueError, match="page is too large"):
        indexer.get_file_chunks("f", page=2**62, size=20, **opts)


def test_missing_index_is_nothing_to_delete_but_reads_raise(search, models, caplog):
    indexer = VectorDBIndexer()
    opts = options(search, models)
    caplog.set_level(logging.INFO)
    assert indexer.delete_file_chunks("f", **opts) == {"success": True, "error_message": ""}
    assert "Index not found for file_id 'f', treating as successful deletion (nothing to delete)" in caplog.messages
    assert indexer.delete_chunk("c", "f", **opts) == {"success": True, "error_message": ""}
    with pytest.raises(ESNotFoundError):
        indexer.get_file_chunks("f", **opts)
    with pytest.raises(ESNotFoundError):
        indexer.get_chunk("c", "f", **opts)


def test_version_conflicts_warn_and_succeed(search, models, caplog):
    indexer = VectorDBIndexer()
    opts = options(search, models)
    indexer.index_chunk(chunk(1), **opts)
    search.version_conflicts = 2
    caplog.set_level(logging.INFO)
    assert indexer.delete_chunk("c1", "f", **opts)["success"]
    assert any("version_conflicts=2" in m and "chunk 'c1'" in m for m in caplog.messages)


def test_retries_dropped_connections_then_succeeds(search, models, caplog):
    indexer = VectorDBIndexer()
    opts = options(search, models)
    indexer.delete_file_chunks("x", **opts)  # build the store first
    search.indices["idx"] = {}
    search.drop_bulk = 2
    caplog.set_level(logging.WARNING)
    result = indexer.index_file_chunks([chunk(i) for i in range(3)], "f", **opts)
    assert result == {"success": True, "error_message": "", "total": 3}
    warnings = [r.getMessage() for r in caplog.records if r.levelno == logging.WARNING]
    assert [w.split(" failed")[0] for w in warnings] == ["Attempt 1 for batch #1 (size: 3)", "Attempt 2 for batch #1 (size: 3)"]


def test_retries_stop_after_max_retries_and_not_found_is_not_retried(search, models, caplog):
    indexer = VectorDBIndexer()
    opts = options(search, models)
    indexer.delete_file_chunks("x", **opts)
    search.indices["idx"] = {}
    search.drop_bulk = 5
    before = search.bulk_requests()
    result = indexer.index_file_chunks([chunk(i) for i in range(3)], "f", max_retries=2, **opts)
    assert result["success"] is False and result["total"] == 0
    assert search.bulk_requests() - before == 2
    search.drop_bulk = 0
    search.bulk_status = 404
    caplog.clear()
    caplog.set_level(logging.ERROR)
    before = search.bulk_requests()
    result = indexer.index_file_chunks([chunk(1)], "f", **opts)
    assert result["success"] is False
    assert search.bulk_requests() - before == 1
    errors = [r for r in caplog.records if r.levelno == logging.ERROR]
    assert len(errors) == 1 and errors[0].getMessage().startswith("Exception during batch processing: NotFoundError")
    assert ESConnectionError in DEFAULT_RETRYABLE_EXCEPTIONS and ESNotFoundError not in DEFAULT_RETRYABLE_EXCEPTIONS


def test_chunk_operations(search, models):
    indexer = VectorDBIndexer()
    opts = options(search, models)
    assert indexer.index_chunks([chunk(1), chunk(2, file_id="g")], **opts) == {"success": True, "error_message": "", "total": 2}
    assert indexer.index_chunk(chunk(3), **opts) == {"success": True, "error_message": "", "chunk_id": "c3"}
    patch = {"chunk_id": "z", "k": 1}
    assert indexer.update_chunk_metadata("c1", "f", patch, **opts) == {"success": True, "error_message": ""}
    assert patch == {"chunk_id": "z", "k": 1}
    stored = indexer.get_chunk("c1", "f", **opts)
    assert stored["metadata"]["chunk_id"] == "c1" and stored["metadata"]["k"] == 1
    assert indexer.get_chunk("c1", "g", **opts) is None
    missing = {**chunk(1), "metadata": {**chunk(1)["metadata"], "chunk_id": "c"}}
    assert indexer.update_chunk(missing, **opts) == {
        "success": False, "error_message": "Chunk not found for chunk_id 'c' and file_id 'f'", "chunk_id": None}
    replaced = chunk(1)
    replaced["text"] = "new text"
    assert indexer.update_chunk(replaced, **opts)["chunk_id"] == "c1"
    stored = indexer.get_chunk("c1", "f", **opts)
    assert stored["text"] == "new text" and "k" not in stored["metadata"]
    bad = [chunk(5), chunk(6), {**chunk(7), "metadata": {**chunk(7)["metadata"], "file_id": ""}}]
    assert indexer.index_chunks(bad, **opts) == {
        "success": False, "error_message": "Missing required metadata field: 'file_id'", "total": 0}
    assert indexer.get_chunk("c5", "f", **opts) is None
    assert indexer.delete_chunk("c1", "f", **opts)["success"]
    assert indexer.get_chunk("c1", "f", **opts) is None


class DictStore:
    """A store written in Python, with coroutine operations, keeping records in a dict."""

    def __init__(self, *, em_invoker, name):
        self.em_invoker, self.name = em_invoker, name
        self.records = {}

    def with_vector(self, *, em_invoker=None):
        self.vector = self

    def with_fulltext(self):
        self.fulltext = self

    async def create(self, chunks):
        for c in chunks if isinstance(chunks, list) else [chunks]:
            self.records[c.id] = c

    async def delete(self, filters=None):
        self.records.clear()

    def retrieve(self, filters=None, options=None):
        return list(self.records.values())


class PlainInvoker:
    def __init__(self, *, model_name):
        self.model_name = model_name


def test_a_failed_update_puts_the_old_chunk_back():
    indexer = VectorDBIndexer(data_store_map={"py": DictStore}, em_invoker_map={"local": PlainInvoker})
    opts = {"vectorizer_kwargs": {"model": "local/m"}, "db_engine": "py", "db_config": {"name": "n"}}
    indexer.index_chunk(chunk(1), **opts)
    store = indexer._get_or_create_datastore_instance(opts["vectorizer_kwargs"], "py", opts["db_config"])
    assert store.em_invoker.model_name == "m"
    writes = []
    original_create = store.create

    async def failing_once(chunks):
        writes.append(chunks)
        if len(writes) == 1:
            raise RuntimeError("disk full")
        await original_create(chunks)

    store.create = failing_once
    result = indexer.update_chunk({**chunk(1), "text": "new"}, **opts)
    assert result == {"success": False, "error_message": "disk full", "chunk_id": None}
    assert store.records["c1"].content == "text 1"


def test_option_errors_are_raised():
    indexer = VectorDBIndexer()
    good = {"vectorizer_kwargs": {"model": "openai/m"}, "db_engine": "chroma", "db_config": {"collection_name": "c"}}
    for missing in good:
        with pytest.raises(KeyError, match=missing):
            indexer.delete_file_chunks("f", **{k: v for k, v in good.items() if k != missing})
    cases = [
        ({"vectorizer_kwargs": {}}, "vectorizer_kwargs is required"),
        ({"db_engine": ""}, "db_engine is required"),
        ({"db_config": None}, "db_config is required"),
        ({"vectorizer_kwargs": {"model": ""}}, "vectorizer_kwargs must contain 'model' key"),
        ({"vectorizer_kwargs": {"model": "nope/m"}, "db_engine": "nope"}, "Unsupported embedding provider: nope"),
        ({"db_engine": "Chroma"}, "Unsupported vector db engine: Chroma"),
        ({"batch_size": 0}, "batch_size must be greater than 0"),
        ({"max_retries": -1}, "max_retries must be greater than 0"),
    ]
    for change, message in cases:
        with pytest.raises(ValueError, match=message):
            indexer.index_chunks([chunk(1)], **{**good, **change})
    with pytest.raises(TypeError):
        indexer.index_chunks([chunk(1)], **good, batch_size=None)
    assert isinstance(indexer, BaseIndexer)


def test_chroma_store_end_to_end(tmp_path, models):
    indexer = VectorDBIndexer(cache_size=1)
    opts = {"vectorizer_kwargs": {"model": "openai/m", "base_url": models.url},
            "db_engine": "chroma", "db_config": {"collection_name": "docs", "persist_directory": str(tmp_path)}}
    assert indexer.delete_file_chunks("f", **opts)["success"]  # no collection yet
    with pytest.raises(ValueError, match="Collection docs does not exist."):
        indexer.get_file_chunks("f", **opts)
    assert indexer.index_file_chunks([chunk(i) for i in range(3)], "f", **opts)["total"] == 3
    assert indexer.get_file_chunks("f", size=2, **opts)["pagination"]["total_pages"] == 2


def test_chroma_server_over_http(models):
    from search_service_standin import ChromaStandIn

    server = ChromaStandIn()
    try:
        indexer = VectorDBIndexer()
        opts = {"vectorizer_kwargs": {"model": "openai/m", "base_url": models.url}, "db_engine": "chroma",
                "db_config": {"collection_name": "docs", "host": "127.0.0.1", "port": server.port}}
        assert indexer.delete_file_chunks("f", **opts) == {"success": True, "error_message": ""}
        with pytest.raises(ValueError, match="^Collection docs does not exist.$"):
            indexer.get_chunk("c1", "f", **opts)
        assert indexer.index_file_chunks([chunk(i) for i in reversed(range(5))] + [chunk(7, file_id="g")], "f", **opts)["total"] == 6
        page = indexer.get_file_chunks("f", page=1, size=2, **opts)
        assert [c["metadata"]["order"] for c in page["chunks"]] == [2, 3]
        assert page["pagination"]["total_chunks"] == 5 and page["pagination"]["total_pages"] == 3
        assert indexer.update_chunk_metadata("c1", "f", {"k": "v"}, **opts)["success"]
        assert server.collections["docs"]["records"]["c1"][1]["k"] == "v"
        assert indexer.delete_chunk("c1", "f", **opts)["success"]
        assert "c1" not in server.collections["docs"]["records"] and "c7" in server.collections["docs"]["records"]
    finally:
        server.close()


def test_an_unreachable_embedding_service_is_retried_as_a_connect_error(search, caplog):
    import socket

    from sorvane.platform.inference import ConnectError

    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        closed_port = probe.getsockname()[1]
    indexer = VectorDBIndexer()
    opts = {"vectorizer_kwargs": {"model": "openai/m", "base_url": f"http://user:secret@127.0.0.1:{closed_port}/v1"},
            "db_engine": "elasticsearch", "db_config": {"url": search.url, "index_name": "idx"}}
    caplog.set_level(logging.WARNING)
    result = indexer.index_file_chunks([chunk(1)], "f", **opts)
    assert result["success"] is False and "secret" not in result["error_message"]
    assert len([r for r in caplog.records if r.getMessage().startswith("Attempt ")]) == 3
    assert ConnectError in DEFAULT_RETRYABLE_EXCEPTIONS


class FilteringStore(DictStore):
    """A store written in Python that reads the indexer's filters to find, page and delete records."""

    def __init__(self, *, em_invoker, name):
        super().__init__(em_invoker=em_invoker, name=name)
        self.seen_filters = []

    def _matches(self, clause, chunk):
        if clause.op == "and":
            return all(self._matches(part, chunk) for part in clause.conditions)
        value = {"id": chunk.id, "content": chunk.content, "metadata": chunk.metadata}
        for part in clause.field.split("."):
            value = value.get(part) if isinstance(value, dict) else None
        return value == clause.value

    async def create(self, chunks):
        for c in chunks:
            self.records[c.id, c.metadata["file_id"]] = c

    def _select(self, filters):
        self.seen_filters.append(filters)
        return [c for c in self.records.values() if filters is None or self._matches(filters, c)]

    async def delete(self, filters=None):
        for c in self._select(filters):
            del self.records[c.id, c.metadata["file_id"]]
        return {"deleted": 1}

    async def update(self, update_values, filters=None):
        for c in self._select(filters):
            c.metadata.update(update_values["metadata"])

    def retrieve(self, filters=None, options=None):
        found = self._select(filters)
        if options is not None:
            found.sort(key=lambda c: c.metadata[options.order_by.split(".")[1]])
            found = found[options.offset:options.offset + options.limit]
        return found

    def get_size(self, filters=None):
        return len(self._select(filters))


def test_a_store_written_in_python_reads_the_filters():
    from sorvane.platform.datastore import F

    indexer = VectorDBIndexer(data_store_map={"py": FilteringStore}, em_invoker_map={"local": PlainInvoker})
    opts = {"vectorizer_kwargs": {"model": "local/m"}, "db_engine": "py", "db_config": {"name": "n"}}
    assert indexer.index_chunks([chunk(i) for i in reversed(range(5))] + [chunk(1, file_id="g")], **opts)["success"]
    store = indexer._get_or_create_datastore_instance(opts["vectorizer_kwargs"], "py", opts["db_config"])
    # Chunk ids repeat across files: the pair of chunk_id and file_id names one record.
    assert indexer.get_chunk("c1", "g", **opts)["metadata"]["file_id"] == "g"
    assert store.seen_filters[-1] == F.and_(F.eq("metadata.chunk_id", "c1"), F.eq("metadata.file_id", "g"))
    assert store.seen_filters[-1] != F.and_(F.eq("metadata.chunk_id", "c1"), F.eq("metadata.file_id", "f"))
    assert repr(store.seen_filters[-1]) == "and_(eq('metadata.chunk_id', 'c1'), eq('metadata.file_id', 'g'))"
    page = indexer.get_file_chunks("f", page=1, size=2, **opts)
    assert [c["metadata"]["order"] for c in page["chunks"]] == [2, 3]
    assert page["pagination"]["total_chunks"] == 5
    assert indexer.update_chunk_metadata("c2", "f", {"k": "v"}, **opts)["success"]
    assert indexer.get_chunk("c2", "f", **opts)["metadata"]["k"] == "v"
    assert indexer.delete_chunk("c1", "f", **opts)["success"]
    assert indexer.get_chunk("c1", "f", **opts) is None and indexer.get_chunk("c1", "g", **opts) is not None
    clause = F.eq("metadata.file_id", "f")
    assert (clause.op, clause.field, clause.value, clause.conditions) == ("eq", "metadata.file_id", "f", ())


class AnsweringStore(FilteringStore):
    """A store written in Python whose deletes answer `answer` (set by the test)."""

    answer = None

    async def delete(self, filters=None):
        await super().delete(filters)
        return self.answer


HELD = decimal.Decimal("3")


@pytest.mark.parametrize("answer, counts", [
    ({}, {"deleted": None, "version_conflicts": 0}),
    ({"x": 1}, {"deleted": None, "version_conflicts": 0}),
    ({"deleted": None}, {"deleted": None, "version_conflicts": 0}),
    ({"deleted": 2.5, "version_conflicts": 2}, {"deleted": 2.5, "version_conflicts": 2}),
    ({"deleted": "many"}, {"deleted": "many", "version_conflicts": 0}),
    ({"deleted": HELD}, {"deleted": HELD, "version_conflicts": 0}),
    ({"deleted": 7, "version_conflicts": 1.9}, {"deleted": 7, "version_conflicts": 1}),
    (None, {}),
    (["deleted", 1], {}),
])
def test_delete_answers_keep_the_stores_count_as_it_came(answer, counts, caplog):
    from sorvane.platform.datastore import F

    indexer = VectorDBIndexer(data_store_map={"py": AnsweringStore}, em_invoker_map={"local": PlainInvoker})
    opts = {"vectorizer_kwargs": {"model": "local/m"}, "db_engine": "py", "db_config": {"name": "n"}}
    store = indexer._get_or_create_datastore_instance(opts["vectorizer_kwargs"], "py", opts["db_config"])
    store.answer = answer
    found = indexer._vector_delete_by_filter(store.vector, "py", F.eq("metadata.file_id", "f"))
    assert found == counts and type(found.get("deleted")) is type(counts.get("deleted"))
    if isinstance(counts.get("deleted"), decimal.Decimal):
        assert found["deleted"] is HELD
    # The records are gone: both deletes succeed, whatever count the store gave.
    indexer.index_chunks([chunk(1), chunk(2)], **opts)
    caplog.set_level(logging.INFO)
    assert indexer.delete_chunk("c1", "f", **opts) == {"success": True, "error_message": ""}
    assert indexer.delete_file_chunks("f", **opts) == {"success": True, "error_message": ""}
    assert store.records == {}
    if counts.get("version_conflicts"):
        assert f"Delete-by-query completed for file_id 'f' (deleted={counts['deleted']}, version_conflicts=" \
               f"{counts['version_conflicts']}); some matching documents may remain due to conflicts='proceed'." \
               in caplog.messages


class InProcessEmbedder:
    def __init__(self, *, model_name):
        self.model_name = model_name

    def invoke(self, texts):
        return [[float(len(t)), 1.0] for t in texts]


def local_chroma(collection):
    """Options of a local Chroma collection embedded in process."""
    return {"vectorizer_kwargs": {"model": "local/m"}, "db_engine": "chroma",
            "db_config": {"collection_name": collection}}


@pytest.mark.parametrize("engine", ["chroma", "elasticsearch"])
def test_chunks_come_back_from_a_native_store_as_they_were_given(engine, search, models):
    if engine == "chroma":
        indexer = VectorDBIndexer(em_invoker_map={"local": InProcessEmbedder})
        opts = local_chroma("as-given")
    else:
        indexer, opts = VectorDBIndexer(), options(search, models)
    given = [
        chunk(0, nested={"list": [1, 2.5, None, True, {"deep": ["x"]}], "text": "é ✓ 𝄞"}),
        chunk(1, big=2**80, negative=-(2**70)),
    ]
    if engine == "chroma":  # content is kept as it came, not as JSON text
        given.append({**chunk(2), "text": "lone \udc80 surrogate"})
    assert indexer.index_file_chunks(given, "f", **opts)["total"] == len(given)
    stored = sorted(indexer.get_file_chunks("f", size=10, **opts)["chunks"], key=lambda c: c["metadata"]["order"])
    assert [(c["text"], c["metadata"]) for c in stored] == [(c["text"], c["metadata"]) for c in given]
    # What JSON text could not give back (a lone surrogate, a NaN) is refused in our words, and
    # the file's chunks stay readable.
    for refused, message in [({"text": "\ud800"}, "holds text that is not UTF-8"),
                             ({"metadata": {**chunk(3)["metadata"], "k \ud800": "v"}}, "holds text that is not UTF-8"),
                             ({"metadata": {**chunk(3)["metadata"], "v": float("nan")}},
                              "Out of range float values are not JSON compliant")]:
        if engine == "chroma" and "text" in refused:
            continue
        result = indexer.index_file_chunks([{**chunk(3), **refused}], "g", **opts)
        assert result["success"] is False and message in result["error_message"]
    assert len(indexer.get_file_chunks("f", size=10, **opts)["chunks"]) == len(given)


class RecordingVector:
    """A store's vector capability seen through Python: records what the indexer hands it."""

    def __init__(self, native):
        self.native, self.created = native, []

    def create(self, chunks):
        self.created.append(chunks)
        return self.native.create(chunks)

    def __getattr__(self, name):
        return getattr(self.native, name)


def test_a_store_whose_vector_capability_is_python_is_handed_chunks():
    from sorvane.platform.core import Chunk
    from sorvane.platform.datastore import ChromaDataStore

    class RecordingChromaStore(ChromaDataStore):
        @property
        def vector(self):
            if "_recording" not in self.__dict__:
                self._recording = RecordingVector(ChromaDataStore.vector.__get__(self))
            return self._recording

    indexer = VectorDBIndexer(data_store_map={"chroma": RecordingChromaStore},
                              em_invoker_map={"local": InProcessEmbedder})
    opts = local_chroma("recorded")
    assert indexer.index_file_chunks([chunk(i) for i in range(3)], "f", **opts)["total"] == 3
    store = indexer._get_or_create_datastore_instance(opts["vectorizer_kwargs"], "chroma", opts["db_config"])
    # Besides the chunks, the store is handed the record of the re-index lock, as any record.
    (created,) = [batch for batch in store.vector.created if "reindex_lock_token" not in batch[0].metadata]
    assert all(isinstance(c, Chunk) for c in created)
    assert [(c.id, c.content, c.metadata["order"]) for c in created] == [(f"c{i}", f"text {i}", i) for i in range(3)]
    assert [c["text"] for c in indexer.get_file_chunks("f", **opts)["chunks"]] == [f"text {i}" for i in range(3)]


def test_an_embedding_answer_of_the_wrong_shape_is_reported_in_our_words():
    class WrongShape(InProcessEmbedder):
        def invoke(self, texts):
            return "not vectors"

    indexer = VectorDBIndexer(em_invoker_map={"local": WrongShape})
    result = indexer.index_file_chunks([chunk(1)], "f", **local_chroma("wrong-shape"))
    assert result == {"success": False, "total": 0, "error_message": "invoke returned str, expected list[list[float]]"}


CONCURRENT_RUN = """
import json, sys
from sorvane.indexer.vector import VectorDBIndexer
options, elements = json.loads(sys.argv[1])
result = VectorDBIndexer(cache_size=1).index_file_chunks(elements, "f", batch_size=1, max_retries=1, **options)
print(json.dumps(result))
"""


@pytest.mark.parametrize("runner", ["threads", "processes"])
def test_two_reindexes_of_a_file_at_once_end_with_one_whole_set(runner, search, models):
    import json
    import subprocess
    import sys
    import threading
    import time

    opts = options(search, models)
    indexer = VectorDBIndexer(cache_size=1)
    assert indexer.index_file_chunks([chunk(i) for i in range(5)], "f", **opts)["success"]
    # Each embedding takes a while, so that the two runs overlap.
    models.on_embeddings = lambda texts: time.sleep(0.02)
    try:
        for round_number in range(3):
            sets = [[{**chunk(i), "text": f"{name} {i}"} for i in range(first, first + 8)]
                    for name, first in (("a", 100 * round_number + 10), ("b", 100 * round_number + 50))]
            if runner == "threads":
                results = [None, None]

                def run(k):
                    results[k] = indexer.index_file_chunks(sets[k], "f", batch_size=1, max_retries=1, **opts)

                workers = [threading.Thread(target=run, args=(k,)) for k in range(2)]
                for worker in workers:
                    worker.start()
                for worker in workers:
                    worker.join(120)
            else:
                children = [subprocess.Popen([sys.executable, "-c", CONCURRENT_RUN, json.dumps([opts, s])],
                                             stdout=subprocess.PIPE, text=True) for s in sets]
                results = [json.loads(child.communicate(timeout=120)[0]) for child in children]
            assert results == [{"success": True, "error_message": "", "total": 8}] * 2, round_number
            texts = sorted(c["text"] for c in indexer.get_file_chunks("f", size=100, **opts)["chunks"])
            assert texts in [sorted(e["text"] for e in s) for s in sets], round_number
            # Nothing else is left in the store: no lock, no set-aside chunk.
            assert len(search.indices["idx"]) == 8, round_number
    finally:
        models.on_embeddings = None


class StoreWithoutUpdate(FilteringStore):
    """A store written in Python that can create, delete, retrieve and count records, and no more."""

    @property
    def update(self):
        raise AttributeError("update")


def test_a_store_that_cannot_update_indexes_a_new_file():
    indexer = VectorDBIndexer(data_store_map={"py": StoreWithoutUpdate}, em_invoker_map={"local": PlainInvoker})
    opts = {"vectorizer_kwargs": {"model": "local/m"}, "db_engine": "py", "db_config": {"name": "n"}}
    assert indexer.index_file_chunks([chunk(i) for i in range(3)], "f", batch_size=2, **opts) == {
        "success": True, "error_message": "", "total": 3}
    assert [c["text"] for c in indexer.get_file_chunks("f", **opts)["chunks"]] == ["text 0", "text 1", "text 2"]
    store = indexer._get_or_create_datastore_instance(opts["vectorizer_kwargs"], "py", opts["db_config"])
    assert sorted(store.records) == [("c0", "f"), ("c1", "f"), ("c2", "f")]
    # Its first write failing, the file is left with no chunk.
    original_create = store.create

    async def failing(chunks):
        if any(c.content == "text 11" for c in chunks):
            raise RuntimeError("disk full")
        await original_create(chunks)

    store.create = failing
    result = indexer.index_file_chunks([chunk(i, file_id="g") for i in range(10, 13)], "g", batch_size=2, **opts)
    assert result == {"success": False, "error_message": "disk full", "total": 0}
    assert indexer.get_file_chunks("g", **opts)["pagination"]["total_chunks"] == 0
    assert sorted(store.records) == [("c0", "f"), ("c1", "f"), ("c2", "f")]
