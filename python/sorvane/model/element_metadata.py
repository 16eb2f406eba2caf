"""The metadata record of an element and the source types."""

from sorvane._native import ValidationError
from sorvane._native.model.element_metadata import (
    AUDIO,
    CSV,
    DOCX,
    GOOGLE_DOCS,
    HTML,
    IMAGE,
    PDF,
    PPTX,
    TXT,
    VANTIRO,
    VIDEO,
    XLSX,
    ElementMetadata,
)
