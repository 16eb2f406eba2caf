"""The page request of the Lumeq web-search service."""

from sorvane._native.platform.lumeq import GetWebPageRequest

__all__ = ["GetWebPageRequest"]
