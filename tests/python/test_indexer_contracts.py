"""The indexer contracts and the indexer package exports."""

import importlib
import subprocess
import sys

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
    graph = importlib.import_module("sorvane.indexer.graph")
    assert graph.__all__ == ["LlamaIndexGraphRAGIndexer", "LightRAGGraphRAGIndexer"]
    assert not hasattr(graph, "GraphitiGraphRAGIndexer") and not hasattr(graph, "BaseGraphRAGIndexer")


def test_packages_load_what_they_should():
    # A fresh interpreter: the indexer package leaves both subpackages alone, and loading the
    # Graphiti module loads the graph package with both exported indexers, LightRAG's first.
    script = (
        "import sys, sorvane.indexer\n"
        "assert 'sorvane.indexer.graph' not in sys.modules and 'sorvane.indexer.vector' not in sys.modules\n"
        "import sorvane.indexer.graph.graphiti_graph_rag_indexer\n"
        "names = [n for n in sys.modules if n.startswith('sorvane.indexer.graph.') and 'rag_indexer' in n]\n"
        "print(names)\n"
    )
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True).stdout
    assert out.strip() == str(["sorvane.indexer.graph.light_rag_graph_rag_indexer",
                               "sorvane.indexer.graph.llama_index_graph_rag_indexer",
                               "sorvane.indexer.graph.graphiti_graph_rag_indexer"])
