"""Defines an abstract base class for routing in document processing.

Provides a base router class that concrete routers extend with their own routing logic for
document processing workflows.
"""

from sorvane._native.tvr_router.base_tvr_router import BaseTVRRouter
