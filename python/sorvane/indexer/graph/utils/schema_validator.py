"""The check of a knowledge-graph validation schema."""

from sorvane._native.indexer.graph.utils.schema_validator import validate_kg_schema

__all__ = ["validate_kg_schema"]
