"""This module provides functionality for routing / determining the appropriate loader type based on the input source."""

# The video helpers start GStreamer once when first loaded; the router consults their detector.
import sorvane.loader.video.video_loader_utils  # noqa: F401
from sorvane._native.tvr_router.loader_router import LoaderRouter
