"""Media records kept in element metadata, with their stable identifiers."""

from sorvane._native import ValidationError
from sorvane._native.model.media import Media, MediaContentType, MediaType
