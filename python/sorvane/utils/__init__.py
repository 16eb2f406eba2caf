"""Shared helpers; the file helpers and the HTML vocabulary are reached by their module paths."""

from sorvane.utils.async_utils import run_async_in_sync

__all__ = ["run_async_in_sync"]
