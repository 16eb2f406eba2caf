"""Word document loaders: docx2python-style, python-docx-style and the table swap."""

from sorvane.loader.docx.docx2python_loader import DOCX2PythonLoader
from sorvane.loader.docx.python_docx_loader import PythonDOCXLoader
from sorvane.loader.docx.python_docx_table_loader import PythonDOCXTableLoader

__all__ = ["PythonDOCXLoader", "PythonDOCXTableLoader", "DOCX2PythonLoader"]
