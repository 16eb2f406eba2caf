"""The PPTX loader: text frames, pictures, tables and charts."""

from sorvane._native.loader.pptx.python_pptx_loader import UNTITLED_CHART, PythonPPTXLoader
