"""The indexer contracts and the indexer package exports."""

import importlib

import pytest

import sorvane.indexer as indexer_package
from sorvane.indexer import BaseIndexer
from sorvane.indexer.graph.graph_rag_indexer import BaseGraphRAGIndexer

OPERATIONS = ["index_file_chunks", "get_file_chunks", "delete_file_chunks", "index_chunks", "index_chunk",
              "get_chunk", "update_chunk", "update_chunk_metadata", "delete_chunk"]


def concrete(base, names, extra=None):
    namespace = {name: (lambda self, *args, **kwargs: super(type(self), self)) for name in names}
    namespace.update(extra or {})
    return type("Concrete", (base,), namespace)


def test_every_operation_must_be_given():
    for missing in OPERATIONS:
        with pytest.raises(TypeError, match=f"abstract class Concrete with abstract method {missing}"):
            concrete(BaseIndexer, [n for n in OPERATIONS if n != missing])()
    indexer = concrete(BaseIndexer, OPERATIONS)()
    for name in OPERATIONS:
        assert getattr(BaseIndexer, name)(indexer, "a", "b", option=1) is None


def test_graph_contract_adds_resolve_entities():
    with pytest.raises(TypeError, match="resolve_entities"):
        concrete(BaseGraphRAGIndexer, OPERATIONS)()
    indexer = concrete(BaseGraphRAGIndexer, OPERATIONS, {"resolve_entities": lambda self: None})()
    assert isinstance(indexer, BaseIndexer)
    with pytest.raises(NotImplementedError) as raised:
        BaseGraphRAGIndexer.resolve_entities(indexer)
    assert str(raised.value) == ""
    with pytest.raises(TypeError):
        BaseGraphRAGIndexer.resolve_entities(indexer, option=1)


def test_exports_and_module_paths():
    assert indexer_package.__all__ == ["BaseIndexer"]
    assert BaseIndexer.__module__ == "sorvane.indexer.base_indexer"
    assert BaseGraphRAGIndexer.__module__ == "sorvane.indexer.graph.graph_rag_indexer"
    assert importlib.import_module("sorvane.indexer.vector").__all__ == ["VectorDBIndexer"]
    assert importlib.import_module("sorvane.indexer.graph").__all__ == ["LlamaIndexGraphRAGIndexer"]
