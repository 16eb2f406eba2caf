"""Document-structure parsers, one per document format.

- DOCXParser: defines the structure of DOCX documents.
- GoogleDocsJSONParser: defines the structure of Google Docs API JSON exports.
- PDFParser: defines the structure of PDF documents.
- PPTXParser: defines the structure of PowerPoint documents (PPTX).
- TXTParser: defines the structure of plain text documents (TXT).
- XLSXParser: defines the structure of Excel documents (XLSX).
"""

from sorvane.parser.document.docx_parser import DOCXParser
from sorvane.parser.document.google_docs_json_parser import GoogleDocsJSONParser
from sorvane.parser.document.pdf_parser import PDFParser
from sorvane.parser.document.pptx_parser import PPTXParser
from sorvane.parser.document.txt_parser import TXTParser
from sorvane.parser.document.xlsx_parser import XLSXParser

__all__ = ["DOCXParser", "GoogleDocsJSONParser", "PDFParser", "PPTXParser", "TXTParser", "XLSXParser"]
