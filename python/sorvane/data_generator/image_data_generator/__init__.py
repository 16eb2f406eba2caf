"""Image caption generators (optional feature group "image")."""

from sorvane.data_generator.image_data_generator.image_caption_data_generator import ImageCaptionDataGenerator
from sorvane.data_generator.image_data_generator.multi_model_image_caption_data_generator import (
    MultiModelImageCaptionDataGenerator,
)

__all__ = ["ImageCaptionDataGenerator", "MultiModelImageCaptionDataGenerator"]
