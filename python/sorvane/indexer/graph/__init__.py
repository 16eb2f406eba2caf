"""Graph RAG indexers: chunks become a knowledge graph in a graph store."""

from sorvane.indexer.graph.light_rag_graph_rag_indexer import LightRAGGraphRAGIndexer
from sorvane.indexer.graph.llama_index_graph_rag_indexer import LlamaIndexGraphRAGIndexer

__all__ = ["LlamaIndexGraphRAGIndexer", "LightRAGGraphRAGIndexer"]
