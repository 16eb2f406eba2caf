"""The XLSX workbook loader."""

from sorvane._native.loader.xlsx.openpyxl_loader import OpenpyxlLoader
