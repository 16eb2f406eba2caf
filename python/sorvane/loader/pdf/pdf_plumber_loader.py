"""Loads the ruled tables of a PDF as table elements, in place of the earlier text they cover."""

from sorvane._native.loader.pdf.pdf_plumber_loader import PDFPlumberLoader
