"""Validators check one input file against size, page, character and duration limits."""

from sorvane.validator.character_count_validator import CharacterCountValidator
from sorvane.validator.file_size_validator import FileSizeValidator
from sorvane.validator.media_duration_validator import MediaDurationValidator
from sorvane.validator.page_count_validator import PageCountValidator
from sorvane.validator.pipeline_validator import PipelineValidator

__all__ = [
    "CharacterCountValidator",
    "FileSizeValidator",
    "MediaDurationValidator",
    "PageCountValidator",
    "PipelineValidator",
]
