"""Turns a Vantiro crawl record file into one table element per record."""

from sorvane._native.loader.json.vantiro_json_loader import VantiroJSONLoader
