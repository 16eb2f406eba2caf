"""The graph RAG indexer over a property graph index."""

from sorvane._native.indexer.graph.llama_index_graph_rag_indexer import LlamaIndexGraphRAGIndexer, logger

__all__ = ["LlamaIndexGraphRAGIndexer"]
