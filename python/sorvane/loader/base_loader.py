"""The loader contract."""

from sorvane._native.loader.base_loader import BaseLoader
