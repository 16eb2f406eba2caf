"""XLSX workbooks: one table element per sheet."""

from sorvane.loader.xlsx.openpyxl_loader import OpenpyxlLoader

__all__ = ["OpenpyxlLoader"]
