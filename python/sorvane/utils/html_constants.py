"""The key and tag vocabulary of the HTML loaders and parsers."""

from sorvane._native.utils.html_constants import (
    FORMATTING_TAGS,
    SPACING,
    ContentDataKeys,
    ErrorMessage,
    HTMLTags,
    ItemDataKeys,
    MetaDataKeys,
    Structure,
    TableConstants,
)
