"""PDF documents read page by page on MuPDF: the pages that the page helpers render and measure."""

from sorvane._native.platform.pdf import Document, Page, Rect
