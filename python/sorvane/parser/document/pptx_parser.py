"""Structure of PPTX element lists from their slide placeholders."""

from sorvane._native.parser.document.pptx_parser import PPTXParser
