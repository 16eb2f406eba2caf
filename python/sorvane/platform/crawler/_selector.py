"""Selections in a page by CSS or XPath; results are Selectors gathered in a SelectorList."""

from __future__ import annotations

import re
# typing's Pattern, not re.Pattern: inside these classes a method named `re` hides the module.
from typing import Any, Iterable, Optional, Pattern, Union

from sorvane._native.platform import crawler as _native
from sorvane.platform.crawler._items import items_of

_MODULE = "sorvane.platform.crawler"
_NODE, _ATTRIBUTE, _VALUE = 0, 1, 2


class SelectorList(list):
    """The results of a selection; `get`/`getall` give their text, `css`/`xpath` select
    within every result."""

    def __init__(self, iterable: Iterable[Selector] = ()) -> None:
        super().__init__(items_of(iterable))

    def css(self, query: str) -> SelectorList:
        return SelectorList(x for s in self for x in s.css(query))

    def xpath(self, query: str, **kwargs: Any) -> SelectorList:
        return SelectorList(x for s in self for x in s.xpath(query, **kwargs))

    def get(self, default: Optional[str] = None) -> Optional[str]:
        for s in self:
            return s.get()
        return default

    extract_first = get

    def getall(self) -> list[str]:
        return [s.get() for s in self]

    extract = getall

    def re(self, regex: Union[str, Pattern[str]], replace_entities: bool = True) -> list[str]:
        return [m for s in self for m in s.re(regex)]

    def re_first(self, regex: Union[str, Pattern[str]], default: Optional[str] = None,
                 replace_entities: bool = True) -> Optional[str]:
        for m in self.re(regex):
            return m
        return default

    @property
    def attrib(self) -> dict[str, str]:
        for s in self:
            return s.attrib
        return {}


def _xpath_literal(value: Any) -> str:
    """`value` as an XPath expression that yields exactly it. XPath strings have no escapes, so
    a text holding both kinds of quote is joined from pieces with concat()."""
    if isinstance(value, (int, float)):
        return str(value)
    text = str(value)
    if "'" not in text:
        return f"'{text}'"
    if '"' not in text:
        return f'"{text}"'
    pieces = text.split("'")
    parts = []
    for index, piece in enumerate(pieces):
        if index:
            parts.append('"\'"')
        if piece:
            parts.append(f"'{piece}'")
    return "concat(" + ", ".join(parts) + ")"


def _bind_variables(query: str, variables: dict[str, Any]) -> str:
    """Replaces each `$name` of the query by the literal of its value; a longer name that merely
    starts with a given one ($id and $identifier) is left alone."""
    def literal(match):
        name = match.group(1)
        return _xpath_literal(variables[name]) if name in variables else match.group(0)

    return re.sub(r"\$([A-Za-z_][\w.-]*)", literal, query)


class Selector:
    """One selected node, attribute value or computed value of a page."""

    def __init__(self, text: Union[str, bytes, None] = None, *, type: Optional[str] = None, _document: Any = None,
                 _kind: int = _NODE, _node: int = 0, _value: str = "") -> None:
        if _document is None:
            if text is None:
                raise ValueError("Selector needs text or a response")
            if isinstance(text, str):
                text = text.encode("utf-8")
            _document = _native.Document("", text)
        self._document = _document
        self._kind = _kind
        self._node = _node
        self._value = _value

    def xpath(self, query: str, namespaces: Optional[dict[str, str]] = None, **kwargs: Any) -> SelectorList:
        if self._kind != _NODE:
            return SelectorList()
        if kwargs:
            query = _bind_variables(query, kwargs)
        results = self._document.select(query, self._node)
        return SelectorList(Selector(_document=self._document, _kind=k, _node=n, _value=v) for k, n, v in results)

    def css(self, query: str) -> SelectorList:
        if self._kind != _NODE:
            return SelectorList()
        return self.xpath(_native.css_to_xpath(query))

    def get(self) -> str:
        if self._kind == _NODE:
            return self._document.node_text(self._node)
        return self._value

    extract = get

    def getall(self) -> list[str]:
        return [self.get()]

    def re(self, regex: Union[str, Pattern[str]], replace_entities: bool = True) -> list[str]:
        pattern = re.compile(regex) if isinstance(regex, str) else regex
        out = []
        for match in pattern.finditer(self.get()):
            groups = match.groups()
            if not groups:
                out.append(match.group(0))
            else:
                out.extend(g for g in groups if g is not None)
        return out

    def re_first(self, regex: Union[str, Pattern[str]], default: Optional[str] = None,
                 replace_entities: bool = True) -> Optional[str]:
        for m in self.re(regex):
            return m
        return default

    @property
    def attrib(self) -> dict[str, str]:
        """The attributes of a selected element, by name."""
        if self._kind != _NODE:
            return {}
        out = {}
        for index, (_kind, _node, value) in enumerate(self._document.select("@*", self._node), start=1):
            name = self._document.select(f"name(@*[{index}])", self._node)
            out[name[0][2] if name else ""] = value
        return out

    def __repr__(self) -> str:
        text = self.get()
        return f"<Selector data={text[:40]!r}>"


Selector.__module__ = _MODULE
SelectorList.__module__ = _MODULE
