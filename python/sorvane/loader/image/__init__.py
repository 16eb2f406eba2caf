"""The image loader: one image element per picture or frame."""

from sorvane.loader.image.image_loader import ImageLoader

__all__ = ["ImageLoader"]
