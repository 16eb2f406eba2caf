"""Data stores: the result cache of pipelines, and the vector data stores of the indexers with
their capabilities, filters (F) and query options."""

from sorvane._native.platform.datastore import (
    CHUNK_KEYS,
    BaseDataStore,
    BaseVectorCapability,
    ChromaDataStore,
    ChromaVectorCapability,
    ElasticsearchDataStore,
    ElasticsearchVectorCapability,
    F,
    FilterClause,
    FulltextCapability,
    HybridCache,
    LlamaIndexGraphRAGDataStore,
    LlamaIndexNeo4jGraphRAGDataStore,
    OpenSearchDataStore,
    OpenSearchVectorCapability,
    QueryOptions,
    generate_cache_key,
)

__all__ = [
    "BaseDataStore",
    "BaseVectorCapability",
    "CHUNK_KEYS",
    "ChromaDataStore",
    "ChromaVectorCapability",
    "ElasticsearchDataStore",
    "ElasticsearchVectorCapability",
    "F",
    "FilterClause",
    "FulltextCapability",
    "HybridCache",
    "LlamaIndexGraphRAGDataStore",
    "LlamaIndexNeo4jGraphRAGDataStore",
    "OpenSearchDataStore",
    "OpenSearchVectorCapability",
    "QueryOptions",
    "generate_cache_key",
]
