"""Parsers give a loaded element list its structure; pipelines chain them."""

from sorvane.parser.base_parser import BaseParser
from sorvane.parser.pipeline_parser import PipelineParser

__all__ = ["BaseParser", "PipelineParser"]
