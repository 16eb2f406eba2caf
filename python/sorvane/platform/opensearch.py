"""The error kinds of the opensearch store's client."""

from sorvane._native.platform.opensearch import ApiError, ConnectionError, ConnectionTimeout, NotFoundError

__all__ = ["ApiError", "ConnectionError", "ConnectionTimeout", "NotFoundError"]
