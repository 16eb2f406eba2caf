"""Structure of PDF element lists from the font, position and role metadata of their loaders."""

from sorvane._native.parser.document.pdf_parser import (
    FOOTER_THRESHOLD_POSITION,
    FOOTNOTE_POSITION_RATIO,
    HEADER_THRESHOLD_POSITION,
    PDFParser,
)
