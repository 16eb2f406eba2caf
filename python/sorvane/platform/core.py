"""The chunk record and the runner of store operations that may be coroutines."""

from sorvane._native.platform.core import Chunk, syncify

__all__ = ["Chunk", "syncify"]
