"""sorvane: prepares documents for retrieval-augmented generation.

Every component is reached by its module path, for example
``from sorvane.loader.csv import PandasLoader``; importing ``sorvane`` alone loads nothing else.
The switch of the collector pause (``set_collector_pause``, ``get_collector_pause``) is reached
here and loads the native module when first read. ``__version__`` is the version of the
distribution (the wheel's metadata states the same).
"""

__version__ = "0.1.0"

__all__ = ["get_collector_pause", "set_collector_pause"]


def __getattr__(name):
    if name not in __all__:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    from sorvane import _native

    value = getattr(_native, name)
    globals()[name] = value
    return value


def __dir__():
    # The switches are read lazily: dir() lists them before the first read too.
    return sorted(set(globals()) | set(__all__))
