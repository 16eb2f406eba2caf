"""Sends a PDF to the Umbrix Vision OCR service and returns its answer once it reports success."""

from sorvane._native.loader.pdf.umbrix_vision_ocr_loader import UmbrixVisionOCRLoader
