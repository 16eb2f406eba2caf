"""The property graph index of the graph indexers: text nodes, path extractors and a chat model."""

from sorvane._native.platform.graph_index import (
    DynamicLLMPathExtractor,
    ImplicitPathExtractor,
    MetadataMode,
    OpenAILikeLLM,
    PropertyGraphIndex,
    SchemaLLMPathExtractor,
    TextNode,
)

__all__ = [
    "DynamicLLMPathExtractor",
    "ImplicitPathExtractor",
    "MetadataMode",
    "OpenAILikeLLM",
    "PropertyGraphIndex",
    "SchemaLLMPathExtractor",
    "TextNode",
]
