"""Image files to image elements with the picture in base64."""

from sorvane._native.loader.image.image_loader import ImageLoader
