"""Reads a stored element list back, optionally re-keyed for a new file identifier."""

from sorvane._native.loader.json.json_elements_loader import JSON, JSONElementsLoader
