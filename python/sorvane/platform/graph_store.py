"""Graph stores of the graph RAG indexers: LightRAG and Graphiti stores in PostgreSQL, the
Graphiti store in Neo4j, and the event-loop helper their coroutines run on."""

import asyncio
import warnings

from sorvane._native.platform.graph_store import (
    GraphitiGraphRAGDataStore,
    GraphitiNeo4jGraphRAGDataStore,
    LightRAGEngine,
    LightRAGPostgresDataStore,
)

__all__ = [
    "GraphitiGraphRAGDataStore",
    "GraphitiNeo4jGraphRAGDataStore",
    "LightRAGEngine",
    "LightRAGPostgresDataStore",
    "always_get_an_event_loop",
]


def always_get_an_event_loop() -> asyncio.AbstractEventLoop:
    """The thread's open event loop, else a new one made the thread's current loop."""
    running = asyncio._get_running_loop()
    if running is not None:
        return running
    loop = None
    try:
        # Asking the policy for the thread's loop warns on some versions; the answer is all we want.
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            loop = asyncio.get_event_loop_policy().get_event_loop()
    except RuntimeError:
        pass
    if loop is None or loop.is_closed():
        loop = asyncio.new_event_loop()
        asyncio.set_event_loop(loop)
    return loop
