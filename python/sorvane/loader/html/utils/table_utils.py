"""Table items of the nested content tree and their pipe-table texts."""

from sorvane._native.loader.html.utils.table_utils import TableUtils
