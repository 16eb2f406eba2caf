from sorvane._native.loader.csv.pandas_loader import CSV_VARIANTS, PandasLoader

__all__ = ["CSV_VARIANTS", "PandasLoader"]
