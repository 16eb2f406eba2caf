"""Loads a PDF as one positioned, styled text element per text container."""

from sorvane._native.loader.pdf.pdf_miner_loader import PDFMinerLoader
