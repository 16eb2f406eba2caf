"""Loads a document in the Google Docs API's JSON form into elements in reading order.

The loader's only log line, the warning for an image that could not be downloaded, goes to the
module's logger below.
"""

import logging

from sorvane._native.loader.google.google_docs_json_loader import (
    _DEFAULT_NAMED_STYLE,
    _PLACEHOLDER_EQUATION,
    _REQUEST_TIMEOUT_SECONDS,
    _SECTION_VARIANT_DEFAULT,
    _SECTION_VARIANT_EVEN_PAGE,
    _SECTION_VARIANT_FIRST_PAGE,
    _SHEETS_CHART_BASE_URL,
    _UNORDERED_GLYPH_TYPES,
    GoogleDocsJSONLoader,
)

logger = logging.getLogger(__name__)
