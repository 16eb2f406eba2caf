"""Sends a PDF to Adobe PDF Extract and returns its result archive as a dictionary."""

from sorvane._native.loader.pdf.adobe_pdf_extract_loader import AdobePDFExtractLoader
