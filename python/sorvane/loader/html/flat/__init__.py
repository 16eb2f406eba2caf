"""The flat HTML loader."""

from sorvane.loader.html.flat.html_flat_loader import HTMLFlatLoader

__all__ = ["HTMLFlatLoader"]
