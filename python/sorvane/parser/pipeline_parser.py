"""Several parsers run one after the other over one element list."""

from sorvane._native.parser.pipeline_parser import PipelineParser
