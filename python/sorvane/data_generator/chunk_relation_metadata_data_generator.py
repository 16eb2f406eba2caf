"""Chunk relation metadata for element lists that were not cut by a chunker."""

from sorvane._native.data_generator.chunk_relation_metadata_data_generator import (
    _CHUNK_RELATION_FIELDS,
    ChunkRelationMetadataDataGenerator,
)

__all__ = ["ChunkRelationMetadataDataGenerator"]
