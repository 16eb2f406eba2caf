"""Runs several validators over one input and returns their results."""

from sorvane._native.validator.pipeline_validator import PipelineValidator

__all__ = ["PipelineValidator"]
