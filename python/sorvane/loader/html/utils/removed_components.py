"""Rules that drop whole page components (script and style elements by default)."""

from sorvane._native.loader.html.utils.removed_components import RemovedComponents
