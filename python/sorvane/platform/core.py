"""The platform core library: the retry configuration record."""

from sorvane._native.platform.core import RetryConfig

__all__ = ["RetryConfig"]
