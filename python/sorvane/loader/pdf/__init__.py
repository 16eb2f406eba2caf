"""The PDF loaders."""

from sorvane.loader.pdf.adobe_pdf_extract_loader import AdobePDFExtractLoader
from sorvane.loader.pdf.azure_ai_document_intelligence_loader import AzureAIDocumentIntelligenceLoader
from sorvane.loader.pdf.azure_ai_document_intelligence_raw_loader import AzureAIDocumentIntelligenceRawLoader
from sorvane.loader.pdf.umbrix_vision_ocr_loader import UmbrixVisionOCRLoader
from sorvane.loader.pdf.pdf_miner_loader import PDFMinerLoader
from sorvane.loader.pdf.pdf_miner_word_loader import PDFMinerWordLoader
from sorvane.loader.pdf.pdf_page_loader import PDFPageLoader
from sorvane.loader.pdf.pdf_plumber_loader import PDFPlumberLoader
from sorvane.loader.pdf.pymupdf_loader import PyMuPDFLoader
from sorvane.loader.pdf.pymupdf_span_loader import PyMuPDFSpanLoader
from sorvane.loader.pdf.tabula_loader import TabulaLoader
from sorvane.loader.pdf.text_inject_pdf_plumber_loader import TextInjectPDFPlumberLoader

__all__ = [
    "AdobePDFExtractLoader",
    "AzureAIDocumentIntelligenceLoader",
    "AzureAIDocumentIntelligenceRawLoader",
    "UmbrixVisionOCRLoader",
    "PDFMinerLoader",
    "PDFPageLoader",
    "PDFMinerWordLoader",
    "PDFPlumberLoader",
    "PyMuPDFLoader",
    "PyMuPDFSpanLoader",
    "TabulaLoader",
    "TextInjectPDFPlumberLoader",
]
