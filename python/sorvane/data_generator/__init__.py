"""Data generators enrich the element list of one chunked document before it is indexed.

The generators of the optional feature groups ("image", "pii") live in extension modules of
their own and are loaded on first access, so the package works without them.
"""

import importlib

from sorvane.data_generator.base_data_generator import BaseDataGenerator
from sorvane.data_generator.chunk_relation_metadata_data_generator import ChunkRelationMetadataDataGenerator
from sorvane.data_generator.text_rewrite_data_generator.llm_text_rewrite_data_generator import (
    LLMTextRewriteDataGenerator,
)

# Class name -> (module that defines it, optional feature group it needs).
_OPTIONAL_IMPORTS = {
    "ImageCaptionDataGenerator": (
        "sorvane.data_generator.image_data_generator.image_caption_data_generator",
        "image",
    ),
    "MultiModelImageCaptionDataGenerator": (
        "sorvane.data_generator.image_data_generator.multi_model_image_caption_data_generator",
        "image",
    ),
    "PIITextAnonymizationDataGenerator": (
        "sorvane.data_generator.pii_data_generator.pii_text_anonymization_data_generator",
        "pii",
    ),
}

__all__ = [
    "BaseDataGenerator",
    "ChunkRelationMetadataDataGenerator",
    "ImageCaptionDataGenerator",
    "LLMTextRewriteDataGenerator",
    "MultiModelImageCaptionDataGenerator",
    "PIITextAnonymizationDataGenerator",
]


def _install_command(group):
    # The optional groups are extension modules built next to the main one.
    return f"cmake -DSORVANE_EXTRAS={group}"


def __getattr__(name):
    if name not in _OPTIONAL_IMPORTS:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    module_path, group = _OPTIONAL_IMPORTS[name]
    try:
        value = getattr(importlib.import_module(module_path), name)
    except ImportError as error:
        raise ImportError(
            f"'{name}' requires the '{group}' extra. Install it with: `{_install_command(group)}`"
        ) from error
    globals()[name] = value
    return value
