"""The DOCX loader with images, notes and links."""

from sorvane._native.loader.docx.docx2python_loader import DOCX2PythonLoader
