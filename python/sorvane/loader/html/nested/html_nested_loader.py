"""Loads a web page's HTML text into the nested content tree of its body."""

from sorvane._native.loader.html.nested.html_nested_loader import HTMLNestedLoader
