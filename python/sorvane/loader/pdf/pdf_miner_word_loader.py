"""Loads a PDF as one positioned, styled text element per word."""

from sorvane._native.loader.pdf.pdf_miner_word_loader import PDFMinerWordLoader
