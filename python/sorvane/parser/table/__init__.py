"""Table parsers: captions for the tables of any document format."""

from sorvane.parser.table.table_caption_parser import TableCaptionParser

__all__ = ["TableCaptionParser"]
