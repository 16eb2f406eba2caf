"""sorvane: prepares documents for retrieval-augmented generation.

Every component is reached by its module path, for example
``from sorvane.loader.csv import PandasLoader``; importing ``sorvane`` alone loads nothing else.
"""
