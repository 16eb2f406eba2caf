"""Structure of DOCX element lists from their paragraph style names."""

from sorvane._native.parser.document.docx_parser import DOCXParser
