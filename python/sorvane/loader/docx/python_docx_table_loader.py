"""The DOCX table swap loader."""

from sorvane._native.loader.docx.python_docx_table_loader import PythonDOCXTableLoader
