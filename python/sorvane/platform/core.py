"""The platform core library: the retry configuration record, the chunk record and the runner
of store operations that may be coroutines."""

from sorvane._native.platform.core import Chunk, RetryConfig, syncify

__all__ = ["Chunk", "RetryConfig", "syncify"]
