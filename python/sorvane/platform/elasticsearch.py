"""The error kinds of the elasticsearch store's client."""

from sorvane._native.platform.elasticsearch import ApiError, ConnectionError, ConnectionTimeout, NotFoundError

__all__ = ["ApiError", "ConnectionError", "ConnectionTimeout", "NotFoundError"]
