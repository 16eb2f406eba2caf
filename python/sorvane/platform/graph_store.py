"""Graph stores of the graph RAG indexers: LightRAG and Graphiti stores in PostgreSQL, the
Graphiti store in Neo4j, and the event-loop helper their coroutines run on."""

from sorvane._native.platform.graph_store import (
    GraphitiGraphRAGDataStore,
    GraphitiNeo4jGraphRAGDataStore,
    LightRAGEngine,
    LightRAGPostgresDataStore,
    always_get_an_event_loop,
)

__all__ = [
    "GraphitiGraphRAGDataStore",
    "GraphitiNeo4jGraphRAGDataStore",
    "LightRAGEngine",
    "LightRAGPostgresDataStore",
    "always_get_an_event_loop",
]
