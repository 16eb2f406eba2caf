"""Loads the ruled and text-aligned tables of a PDF, page by page, in place of the earlier text
they cover."""

from sorvane._native.loader.pdf.tabula_loader import TabulaLoader
