"""The plain-text loader."""

from sorvane.loader.txt.txt_loader import TXTLoader

__all__ = ["TXTLoader"]
