"""Links of a page and the extractor that finds them."""

from __future__ import annotations

import re
from typing import TYPE_CHECKING, Iterable, Optional, Union

from sorvane._native.platform import crawler as _native
from sorvane.platform.crawler._items import items_of

if TYPE_CHECKING:
    from ._http import Response

_MODULE = "sorvane.platform.crawler"

# One pattern or several, as the extractor's filters take them.
_Patterns = Union[str, re.Pattern[str], Iterable[Union[str, re.Pattern[str]]]]
_Names = Union[str, Iterable[str]]


class Link:
    """One link of a page: absolute `url`, the element's `text`, the `fragment` after "#" and
    whether rel holds "nofollow"."""

    __slots__ = ("url", "text", "fragment", "nofollow")

    def __init__(self, url: str, text: str = "", fragment: str = "", nofollow: bool = False) -> None:
        if not isinstance(url, str):
            raise TypeError(f"Link urls must be str objects, got {type(url).__name__}")
        self.url = url
        self.text = text
        self.fragment = fragment
        self.nofollow = nofollow

    def __eq__(self, other: object) -> bool:
        return (isinstance(other, Link) and self.url == other.url and self.text == other.text
                and self.fragment == other.fragment and self.nofollow == other.nofollow)

    def __hash__(self) -> int:
        return hash((self.url, self.text, self.fragment, self.nofollow))

    def __repr__(self) -> str:
        return f"Link(url={self.url!r}, text={self.text!r}, fragment={self.fragment!r}, nofollow={self.nofollow!r})"


def _as_tuple(value):
    if value is None:
        return ()
    if isinstance(value, (str, re.Pattern)):
        return (value,)
    return tuple(items_of(value))


class LinkExtractor:
    """Finds the links of a response: the `attrs` values of the `tags` elements (a and area
    href by default), resolved against the page's base address, in document order.

    Filters: `allow`/`deny` (regular expressions searched in the absolute address),
    `allow_domains`/`deny_domains` (a host and its subdomains), `deny_extensions` (file
    extensions of the path; None means the built-in list of non-page files), `restrict_xpaths`/
    `restrict_css` (only links inside these regions), `restrict_text` (expressions searched in
    the link text). `canonicalize` writes every address in canonical form; `unique` keeps each
    address once. A value that cannot be resolved is skipped; the page's other links stay."""

    def __init__(self, allow: _Patterns = (), deny: _Patterns = (), allow_domains: _Names = (),
                 deny_domains: _Names = (), restrict_xpaths: _Names = (), tags: _Names = ("a", "area"),
                 attrs: _Names = ("href",), canonicalize: bool = False, unique: bool = True,
                 deny_extensions: Optional[_Names] = None, restrict_css: _Names = (), strip: bool = True,
                 restrict_text: Optional[_Patterns] = None) -> None:
        self.allow_res = [re.compile(x) for x in _as_tuple(allow)]
        self.deny_res = [re.compile(x) for x in _as_tuple(deny)]
        self.allow_domains = list(_as_tuple(allow_domains))
        self.deny_domains = list(_as_tuple(deny_domains))
        self.restrict_xpaths = list(_as_tuple(restrict_xpaths)) + [_native.css_to_xpath(c) for c in _as_tuple(restrict_css)]
        self.tags = list(_as_tuple(tags))
        self.attrs = list(_as_tuple(attrs))
        self.canonicalize = bool(canonicalize)
        self.unique = bool(unique)
        self.deny_extensions = None if deny_extensions is None else list(_as_tuple(deny_extensions))
        self.strip = bool(strip)
        self.restrict_text = [re.compile(x) for x in _as_tuple(restrict_text)]

    def extract_links(self, response: Response) -> list[Link]:
        document = response.selector._document
        raw = document.links(self.tags, self.attrs, self.allow_domains, self.deny_domains, self.deny_extensions,
                             self.restrict_xpaths, self.canonicalize, self.unique, self.strip)
        links = []
        for url, text, fragment, nofollow in raw:
            if self.allow_res and not any(r.search(url) for r in self.allow_res):
                continue
            if self.deny_res and any(r.search(url) for r in self.deny_res):
                continue
            if self.restrict_text and not any(r.search(text) for r in self.restrict_text):
                continue
            links.append(Link(url, text, fragment, nofollow))
        return links

    def matches(self, url: str) -> bool:
        """Whether an address passes the address filters (patterns and domains)."""
        host = _native.url_host(url)
        if self.allow_domains and not any(host == d or host.endswith("." + d) for d in self.allow_domains):
            return False
        if self.deny_domains and any(host == d or host.endswith("." + d) for d in self.deny_domains):
            return False
        if self.allow_res and not any(r.search(url) for r in self.allow_res):
            return False
        return not any(r.search(url) for r in self.deny_res)


Link.__module__ = _MODULE
LinkExtractor.__module__ = _MODULE
