"""Keeps chunks in a vector data store chosen per call."""

from sorvane._native.indexer.vector.vector_db_indexer import (
    CHUNK_IDENTITY_METADATA_KEYS,
    DEFAULT_BATCH_SIZE,
    DEFAULT_CACHE_SIZE,
    DEFAULT_DATA_STORE_MAP,
    DEFAULT_EM_INVOKER_MAP,
    DEFAULT_MAX_RETRIES,
    DEFAULT_RETRYABLE_EXCEPTIONS,
    METADATA_CHUNK_ID_KEY,
    METADATA_FILE_ID_KEY,
    ESNotFoundError,
    OSNotFoundError,
    VectorDBIndexer,
)

__all__ = ["VectorDBIndexer"]
