"""Loads a text file (by detected MIME type) as one element per line."""

from sorvane._native.loader.txt.txt_loader import TXTLoader
