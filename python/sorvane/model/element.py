"""The element record, its dictionary form and the structure names."""

from sorvane._native import ValidationError
from sorvane._native.model.element import (
    AUDIO,
    FOOTER,
    FOOTNOTE,
    HEADER,
    HEADING,
    IMAGE,
    MAX_HEADING_LEVEL,
    PAGE,
    PARAGRAPH,
    TABLE,
    TITLE,
    UNCATEGORIZED_TEXT,
    VIDEO,
    Element,
)
from sorvane.model.element_metadata import ElementMetadata
