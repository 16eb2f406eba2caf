"""The flat table builder: table rows laid out as a grid with spans, typed and split into
tables that each begin with one header row."""

from sorvane._native.loader.html.utils.flat_table_utils import FlatTableUtils
