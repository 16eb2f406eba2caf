"""Loads a PDF as one styled element per text span and one per image, with links and coordinates."""

from sorvane._native.loader.pdf.pymupdf_span_loader import PyMuPDFSpanLoader
