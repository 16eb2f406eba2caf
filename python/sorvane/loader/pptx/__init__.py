"""PowerPoint presentation loader."""

from sorvane.loader.pptx.python_pptx_loader import PythonPPTXLoader

__all__ = ["PythonPPTXLoader"]
