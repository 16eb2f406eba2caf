"""The result cache of pipelines and the cache keys it is addressed by."""

from sorvane._native.platform.datastore import HybridCache, generate_cache_key

__all__ = ["HybridCache", "generate_cache_key"]
