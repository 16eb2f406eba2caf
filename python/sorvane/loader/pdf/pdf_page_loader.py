"""Loads every page of a PDF as a page element that folds in what earlier loaders made for it."""

from sorvane._native.loader.pdf.pdf_page_loader import PDFPageLoader
