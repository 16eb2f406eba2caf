"""Loaders turn a source into an element list; pipelines chain them."""

from sorvane.loader.base_loader import BaseLoader
from sorvane.loader.pipeline_loader import PipelineLoader

__all__ = ["BaseLoader", "PipelineLoader"]
