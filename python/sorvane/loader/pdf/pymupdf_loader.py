"""Loads a PDF as one styled element per text block and one per image, with links and coordinates."""

from sorvane._native.loader.pdf.pymupdf_loader import PyMuPDFLoader
