"""The PDF loaders."""

from sorvane.loader.pdf.pdf_miner_loader import PDFMinerLoader
from sorvane.loader.pdf.pdf_miner_word_loader import PDFMinerWordLoader
from sorvane.loader.pdf.pymupdf_loader import PyMuPDFLoader
from sorvane.loader.pdf.pymupdf_span_loader import PyMuPDFSpanLoader
from sorvane.loader.pdf.pdf_page_loader import PDFPageLoader

__all__ = ["PDFMinerLoader", "PDFMinerWordLoader", "PyMuPDFLoader", "PyMuPDFSpanLoader", "PDFPageLoader"]
