"""Image captions from a language model chosen per call."""

from sorvane._native_image.data_generator.image_data_generator.multi_model_image_caption_data_generator import (
    DEFAULT_MODEL_ID,
    MultiModelImageCaptionDataGenerator,
)

__all__ = ["MultiModelImageCaptionDataGenerator"]
