"""Heading-aware chunking of structured elements, mapped back to the elements it came from."""

from sorvane._native.chunker.structured_element.structured_element_chunker import (
    BOUNDARY_STRUCTURES,
    NON_TEXT_STRUCTURE,
    StructuredElementChunker,
    default_text_splitter,
)
