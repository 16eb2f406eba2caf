"""The chunker contract."""

from sorvane._native.chunker.base_chunker import BaseChunker
