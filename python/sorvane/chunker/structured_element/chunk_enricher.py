"""Chunk enrichers: what a new chunk takes from the elements it was made from.

The functions run natively; they are declared here with their types because a caller's enricher
is checked against exactly these declarations.
"""

import inspect
import typing

from sorvane._native.chunker.structured_element.chunk_enricher import enrich_audio_chunk as _enrich_audio_chunk
from sorvane._native.chunker.structured_element.chunk_enricher import enrich_chunk as _enrich_chunk
from sorvane._native.chunker.structured_element.chunk_enricher import enrich_pdf_chunk as _enrich_pdf_chunk
from sorvane.model.element import Element


def enrich_chunk(chunk: Element, elements: list[Element]) -> Element:
    """Merges the elements' media into the chunk, then adds PDF positions or audio transcripts."""
    return _enrich_chunk(chunk, elements)


def enrich_pdf_chunk(chunk: Element, elements: list[Element]) -> Element:
    """Sets `position`: coordinates and page number of each element that has both."""
    return _enrich_pdf_chunk(chunk, elements)


def enrich_audio_chunk(chunk: Element, elements: list[Element]) -> Element:
    """Sets `transcripts` from the elements' texts and times; blank lines of the text collapse."""
    return _enrich_audio_chunk(chunk, elements)


def _declared_signature(function):
    """(callable, parameter count, first is Element, second is list[Element], returns Element)."""
    if not callable(function):
        return (False, 0, False, False, False)
    try:
        parameters = list(inspect.signature(function).parameters)
    except (TypeError, ValueError):
        return (True, -1, False, False, False)
    try:
        hints = typing.get_type_hints(function)
    except Exception:  # unresolvable declarations count as missing
        hints = {}
    first = hints.get(parameters[0]) if len(parameters) > 0 else None
    second = hints.get(parameters[1]) if len(parameters) > 1 else None
    return (
        True,
        len(parameters),
        first == Element,
        second == list[Element],
        "return" in hints and hints["return"] == Element,
    )
