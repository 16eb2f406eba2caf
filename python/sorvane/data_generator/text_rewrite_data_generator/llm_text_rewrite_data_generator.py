"""Language-model rewriting of element text."""

from sorvane._native.data_generator.text_rewrite_data_generator.llm_text_rewrite_data_generator import (
    DEFAULT_MAX_CONCURRENT_REQUESTS,
    DEFAULT_MODEL_ID,
    DEFAULT_SYSTEM_PROMPT,
    DEFAULT_USER_PROMPT,
    LLMTextRewriteDataGenerator,
)

__all__ = ["LLMTextRewriteDataGenerator"]
