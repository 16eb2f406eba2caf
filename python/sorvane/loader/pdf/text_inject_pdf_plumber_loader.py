"""Loads the ruled tables of a PDF filled with the document's words, in place of the earlier text
they cover."""

from sorvane._native.loader.pdf.text_inject_pdf_plumber_loader import TextInjectPDFPlumberLoader
