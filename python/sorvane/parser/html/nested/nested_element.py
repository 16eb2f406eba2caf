"""The working record of the nested HTML walk: an element with its number."""

from sorvane._native.parser.html.nested.nested_element import NestedElement
