"""The Graphiti graph RAG indexer: its store calls (recorded), results and errors, and the
Graphiti stores on a real PostgreSQL server and on a loopback Neo4j HTTP endpoint."""

import asyncio
import json
import logging
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import pytest

from postgres_server import postgres_server
from sorvane.indexer.graph.graph_rag_indexer import BaseGraphRAGIndexer
from sorvane.indexer.graph.graphiti_graph_rag_indexer import GraphitiGraphRAGIndexer
from sorvane.platform.core import Chunk
from sorvane.platform.graph_store import GraphitiGraphRAGDataStore, GraphitiNeo4jGraphRAGDataStore

LOGGER = "sorvane.indexer.graph.graphiti_graph_rag_indexer"
INDEX_NAME_MESSAGE = (
    "GraphitiGraphRAGIndexer requires graph_store.index_name to be a non-empty string. It maps to Graphiti's "
    "group_id for namespace isolation. Without it, similarity search runs against all entities in the database, "
    "which causes embedding dimension mismatch errors when multiple embedding models have been used.")


def element(chunk_id, file_id="A", **extra):
    metadata = {"source": "f.txt", "source_type": "txt", "loaded_datetime": "d", "page_number": 1}
    if file_id is not None:
        metadata["file_id"] = file_id
    if chunk_id is not None:
        metadata["chunk_id"] = chunk_id
    return {"text": f"text {chunk_id}", "structure": "paragraph", "metadata": {**metadata, **extra}}


class RecordingStore:
    def __init__(self, index_name="group", fail=None):
        self.index_name = index_name
        self.calls = []
        self.fail = fail or set()

    def _note(self, name, *args, **kwargs):
        self.calls.append((name, args, kwargs))
        if name in self.fail:
            raise RuntimeError(f"{name} failed")

    async def insert(self, **kwargs):
        await asyncio.sleep(0)
        self._note("insert", **kwargs)

    async def delete_by_document_id(self, **kwargs):
        self._note("delete_by_document_id", **kwargs)

    async def delete_by_chunk_id(self, *args):
        self._note("delete_by_chunk_id", *args)


@pytest.mark.parametrize("index_name", [None, ""])
def test_store_without_index_name_is_refused(index_name):
    with pytest.raises(ValueError) as raised:
        GraphitiGraphRAGIndexer(RecordingStore(index_name))
    assert str(raised.value) == INDEX_NAME_MESSAGE
    assert isinstance(GraphitiGraphRAGIndexer(RecordingStore("  ")), BaseGraphRAGIndexer)


def test_index_under_document_id_sends_one_insert_of_bare_chunks(caplog):
    store = RecordingStore()
    indexer = GraphitiGraphRAGIndexer(store)
    with caplog.at_level(logging.INFO, logger=LOGGER):
        result = indexer.index([element("c1", file_id="X"), element("c2")], document_id="D", extra=5)
    assert result == {"success": True, "error_message": "", "total": 2}
    assert store.calls == [("insert", (), {"chunks": [Chunk(id="c1", content="text c1", metadata={"document_id": "D"}),
                                                      Chunk(id="c2", content="text c2", metadata={"document_id": "D"})],
                                           "extra": 5})]
    assert caplog.messages == ["Indexing elements with file_id: None, document_id: D"]
    assert caplog.records[0].name == LOGGER


@pytest.mark.parametrize("kwargs, expected", [({"file_id": "F", "document_id": "D"}, "F"),
                                              ({"file_id": "", "document_id": "D"}, "D")])
def test_index_prefers_file_id(kwargs, expected):
    store = RecordingStore()
    GraphitiGraphRAGIndexer(store).index([element("c1")], **kwargs)
    assert store.calls[0][2]["chunks"][0].metadata == {"document_id": expected}
    assert "document_id" not in store.calls[0][2] and "file_id" not in store.calls[0][2]


@pytest.mark.parametrize("kwargs, logged", [({}, "file_id: None, document_id: None"),
                                            ({"file_id": "", "document_id": ""}, "file_id: , document_id: ")])
def test_index_without_an_identifier_logs_then_raises(kwargs, logged, caplog):
    with caplog.at_level(logging.INFO, logger=LOGGER), pytest.raises(ValueError) as raised:
        GraphitiGraphRAGIndexer(RecordingStore()).index([element("c1")], **kwargs)
    assert str(raised.value) == "Missing required keyword argument: 'file_id' or 'document_id'"
    assert caplog.messages == ["Indexing elements with " + logged]


@pytest.mark.parametrize(
    "elements, message",
    [([element("a"), element(None), element("c")], "Element must have metadata with 'chunk_id' field"),
     ([element("a"), element("")], "Element must have metadata with 'chunk_id' field"),
     ([{"text": "t", "metadata": {"chunk_id": "a"}}], "source")],
)
def test_index_file_chunks_failures_send_nothing(elements, message):
    store = RecordingStore()
    result = GraphitiGraphRAGIndexer(store).index_file_chunks(elements, "F")
    assert result["success"] is False and result["total"] == 0 and message in result["error_message"]
    assert store.calls == []
    assert GraphitiGraphRAGIndexer(store).index_file_chunks([], "F") == {"success": True, "error_message": "",
                                                                          "total": 0}
    assert store.calls == []


def test_index_chunks_groups_by_file_in_first_seen_order():
    store = RecordingStore()
    indexer = GraphitiGraphRAGIndexer(store)
    result = indexer.index_chunks([element("a1", "A"), element("b1", "B"), element("a2", "A")])
    assert result == {"success": True, "error_message": "", "total": 3}
    assert [[(c.id, c.metadata["document_id"]) for c in call[2]["chunks"]] for call in store.calls] == [
        [("a1", "A"), ("a2", "A")], [("b1", "B")]]

    store.calls.clear()
    missing = indexer.index_chunks([element("a1", "A"), element("x", None)])
    assert missing == {"success": False, "error_message": "Each element must have metadata with 'file_id' field",
                       "total": 0}
    assert store.calls == []


def test_index_chunks_stops_at_the_first_failing_file():
    class FailSecond(RecordingStore):
        async def insert(self, **kwargs):
            self._note("insert", **kwargs)
            if len(self.calls) == 2:
                raise RuntimeError("second insert failed")

    store = FailSecond()
    result = GraphitiGraphRAGIndexer(store).index_chunks([element("a", "A"), element("b", "B"), element("c", "C")])
    assert result == {"success": False, "error_message": "second insert failed", "total": 0}
    assert len(store.calls) == 2


def test_index_chunk():
    store = RecordingStore()
    indexer = GraphitiGraphRAGIndexer(store)
    assert indexer.index_chunk(element("c1", "F")) == {"success": True, "error_message": "", "chunk_id": "c1"}
    assert indexer.index_chunk(element(None, "F")) == {
        "success": False, "error_message": "Element must have metadata with 'chunk_id' field", "chunk_id": None}
    with pytest.raises(ValueError, match="^Element must have metadata with 'file_id' field$"):
        indexer.index_chunk(element("c1", None))
    with pytest.raises(AttributeError):
        indexer.index_chunk(["not", "a", "dict"])


def test_delete_messages_and_targets(caplog):
    store = RecordingStore()
    indexer = GraphitiGraphRAGIndexer(store)
    for kwargs, message in [({}, "Must provide exactly one of: file_id, chunk_id, entity_id"),
                            ({"file_id": "F", "chunk_id": "c"}, "Cannot provide multiple deletion parameters simultaneously"),
                            ({"chunk_id": "", "entity_id": "e"}, "Cannot provide multiple deletion parameters simultaneously")]:
        with pytest.raises(ValueError) as raised:
            indexer.delete(**kwargs)
        assert str(raised.value) == message
    assert indexer.delete(chunk_id="") == {"success": True, "error_message": ""}
    assert store.calls == []
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        assert indexer.delete(entity_id="e7") == {
            "success": False, "error_message": "Entity deletion not supported by Graphiti. Use chunk_id or file_id instead."}
    assert caplog.messages == ["Entity deletion not supported for entity_id=e7. Use chunk_id or file_id instead."]
    assert store.calls == []
    assert indexer.delete(file_id="F", option=1) == {"success": True, "error_message": ""}
    assert indexer.delete_file_chunks("F", option=1) == {"success": True, "error_message": ""}
    assert indexer.delete(chunk_id="c1") == {"success": True, "error_message": ""}
    assert indexer.delete_chunk("c2", "any") == {"success": True, "error_message": ""}
    assert store.calls == [("delete_by_document_id", (), {"document_id": "F"}),
                           ("delete_by_document_id", (), {"document_id": "F", "option": 1}),
                           ("delete_by_chunk_id", ("c1",), {}), ("delete_by_chunk_id", ("c2",), {})]


def test_store_errors_become_results():
    indexer = GraphitiGraphRAGIndexer(RecordingStore(fail={"delete_by_chunk_id", "delete_by_document_id"}))
    assert indexer.delete_chunk("c", "F") == {"success": False, "error_message": "delete_by_chunk_id failed"}
    assert indexer.delete(chunk_id="c") == {"success": False, "error_message": "delete_by_chunk_id failed"}
    assert indexer.delete_file_chunks("F") == {"success": False, "error_message": "delete_by_document_id failed"}


@pytest.mark.parametrize("name, args", [("get_file_chunks", ("F",)), ("get_chunk", ("c", "F")),
                                        ("update_chunk", ({},)), ("update_chunk_metadata", ("c", "F", {})),
                                        ("get_file_chunks", ()), ("get_file_chunks", (1, 2, 3, 4, 5))])
def test_unsupported_operations(name, args):
    store = RecordingStore()
    with pytest.raises(NotImplementedError) as raised:
        getattr(GraphitiGraphRAGIndexer(store), name)(*args)
    assert str(raised.value) == f"{name}() is not yet implemented for GraphitiGraphRAGIndexer."
    assert GraphitiGraphRAGIndexer(store).resolve_entities() is None


def test_works_inside_a_running_event_loop():
    store = RecordingStore()

    async def main():
        return GraphitiGraphRAGIndexer(store).index([element("c1")], file_id="F")

    assert asyncio.run(main()) == {"success": True, "error_message": "", "total": 1}


@pytest.fixture(scope="module")
def pg_port():
    with postgres_server() as port:
        yield port


def test_end_to_end_on_postgresql(pg_port):
    store = GraphitiGraphRAGDataStore(host="127.0.0.1", port=pg_port, index_name="g1")
    other = GraphitiGraphRAGDataStore(host="127.0.0.1", port=pg_port, index_name="g2")
    indexer = GraphitiGraphRAGIndexer(store)
    assert indexer.index_chunks([element("a1", "A"), element("b1", "B"), element("a2", "A")])["total"] == 3
    GraphitiGraphRAGIndexer(other).index([element("a1", "A")], file_id="A")
    assert store.get_chunk_ids() == ["a1", "a2", "b1"]
    assert store.get_chunk_ids("A") == ["a1", "a2"]
    assert indexer.delete(file_id="A") == {"success": True, "error_message": ""}
    assert indexer.delete_chunk("b1", "B") == {"success": True, "error_message": ""}
    assert store.get_chunk_ids() == [] and other.get_chunk_ids() == ["a1"]


def test_text_with_nul_fails_instead_of_being_cut(pg_port):
    store = GraphitiGraphRAGDataStore(host="127.0.0.1", port=pg_port, index_name="nul")
    chunk = {**element("n1"), "text": "before\x00after"}
    result = GraphitiGraphRAGIndexer(store).index([chunk], file_id="F")
    assert result["success"] is False and "NUL" in result["error_message"]
    assert store.get_chunk_ids() == []


@pytest.mark.parametrize(
    "call, named",
    [
        (lambda indexer: indexer.index([{**element("s1"), "text": "a\ud800b"}], file_id="F"),
         "The text of chunk 's1'"),
        (lambda indexer: indexer.index([element("s\udc80")], file_id="F"), "The chunk id 's\\udc80'"),
        (lambda indexer: indexer.index([element("s1")], file_id="F\ud800"), "The document id 'F\\ud800'"),
        (lambda indexer: indexer.delete(file_id="F\ud800"), "The document id 'F\\ud800'"),
        (lambda indexer: indexer.delete(chunk_id="s\udc80"), "The chunk id 's\\udc80'"),
    ],
)
def test_text_with_a_lone_surrogate_is_named(pg_port, call, named):
    store = GraphitiGraphRAGDataStore(host="127.0.0.1", port=pg_port, index_name="lone")
    result = call(GraphitiGraphRAGIndexer(store))
    assert result["success"] is False
    assert result["error_message"].startswith(named) and "lone surrogate" in result["error_message"]
    assert store.get_chunk_ids() == []


class Neo4jHandler(BaseHTTPRequestHandler):
    received = []

    def do_POST(self):
        body = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
        Neo4jHandler.received.append((self.path, self.headers.get("Authorization"), body["statements"][0]))
        reply = {"results": [{"columns": ["n"], "data": [{"row": [1]}]}], "errors": []}
        if body["statements"][0]["parameters"].get("id") == "broken":
            reply = {"results": [], "errors": [{"code": "Neo.DatabaseError.General", "message": "disk full"}]}
        data = json.dumps(reply).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


def test_neo4j_store_over_http():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Neo4jHandler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        store = GraphitiNeo4jGraphRAGDataStore(uri=f"http://127.0.0.1:{server.server_port}", user="neo4j",
                                               password="pw-secret", index_name="grp")
        assert store.index_name == "grp"
        indexer = GraphitiGraphRAGIndexer(store)
        assert indexer.index([element("c1")], file_id="F") == {"success": True, "error_message": "", "total": 1}
        assert indexer.delete(file_id="F") == {"success": True, "error_message": ""}
        failed = indexer.delete_chunk("broken", "F")
        assert failed["success"] is False and "disk full" in failed["error_message"]
        assert "pw-secret" not in failed["error_message"]
        path, authorization, statement = Neo4jHandler.received[0]
        assert path == "/db/neo4j/tx/commit" and authorization.startswith("Basic ")
        assert statement["parameters"]["group"] == "grp"
        assert statement["parameters"]["rows"][0]["id"] == "c1"
        assert statement["parameters"]["rows"][0]["document_id"] == "F"
        assert Neo4jHandler.received[1][2]["parameters"] == {"group": "grp", "document_id": "F"}
    finally:
        server.shutdown()
        server.server_close()


def test_ids_of_the_wrong_kind_are_named():
    # The store checks its arguments before it would reach its database.
    indexer = GraphitiGraphRAGIndexer(GraphitiGraphRAGDataStore(host="127.0.0.1", port=9, index_name="g"))
    assert indexer.delete_chunk(5, "F") == {"success": False, "error_message": "chunk_id must be a str, not int"}
    assert indexer.delete_file_chunks(["F"]) == {"success": False,
                                                 "error_message": "document_id must be a str, not list"}
    assert indexer.index_file_chunks([element(3)], "F") == {"success": False, "total": 0,
                                                           "error_message": "Every chunk id must be a str, not int"}
