"""Loads a web page's HTML text into a title element and merged, tag-path labelled elements."""

# The walk stops where the base-element handlers say; loading them prepares the SVG renderer.
from sorvane.loader.html.flat import html_flat_base_handler  # noqa: F401
from sorvane._native.loader.html.flat.html_flat_loader import HTMLFlatLoader
