"""The knowledge-graph schema check and the graph RAG indexer over a property graph index."""

import asyncio
import gc
import json
import logging
import os

import pytest

from search_service_standin import ModelStandIn
from sorvane.indexer.graph import LlamaIndexGraphRAGIndexer
from sorvane.indexer.graph.utils.schema_validator import validate_kg_schema
from sorvane.platform.datastore import LlamaIndexGraphRAGDataStore, LlamaIndexNeo4jGraphRAGDataStore
from sorvane.platform.graph_index import DynamicLLMPathExtractor, OpenAILikeLLM, SchemaLLMPathExtractor


@pytest.mark.parametrize(
    "schema, kwargs, kind, message",
    [
        ([], {}, TypeError, "kg_validation_schema must be a dictionary"),
        (None, {}, TypeError, "kg_validation_schema must be a dictionary"),
        ({}, {"allowed_entity_types": ["A"]}, ValueError, "kg_validation_schema cannot be empty"),
        ({"A": ("r",)}, {}, TypeError, "Relationship values must be lists, got tuple for entity 'A'"),
        ({"A": ["r", 1], 2: []}, {}, TypeError, "Relationship types must be strings, got int in entity 'A'"),
        ({"A": ["r"], 2: []}, {}, TypeError, "Entity type keys must be strings"),
        ({"B": ["r"], "A": ["r"]}, {"allowed_entity_types": []}, ValueError,
         "kg_validation_schema contains entity types not in allowed_entity_types: ['A', 'B']"),
        ({"A": ["x", "r"], "B": ["x"]}, {"allowed_relation_types": ["r"]}, ValueError,
         "kg_validation_schema contains relation types not in allowed_relation_types: ['x']"),
        ({"A": ["x"], "Z": []}, {"allowed_entity_types": ["A"], "allowed_relation_types": []}, ValueError,
         "kg_validation_schema contains entity types not in allowed_entity_types: ['Z']"),
        # Names are exact texts, lone surrogates included: listed as the host writes them,
        # sorted by code point, in the messages of the rules they fail.
        ({"\ue000": [], "\ud800": [], "\ud7a3": []}, {"allowed_entity_types": ["A"]}, ValueError,
         "kg_validation_schema contains entity types not in allowed_entity_types: ['\ud7a3', '\\ud800', '\\ue000']"),
        ({"A": ["\udc80", "r"]}, {"allowed_relation_types": ["r", "\udc81"]}, ValueError,
         "kg_validation_schema contains relation types not in allowed_relation_types: ['\\udc80']"),
        ({"\ud800": ("r",)}, {}, TypeError, "Relationship values must be lists, got tuple for entity '\ud800'"),
        ({"\ud800": [1]}, {}, TypeError, "Relationship types must be strings, got int in entity '\ud800'"),
    ],
)
def test_schema_faults(schema, kwargs, kind, message):
    with pytest.raises(kind) as raised:
        validate_kg_schema(schema, **kwargs)
    assert str(raised.value) == message


def test_sound_schemas_pass():
    assert validate_kg_schema({"A": [], "B": ["r"]}) is None
    assert validate_kg_schema({"A": ["r"]}, ["A", "B", "A"], ["r", "s"]) is None
    assert validate_kg_schema({"\ud800": ["\udfff"]}) is None
    assert validate_kg_schema({"\ud800": ["\udfff"]}, ["\ud800"], ["\udfff"]) is None


def element(i, **metadata):
    return {"text": f"Alice met Bob {i}", "structure": "paragraph",
            "metadata": {"source": "s.txt", "source_type": "txt", "loaded_datetime": "d", "chunk_id": f"c{i}",
                         "coordinates": [1, 2], **metadata}}


TRIPLETS = [
    {"subject": {"name": "Alice", "type": "Person"}, "relation": "KNOWS", "object": {"name": "Bob", "type": "Person"}},
    {"subject": {"name": "Alice", "type": "Person"}, "relation": "LIVES_IN", "object": {"name": "Paris", "type": "City"}},
]


@pytest.fixture
def chat():
    stand_in = ModelStandIn(chat_answer=lambda prompt: "Here you go:\n```json\n" + json.dumps(TRIPLETS) + "\n```")
    yield stand_in
    stand_in.close()


def test_dynamic_mode_writes_the_graph_and_deletes_a_file(chat, tmp_path):
    store = LlamaIndexGraphRAGDataStore(persist_path=str(tmp_path / "g.sqlite"),
                                        lm_invoker=OpenAILikeLLM(model_name="m", base_url=chat.url))
    indexer = LlamaIndexGraphRAGIndexer(store)
    assert isinstance(indexer._index.kg_extractors[1], DynamicLLMPathExtractor)
    result = indexer.index_file_chunks([element(1), element(2)], "file-1")
    assert result == {"success": True, "error_message": "", "total": 2}
    assert len(chat.prompts) == 2 and sorted(p[-15:] for p in chat.prompts) == ["Alice met Bob 1", "Alice met Bob 2"]
    assert (("Alice", "Person"), "LIVES_IN", ("Paris", "City")) in store.get_triplets()
    nodes = store.get_nodes()
    assert [n["metadata"] for n in nodes] == [{}, {}]  # only the Neo4j store keeps node metadata
    indexer.index_file_chunks([element(3)], "file-2")
    assert indexer.delete_file_chunks("file-1") == {"success": True, "error_message": ""}
    assert [n["text"] for n in store.get_nodes()] == ["Alice met Bob 3"]


def test_schema_mode_keeps_only_fitting_triplets(chat):
    store = LlamaIndexGraphRAGDataStore(lm_invoker=OpenAILikeLLM(model_name="m", base_url=chat.url))
    indexer = LlamaIndexGraphRAGIndexer(store, allowed_entity_types=["Person"], allowed_relation_types=["KNOWS"],
                                        kg_validation_schema={"Person": ["KNOWS"]}, strict_mode=True)
    extractor = indexer._index.kg_extractors[1]
    assert isinstance(extractor, SchemaLLMPathExtractor) and extractor.possible_entities == ["Person"]
    assert indexer._strict_mode is True
    indexer.index_file_chunks([element(1)], "f")
    assert store.get_triplets() == [(("Alice", "Person"), "KNOWS", ("Bob", "Person"))]
    with pytest.raises(ValueError, match="entity types not in allowed_entity_types: \\['City'\\]"):
        LlamaIndexGraphRAGIndexer(store, allowed_entity_types=["Person"], kg_validation_schema={"City": []},
                                  strict_mode=True)


def test_construction_warnings_and_fallback(caplog):
    store = LlamaIndexGraphRAGDataStore(lm_invoker="store-llm", em_invoker=None)
    caplog.set_level(logging.WARNING)
    indexer = LlamaIndexGraphRAGIndexer(store, llama_index_llm="mine", embed_model="emb", strict_mode=True,
                                        allowed_relation_types=["r"], kg_extractors=[])
    assert caplog.messages == [
        "strict_mode=True but no allowed_entity_types or kg_validation_schema provided. Falling back to non-strict mode.",
        "llama_index_llm parameter is deprecated. graph_store.llm takes precedence.",
        "embed_model parameter is deprecated. Please instantiate the embedding model via LlamaIndexGraphRAGDataStore "
        "instead (e.g., LlamaIndexGraphRAGDataStore(em_invoker=...)).",
    ]
    assert indexer._strict_mode is False and indexer._index.llm == "store-llm"
    assert indexer._index.embed_model == "emb" and indexer._index.embed_kg_nodes is True
    assert indexer._index.kg_extractors == []
    with pytest.raises(TypeError, match="llm"):
        LlamaIndexGraphRAGIndexer(LlamaIndexGraphRAGDataStore(), kg_extractors=[], llm="twice")


class RecordingExtractor:
    def __init__(self, fail=False):
        self.fail = fail

    def __call__(self, nodes):
        if self.fail:
            raise RuntimeError("model down")
        return nodes


def neo4j_store():
    return LlamaIndexNeo4jGraphRAGDataStore(url="http://127.0.0.1:9")


def test_text_nodes():
    plain = LlamaIndexGraphRAGIndexer(LlamaIndexGraphRAGDataStore(), kg_extractors=[])
    from sorvane.model.element import Element

    elements = Element.from_list_dict([element(1, file_id="f", tags=["x"], extra={"a": 1}), element(2)])
    nodes = plain._create_text_nodes(elements, document_id="doc")
    assert [n.metadata for n in nodes] == [{}, {}]
    assert len({n.id_ for n in nodes}) == 2 and len(nodes[0].id_) == 36
    neo = LlamaIndexGraphRAGIndexer(neo4j_store(), kg_extractors=[])
    node = neo._create_text_nodes(elements[:1], document_id="doc", chunk_id="fixed")[0]
    assert node.id_ == "fixed"
    assert node.metadata == {"structure": "paragraph", "document_id": "doc", "source": "s.txt", "source_type": "txt",
                             "loaded_datetime": "d", "chunk_id": "c1", "file_id": "f"}
    assert neo._create_text_nodes(elements[:1], include_metadata=False)[0].metadata == {}
    random_ids = neo._create_text_nodes(elements, document_id="")
    assert random_ids[0].metadata["document_id"] != random_ids[1].metadata["document_id"]


def test_index_failures_become_results(caplog):
    indexer = LlamaIndexGraphRAGIndexer(LlamaIndexGraphRAGDataStore(), kg_extractors=[RecordingExtractor(fail=True)])
    caplog.set_level(logging.ERROR)
    assert indexer.index_file_chunks([element(1)], "f") == {"success": False, "error_message": "model down", "total": 0}
    assert caplog.messages == ["Failed to insert nodes: model down"]
    caplog.clear()
    assert indexer.index_file_chunks([{"metadata": {}}], "f")["success"] is False
    assert caplog.messages == []
    ok = LlamaIndexGraphRAGIndexer(LlamaIndexGraphRAGDataStore(), kg_extractors=[RecordingExtractor()])
    assert ok.index_file_chunks([], "f") == {"success": True, "error_message": "", "total": 0}
    duplicate = ok.index_file_chunks([element(1)], "f", document_id="x")
    assert duplicate["success"] is False and "document_id" in duplicate["error_message"]
    # One id for many nodes would lose all but one of them.
    shared = ok.index_file_chunks([element(1), element(2)], "f", chunk_id="same")
    assert shared["success"] is False and shared["total"] == 0


def test_delete_inside_a_running_loop_fails():
    indexer = LlamaIndexGraphRAGIndexer(LlamaIndexGraphRAGDataStore(), kg_extractors=[])

    async def inside():
        return indexer.delete_file_chunks("f")

    assert asyncio.run(inside())["success"] is False


@pytest.mark.parametrize("name, args", [("get_file_chunks", ("f",)), ("index_chunks", ([],)), ("index_chunk", ({},)),
                                        ("get_chunk", ("c", "f")), ("update_chunk", ({},)),
                                        ("update_chunk_metadata", ("c", "f", {})), ("delete_chunk", ("c", "f")),
                                        ("get_file_chunks", ()), ("get_file_chunks", ("f", 0, 20, "extra")),
                                        ("get_chunk", ())])
def test_unsupported_operations(name, args):
    indexer = LlamaIndexGraphRAGIndexer(LlamaIndexGraphRAGDataStore(), kg_extractors=[])
    with pytest.raises(NotImplementedError) as raised:
        getattr(indexer, name)(*args)
    assert str(raised.value) == f"{name}() is not yet implemented for LlamaIndexGraphRAGIndexer."
    assert indexer.resolve_entities() is None


class Neo4jStandIn:
    """Neo4j's HTTP Cypher endpoint, recording the statements and their parameters."""

    def __init__(self):
        import http.server
        import threading

        self.statements = []
        stand_in = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_POST(self):
                body = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
                stand_in.statements.append((self.path, self.headers.get("Authorization"), body["statements"][0]))
                reply = json.dumps({"results": [{"columns": ["removed"], "data": [{"row": [1]}]}], "errors": []}).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()


class TripletExtractor:
    def __call__(self, nodes):
        for node in nodes:
            node.kg_triplets.append((("Alice", "Person"), "KNOWS", "Bob"))
        return nodes


class Embedder:
    def invoke(self, texts):
        return [[float(len(t))] for t in texts]


def test_neo4j_store_over_http():
    neo = Neo4jStandIn()
    try:
        store = LlamaIndexNeo4jGraphRAGDataStore(url=neo.url, username="neo4j", password="pw", em_invoker=Embedder())
        indexer = LlamaIndexGraphRAGIndexer(store, kg_extractors=[TripletExtractor()])
        assert indexer.index_file_chunks([element(1, file_id="f")], "f")["success"]
        path, auth, statement = neo.statements[0]
        assert path == "/db/neo4j/tx/commit" and auth.startswith("Basic ")
        parameters = statement["parameters"]
        assert parameters["properties"]["document_id"] == "f" and parameters["embedding"] == [15.0]
        assert parameters["rows"] == [{"s": "Alice", "sl": "Person", "r": "KNOWS", "o": "Bob", "ol": ""}]
        assert indexer.delete_file_chunks("f") == {"success": True, "error_message": ""}
        assert neo.statements[1][2]["parameters"] == {"document_id": "f"}
    finally:
        neo.server.shutdown()
        neo.server.server_close()


def test_extractors_accept_a_python_model_and_cap_the_triplets():
    from sorvane.platform.graph_index import TextNode

    class Answer:
        text = json.dumps(TRIPLETS * 3)

    class PythonLLM:
        def __init__(self):
            self.prompts = []

        async def complete(self, prompt):
            self.prompts.append(prompt)
            return Answer()

    llm = PythonLLM()
    nodes = [TextNode(text="one"), TextNode(text="two")]
    DynamicLLMPathExtractor(llm=llm, max_triplets_per_chunk=4, allowed_entity_types=["Person"])(nodes)
    assert [len(n.kg_triplets) for n in nodes] == [4, 4]
    assert 'Entity types: ["Person"]' in llm.prompts[0]
    strict = SchemaLLMPathExtractor(llm=llm, possible_entities=["Person"], possible_relations=None,
                                    kg_validation_schema=None, strict=True, num_workers=1, max_triplets_per_chunk=10)
    fresh = strict([TextNode(text="three")])
    assert fresh[0].kg_triplets == [(("Alice", "Person"), "KNOWS", ("Bob", "Person"))] * 3


def test_the_store_refuses_node_metadata_without_a_json_form_also_through_the_index():
    from sorvane.platform.graph_index import PropertyGraphIndex, TextNode

    store = LlamaIndexGraphRAGDataStore()
    index = PropertyGraphIndex.from_existing(property_graph_store=store)
    for insert in (store.upsert_nodes, index.insert_nodes):
        with pytest.raises(TypeError, match="set"):
            insert([TextNode(text="a", metadata={"tags": {"x"}})])
    assert store.get_nodes() == []


def test_neo4j_store_reports_node_metadata_without_a_json_form_instead_of_writing_it():
    import datetime

    from sorvane.model.element import Element

    neo = Neo4jStandIn()
    try:
        indexer = LlamaIndexGraphRAGIndexer(LlamaIndexNeo4jGraphRAGDataStore(url=neo.url),
                                            kg_extractors=[TripletExtractor()])
        elements = Element.from_list_dict([element(1)])
        elements[0].metadata.when = datetime.date(2024, 1, 2)
        assert indexer.index_file_chunks(elements, "f") == {
            "success": False, "error_message": "Object of type date has no JSON form", "total": 0}
        assert neo.statements == []
    finally:
        neo.server.shutdown()
        neo.server.server_close()


def test_a_dropped_store_closes_its_database(tmp_path):
    path = tmp_path / "g.sqlite"
    store = LlamaIndexGraphRAGDataStore(persist_path=str(path))
    assert store.get_nodes() == []

    def open_on_path():
        return [fd for fd in os.listdir("/proc/self/fd") if os.path.realpath(f"/proc/self/fd/{fd}") == str(path)]

    assert open_on_path()
    del store
    gc.collect()
    assert open_on_path() == []
