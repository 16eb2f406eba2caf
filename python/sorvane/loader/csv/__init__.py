"""Loader of delimited text files (CSV, TSV, PSV, SSV)."""

from sorvane.loader.csv.pandas_loader import PandasLoader

__all__ = ["PandasLoader"]
