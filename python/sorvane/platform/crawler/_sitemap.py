"""Sitemap documents and the sitemap lines of robots.txt files."""

from __future__ import annotations

from typing import Any, Iterable, Iterator, Optional, Union

from sorvane._native.platform import crawler as _native

_MODULE = "sorvane.platform.crawler"


class Sitemap:
    """A parsed sitemap: `type` is the root element's name ("urlset", "sitemapindex", or
    another); iterating gives one dictionary per entry with a <loc> (the text of each child
    element by name, and "alternate": the hrefs of its <link> children, when it has any).
    The XML is read leniently, never from the network and without expanding entities."""

    def __init__(self, xmltext: Union[str, bytes]) -> None:
        if isinstance(xmltext, str):
            xmltext = xmltext.encode("utf-8")
        self.type, self._entries = _native.parse_sitemap(bytes(xmltext))

    def __iter__(self) -> Iterator[dict[str, Any]]:
        return iter(self._entries)

    def __len__(self) -> int:
        return len(self._entries)


def iterloc(it: Iterable[dict[str, Any]], alt: bool = False) -> Iterator[str]:
    """The locations of sitemap entries in order; with `alt`, each entry's alternate links
    follow its location."""
    for entry in it:
        yield entry["loc"]
        if alt and "alternate" in entry:
            yield from entry["alternate"]


def sitemap_urls_from_robots(robots_text: str, base_url: Optional[str] = None) -> Iterator[str]:
    """The sitemap addresses of a robots.txt text, resolved against `base_url`, in order."""
    return iter(_native.sitemap_urls_from_robots(robots_text, base_url or ""))


Sitemap.__module__ = _MODULE
iterloc.__module__ = _MODULE
sitemap_urls_from_robots.__module__ = _MODULE
