"""Image captions from an image-to-caption converter."""

from sorvane._native_image.data_generator.image_data_generator.image_caption_data_generator import (
    ImageCaptionDataGenerator,
)

__all__ = ["ImageCaptionDataGenerator"]
