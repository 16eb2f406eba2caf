"""Structure of plain-text element lists: uncategorized elements become paragraphs."""

from sorvane._native.parser.document.txt_parser import TXTParser
