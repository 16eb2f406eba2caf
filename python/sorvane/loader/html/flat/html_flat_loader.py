"""Loads a web page's HTML text into a title element and merged, tag-path labelled elements."""

from sorvane._native.loader.html.flat.html_flat_loader import HTMLFlatLoader
