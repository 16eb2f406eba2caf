"""Tables in markdown, CSV, HTML or YAML, cut with repeated headers and captions."""

from sorvane._native.chunker.table.table_chunker import CSV, HTML, MARKDOWN, YAML, TableChunker
