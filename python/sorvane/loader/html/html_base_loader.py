"""The common base of the HTML loaders: accepts HTML text and hands it to a page conversion."""

from sorvane._native.loader.html.html_base_loader import HTMLBaseLoader
