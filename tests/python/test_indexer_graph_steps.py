"""A subclass of a graph indexer that replaces its chunk or node builder is called by every
indexing operation, its very answer is what the store gets, and a wrong answer is refused naming
the step, with nothing written."""

import json

import pytest

from sorvane.indexer.graph import LlamaIndexGraphRAGIndexer
from sorvane.indexer.graph.graphiti_graph_rag_indexer import GraphitiGraphRAGIndexer
from sorvane.platform.datastore import LlamaIndexGraphRAGDataStore
from test_indexer_graph_graphiti import RecordingStore, element

GRAPHITI_OPERATIONS = {
    "index_file_chunks": lambda ix: ix.index_file_chunks([element("c1"), element("c2")], "F"),
    "index_chunks": lambda ix: ix.index_chunks([element("c1", file_id="A"), element("c2", file_id="B")]),
    "index_chunk": lambda ix: ix.index_chunk(element("c1")),
    "index": lambda ix: ix.index([element("c1"), element("c2")], document_id="D"),
}


@pytest.mark.parametrize("operation", GRAPHITI_OPERATIONS)
def test_every_graphiti_indexing_calls_a_replaced_chunk_builder(operation):
    calls = []

    class Recording(GraphitiGraphRAGIndexer):
        def _create_chunks(self, elements, file_id):
            calls.append((len(elements), file_id))
            return super()._create_chunks(elements, file_id)

    replaced, ours = RecordingStore(), RecordingStore()
    answered = GRAPHITI_OPERATIONS[operation](Recording(replaced))
    assert calls and answered == GRAPHITI_OPERATIONS[operation](GraphitiGraphRAGIndexer(ours))
    assert replaced.calls == ours.calls


def test_the_chunks_a_replacement_builds_are_the_ones_stored():
    class Renaming(GraphitiGraphRAGIndexer):
        def _create_chunks(self, elements, file_id):
            chunks = super()._create_chunks(elements, file_id)
            for chunk in chunks:
                chunk.metadata["kind"] = "renamed"
            return chunks

    store = RecordingStore()
    assert Renaming(store).index_chunk(element("c1"))["success"]
    assert [chunk.metadata for chunk in store.calls[0][2]["chunks"]] == [{"document_id": "A", "kind": "renamed"}]


# (replacement of _create_chunks, operation, words of the failure result)
GRAPHITI_WRONG_ANSWERS = [
    (lambda self, elements, file_id: [], "index_file_chunks", "_create_chunks returned 0 chunks for 2 elements"),
    (lambda self, elements, file_id: GraphitiGraphRAGIndexer._create_chunks(self, elements * 2, file_id),
     "index_chunks", "_create_chunks returned 2 chunks for 1 elements"),
    (lambda self, elements, file_id: "chunks", "index_chunk",
     "_create_chunks returned str, expected List[sorvane.platform.core.Chunk]"),
    (lambda self, elements, file_id: [{"id": "c1"}], "index", "_create_chunks returned list[dict], expected List["),
]


@pytest.mark.parametrize("replacement, operation, words", GRAPHITI_WRONG_ANSWERS)
def test_a_wrong_chunk_list_is_refused_naming_the_step(replacement, operation, words):
    store = RecordingStore()
    answer = GRAPHITI_OPERATIONS[operation](type("Lying", (GraphitiGraphRAGIndexer,), {"_create_chunks": replacement})(store))
    assert answer["success"] is False and words in answer["error_message"]
    assert store.calls == []


class TripletModel:
    def complete(self, prompt):
        return json.dumps([{"subject": {"name": "Ann", "type": "Person"}, "relation": "KNOWS",
                            "object": {"name": "Bo", "type": "Person"}}])


def graph_element(i):
    return {"text": f"Ann met Bo {i}", "metadata": {"source": "s", "source_type": "txt", "loaded_datetime": "d"}}


def indexed(cls):
    """The answer of indexing two elements, and what the store then holds (without the random ids)."""
    store = LlamaIndexGraphRAGDataStore(lm_invoker=TripletModel())
    answer = cls(store).index_file_chunks([graph_element(1), graph_element(2)], "file")
    return answer, sorted(node["text"] for node in store.get_nodes()), store.get_triplets()


def test_the_graph_indexer_calls_a_replaced_node_builder_and_inserts_its_very_nodes():
    built, inserted = [], []

    class Recording(LlamaIndexGraphRAGIndexer):
        def _create_text_nodes(self, elements, include_metadata=True, document_id=None, chunk_id=None, **kwargs):
            built.extend(super()._create_text_nodes(elements, include_metadata, document_id, chunk_id))
            return built

        def _insert_nodes(self, nodes):
            inserted.extend(nodes)
            return super()._insert_nodes(nodes)

    assert indexed(Recording) == indexed(LlamaIndexGraphRAGIndexer)
    assert len(built) == 2 and all(a is b for a, b in zip(built, inserted))
    assert [node.ref_doc_id for node in built] == ["file", "file"]


# (replacement of _create_text_nodes, words of the failure result)
GRAPH_WRONG_ANSWERS = [
    (lambda self, elements, *args, **kwargs: [], "_create_text_nodes returned 0 nodes for 2 elements"),
    (lambda self, elements, *args, **kwargs: LlamaIndexGraphRAGIndexer._create_text_nodes(self, elements * 2),
     "_create_text_nodes returned 4 nodes for 2 elements"),
    (lambda self, elements, *args, **kwargs: ["Ann met Bo"], "_create_text_nodes returned list[str], expected List["),
    (lambda self, elements, *args, **kwargs: None, "_create_text_nodes returned NoneType, expected List["),
]


@pytest.mark.parametrize("replacement, words", GRAPH_WRONG_ANSWERS)
def test_a_wrong_node_list_is_refused_naming_the_step(replacement, words):
    answer, texts, triplets = indexed(type("Lying", (LlamaIndexGraphRAGIndexer,), {"_create_text_nodes": replacement}))
    assert answer["success"] is False and words in answer["error_message"]
    assert texts == [] and triplets == []


def test_the_node_builder_runs_ours_when_called_directly():
    indexer = LlamaIndexGraphRAGIndexer(LlamaIndexGraphRAGDataStore(), kg_extractors=[])
    from sorvane.model.element import Element
    nodes = indexer._create_text_nodes([Element.from_dict(graph_element(1))], document_id="doc", unused=1)
    assert [(node.text, node.ref_doc_id) for node in nodes] == [("Ann met Bo 1", "doc")]
    with pytest.raises(ValueError, match="chunk_id can only be given when indexing a single element"):
        indexer._create_text_nodes([Element.from_dict(graph_element(i)) for i in range(2)], chunk_id="one")


def built_by(extractors):
    return lambda self, llama_index_llm, allowed_entity_types, allowed_relation_types, kg_validation_schema, \
        strict_mode, max_triplets_per_chunk, num_workers: extractors


# (the extractor step's answer, the type its refusal names)
WRONG_EXTRACTORS = [
    (None, "NoneType"),
    ("extractors", "str"),
    ({"implicit": lambda nodes: nodes}, "dict"),
    ([lambda nodes: nodes, "not callable"], "list"),
]


@pytest.mark.parametrize("answer, answered", WRONG_EXTRACTORS)
def test_extractors_that_cannot_be_run_are_refused_naming_the_step(answer, answered):
    cls = type("Lying", (LlamaIndexGraphRAGIndexer,), {"_build_kg_extractors": built_by(answer)})
    with pytest.raises(TypeError, match=f"^_build_kg_extractors returned {answered}, expected list"):
        cls(LlamaIndexGraphRAGDataStore(lm_invoker=TripletModel()))


def test_the_extractors_a_replacement_builds_are_the_ones_run():
    seen = []

    def tag(nodes):
        seen.extend(node.text for node in nodes)
        return nodes

    cls = type("Own", (LlamaIndexGraphRAGIndexer,), {"_build_kg_extractors": built_by((tag,))})
    answer, texts, triplets = indexed(cls)
    assert answer["success"] and sorted(seen) == texts == ["Ann met Bo 1", "Ann met Bo 2"]
    assert triplets == []
