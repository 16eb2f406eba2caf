"""The LightRAG graph RAG indexer: its calls on a store (recorded), its results, the event-loop
helper, and end to end on a real PostgreSQL server."""

import asyncio
import json
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import pytest

from postgres_server import postgres_server
from sorvane.indexer.graph import LightRAGGraphRAGIndexer
from sorvane.indexer.graph.graph_rag_indexer import BaseGraphRAGIndexer
from sorvane.platform.graph_store import LightRAGPostgresDataStore, always_get_an_event_loop
from sorvane.platform.inference import build_lm_invoker


def element(chunk_id, text=None, **extra):
    metadata = {"source": "f.txt", "source_type": "txt", "loaded_datetime": "d", "file_id": "other"}
    if chunk_id is not None:
        metadata["chunk_id"] = chunk_id
    return {"text": text or f"text {chunk_id}", "structure": "paragraph", "metadata": {**metadata, **extra}}


class RecordingStore:
    """A store written in Python: coroutines and an engine whose insert blocks."""

    def __init__(self, fail=None):
        self.calls = []
        self.fail = fail or set()
        store = self

        class Engine:
            def insert(self, input, ids):
                store._note("insert", list(input), list(ids))

        self.instance = Engine()

    def _note(self, name, *args):
        self.calls.append((name, *args))
        if name in self.fail:
            raise RuntimeError(f"{name} failed")

    async def ensure_initialized(self):
        self._note("ensure_initialized")

    async def map_file_id_to_chunk_ids_using_graph(self, file_id, chunk_ids):
        await asyncio.sleep(0)
        self._note("map", file_id, list(chunk_ids))

    async def delete_by_document_id(self, file_id):
        self._note("delete_by_document_id", file_id)

    async def delete(self, chunk_id):
        self._note("delete", chunk_id)


def test_indexes_a_file_in_one_insert_then_links_it():
    store = RecordingStore()
    indexer = LightRAGGraphRAGIndexer(store)
    assert isinstance(indexer, BaseGraphRAGIndexer)
    assert store.calls == [("ensure_initialized",)]
    result = indexer.index_file_chunks([element("a"), element("b"), element("c")], "F", ignored=1)
    assert result == {"success": True, "error_message": "", "total": 3}
    assert list(result) == ["success", "error_message", "total"]
    assert store.calls[1:] == [("insert", ["text a", "text b", "text c"], ["a", "b", "c"]),
                               ("map", "F", ["a", "b", "c"])]
    # Indexing again sends it all again; nothing is deleted first.
    indexer.index_file_chunks([element("a")], "F")
    assert [c[0] for c in store.calls[3:]] == ["insert", "map"]
    assert indexer.index_file_chunks([], "F") == {"success": True, "error_message": "", "total": 0}
    assert len(store.calls) == 5
    assert indexer.resolve_entities() is None


@pytest.mark.parametrize(
    "elements, fail, message, reached",
    [
        ([element("a"), element(None)], set(), "chunk_id", []),
        ([{"metadata": element("a")["metadata"]}], set(), "'text'", []),
        ([{"text": "t"}], set(), "'metadata'", []),
        ([element("a")], {"insert"}, "insert failed", ["insert"]),
        ([element("a")], {"map"}, "map failed", ["insert", "map"]),
    ],
)
def test_failures_are_reported_not_raised(elements, fail, message, reached):
    store = RecordingStore(fail)
    result = LightRAGGraphRAGIndexer(store).index_file_chunks(elements, "F")
    assert result["success"] is False and result["total"] == 0
    assert message in result["error_message"]
    assert [c[0] for c in store.calls[1:]] == reached


def test_deletes_by_file_and_by_chunk_alone():
    store = RecordingStore()
    indexer = LightRAGGraphRAGIndexer(store)
    assert indexer.delete_file_chunks("F", extra=True) == {"success": True, "error_message": ""}
    assert indexer.delete_chunk("c1", "any file") == {"success": True, "error_message": ""}
    assert store.calls[1:] == [("delete_by_document_id", "F"), ("delete", "c1")]
    failing = LightRAGGraphRAGIndexer(RecordingStore({"delete", "delete_by_document_id"}))
    assert failing.delete_chunk("c1", "F") == {"success": False, "error_message": "delete failed"}
    assert failing.delete_file_chunks("F") == {"success": False, "error_message": "delete_by_document_id failed"}


@pytest.mark.parametrize(
    "name, args",
    [("get_file_chunks", ("F",)), ("get_file_chunks", ("F", 3, 5)), ("index_chunks", ([element("a")],)),
     ("index_chunk", (element("a"),)), ("get_chunk", ("a", "F")), ("update_chunk", (element("a"),)),
     ("update_chunk_metadata", ("a", "F", {"k": 1})), ("get_file_chunks", ()), ("update_chunk", ())],
)
def test_unsupported_operations_raise_without_touching_the_store(name, args):
    store = RecordingStore()
    with pytest.raises(NotImplementedError) as raised:
        getattr(LightRAGGraphRAGIndexer(store), name)(*args, option=1)
    assert str(raised.value) == f"{name}() is not yet implemented for LightRAGGraphRAGIndexer."
    assert store.calls == [("ensure_initialized",)]


def test_constructor_passes_store_errors_on():
    with pytest.raises(RuntimeError, match="ensure_initialized failed"):
        LightRAGGraphRAGIndexer(RecordingStore({"ensure_initialized"}))


def test_works_inside_a_running_event_loop():
    store = RecordingStore()

    async def main():
        indexer = LightRAGGraphRAGIndexer(store)
        first = indexer.index_file_chunks([element("a")], "F")
        second = indexer.delete_file_chunks("F")
        return first, second

    first, second = asyncio.run(main())
    assert first == {"success": True, "error_message": "", "total": 1}
    assert second == {"success": True, "error_message": ""}
    assert [c[0] for c in store.calls] == ["ensure_initialized", "insert", "map", "delete_by_document_id"]


def test_event_loop_helper():
    loop = always_get_an_event_loop()
    try:
        assert always_get_an_event_loop() is loop
        assert loop.run_until_complete(asyncio.sleep(0, "x")) == "x"
    finally:
        loop.close()
    fresh = always_get_an_event_loop()  # the closed one is replaced
    assert fresh is not loop and not fresh.is_closed()

    async def inside():
        return always_get_an_event_loop() is asyncio.get_running_loop()

    assert fresh.run_until_complete(inside())
    seen = []
    worker = threading.Thread(target=lambda: seen.append(always_get_an_event_loop()))
    worker.start()
    worker.join()
    assert seen[0] is not fresh
    seen[0].close()


@pytest.fixture(scope="module")
def pg_port():
    with postgres_server() as port:
        yield port


class JsonModel:
    def __init__(self):
        self.prompts = []

    async def invoke(self, system_prompt, user_prompt, attachments=None):
        self.prompts.append(user_prompt)
        return json.dumps([{"subject": {"name": "Ana", "type": "Person"}, "relation": "WORKS_AT",
                            "object": {"name": "Acme", "type": "Company"}}])


def test_end_to_end_on_postgresql(pg_port):
    model = JsonModel()
    store = LightRAGPostgresDataStore(host="127.0.0.1", port=pg_port, workspace="e2e", lm_invoker=model,
                                      password="not-used")
    indexer = LightRAGGraphRAGIndexer(store)
    elements = [element("c1", "Ana works at Acme."), element("c2"), element("c3")]
    assert indexer.index_file_chunks(elements, "F") == {"success": True, "error_message": "", "total": 3}
    assert store.get_file_chunk_ids("F") == ["c1", "c2", "c3"]
    assert store.instance.get_text("c1") == "Ana works at Acme."
    assert store.instance.get_entities("c1") == [("Acme", "Company"), ("Ana", "Person")]
    assert len(model.prompts) == 3 and "Ana works at Acme." in model.prompts[0]

    bad = [element("d1"), element(None)]
    result = indexer.index_file_chunks(bad, "G")
    assert result["success"] is False and "chunk_id" in result["error_message"]
    assert store.get_file_chunk_ids("G") == [] and store.instance.get_text("d1") is None

    assert indexer.delete_chunk("c2", "ignored") == {"success": True, "error_message": ""}
    assert store.get_file_chunk_ids("F") == ["c1", "c3"]
    assert indexer.delete_file_chunks("F") == {"success": True, "error_message": ""}
    assert store.get_file_chunk_ids("F") == [] and store.instance.get_text("c1") is None


def test_text_with_nul_fails_instead_of_being_cut(pg_port):
    store = LightRAGPostgresDataStore(host="127.0.0.1", port=pg_port, workspace="nul")
    result = LightRAGGraphRAGIndexer(store).index_file_chunks([element("n1", "before\x00after")], "F")
    assert result["success"] is False and "NUL" in result["error_message"]
    assert store.get_file_chunk_ids("F") == [] and store.instance.get_text("n1") is None


def test_native_store_inside_a_running_loop_and_duplicate_ids(pg_port):
    async def main():
        store = LightRAGPostgresDataStore(host="127.0.0.1", port=pg_port, workspace="loop")
        indexer = LightRAGGraphRAGIndexer(store)
        twice = indexer.index_file_chunks([element("x"), element("x")], "F")
        once = indexer.index_file_chunks([element("x")], "F")
        return store, twice, once

    store, twice, once = asyncio.run(main())
    assert twice["success"] is False and "unique" in twice["error_message"]
    assert once == {"success": True, "error_message": "", "total": 1}
    assert store.get_file_chunk_ids("F") == ["x"]


def test_unreachable_database_fails_construction_without_the_password():
    store = LightRAGPostgresDataStore(host="127.0.0.1", port=1, password="hunter2-secret")
    with pytest.raises(ValueError) as raised:
        LightRAGGraphRAGIndexer(store)
    assert "127.0.0.1:1" in str(raised.value) and "hunter2-secret" not in str(raised.value)


class ChatHandler(BaseHTTPRequestHandler):
    prompts = []

    def do_POST(self):
        body = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
        ChatHandler.prompts.append((self.path, self.headers.get("Authorization"), body["messages"][-1]["content"]))
        triplets = [{"subject": {"name": "Budi", "type": "Person"}, "relation": "LIVES_IN",
                     "object": {"name": "Jakarta", "type": "City"}}]
        data = json.dumps({"choices": [{"message": {"role": "assistant", "content": json.dumps(triplets)}}]}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


def test_entities_through_the_platform_invoker(pg_port, monkeypatch):
    server = ThreadingHTTPServer(("127.0.0.1", 0), ChatHandler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        monkeypatch.setenv("SORVANE_OPENAI_LM_BASE_URL", f"http://127.0.0.1:{server.server_port}/v1")
        invoker = build_lm_invoker("openai/gpt-test", "sk-graph-secret")
        store = LightRAGPostgresDataStore(host="127.0.0.1", port=pg_port, workspace="invoker", lm_invoker=invoker)
        indexer = LightRAGGraphRAGIndexer(store)
        assert indexer.index_file_chunks([element("b1", "Budi lives in Jakarta.")], "F")["success"] is True
        assert store.instance.get_entities("b1") == [("Budi", "Person"), ("Jakarta", "City")]
        path, authorization, prompt = ChatHandler.prompts[0]
        assert path == "/v1/chat/completions" and "sk-graph-secret" in authorization
        assert "Budi lives in Jakarta." in prompt
    finally:
        server.shutdown()
        server.server_close()


def test_ids_of_the_wrong_kind_are_named(pg_port):
    store = LightRAGPostgresDataStore(host="127.0.0.1", port=pg_port, workspace="kinds", password="not-used")
    indexer = LightRAGGraphRAGIndexer(store)
    cases = [
        (lambda: indexer.delete_chunk(5, "F"), "chunk_id must be a str, not int"),
        (lambda: indexer.delete_file_chunks(["F"]), "document_id must be a str, not list"),
        (lambda: indexer.index_file_chunks([element("c1")], 7), "file_id must be a str, not int"),
    ]
    for call, message in cases:
        assert call() == {"success": False, "error_message": message, **({"total": 0} if "file_id" in message else {})}
    with pytest.raises(TypeError, match="^file_id must be a str, not NoneType$"):
        store.get_file_chunk_ids(None)


@pytest.mark.parametrize("texts, ids, message", [
    (["kept", "a\udc80b"], ["u1", "u2"], r"^input\[1\] holds a lone surrogate \(U\+DC80\) at position 1,"),
    ("\ud800", "u1", r"^input\[0\] holds a lone surrogate \(U\+D800\) at position 0,"),
    (["é\x00"], ["u1"], r"^input\[0\] holds the NUL character at position 1,"),
    (["text"], ["u\udcff"], r"^ids\[0\] holds a lone surrogate \(U\+DCFF\) at position 1,"),
])
def test_engine_refuses_text_postgresql_cannot_hold_by_argument_and_position(pg_port, texts, ids, message):
    store = LightRAGPostgresDataStore(host="127.0.0.1", port=pg_port, workspace="surrogates")

    async def initialise():
        await store.ensure_initialized()

    asyncio.run(initialise())
    with pytest.raises(ValueError, match=message + " which PostgreSQL text cannot hold; nothing was stored$"):
        store.instance.insert(input=texts, ids=ids)
    assert store.instance.get_text("u1") is None and store.instance.get_text("u2") is None
    # An id no text can be stored under holds nothing.
    assert store.instance.get_text("u\udcff") is None and store.instance.get_entities("u\x00") == []
    with pytest.raises(TypeError, match="^input must be a str or a list of str, not int$"):
        store.instance.insert(input=5, ids=["u1"])
