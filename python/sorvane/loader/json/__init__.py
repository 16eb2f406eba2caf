"""Loaders of JSON files: stored element lists and Vantiro crawl records."""

from sorvane.loader.json import json_elements_loader, vantiro_json_loader
from sorvane.loader.json.json_elements_loader import JSONElementsLoader
from sorvane.loader.json.vantiro_json_loader import VantiroJSONLoader

__all__ = ["JSONElementsLoader", "VantiroJSONLoader"]
