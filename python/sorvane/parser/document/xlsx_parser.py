"""Final form of the sheet tables of XLSX element lists."""

from sorvane._native.parser.document.xlsx_parser import DEFAULT_SHEET_NAME_PATTERN, XLSXParser
