"""The section-by-section DOCX loader."""

from sorvane._native.loader.docx.python_docx_loader import PythonDOCXLoader
