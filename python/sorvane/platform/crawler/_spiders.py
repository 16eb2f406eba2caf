"""Spider base classes: Spider, the rule-driven CrawlSpider and the SitemapSpider."""

from __future__ import annotations

import copy
import logging
import re
from typing import TYPE_CHECKING, Any, AsyncIterator, Callable, Iterable, Iterator, Optional, Self, Union

from sorvane._native.platform import crawler as _native

from ._http import HtmlResponse, Request, XmlResponse
from ._link import LinkExtractor
from ._sitemap import Sitemap, iterloc, sitemap_urls_from_robots

if TYPE_CHECKING:
    from ._errors import Failure
    from ._http import Response
    from ._link import Link
    from ._process import Crawler, Settings

_MODULE = "sorvane.platform.crawler"

# A callback or hook given as the method itself or by its name on the spider.
_Method = Union[Callable[..., Any], str]


class Spider:
    """Base of every spider. Class attributes: `name` (required), `custom_settings` (a
    dictionary applied at priority "spider" when a crawl is made), `start_urls`.

    `from_crawler(crawler, *args, **kwargs)` makes the spider (every keyword option becomes an
    attribute) and binds it to the crawl: `spider.crawler`, `spider.settings`. The crawl starts
    from `start()`, an asynchronous generator of requests (by default one request per
    `start_urls` address, through `start_requests()`); a response without a callback of its
    own goes to `parse`. Callbacks return or yield requests and items, may be generators,
    coroutines or asynchronous generators; items are counted and dropped (no pipelines)."""

    name = None
    custom_settings = None

    def __init__(self, name: Optional[str] = None, **kwargs: Any) -> None:
        if name is not None:
            self.name = name
        elif not getattr(self, "name", None):
            raise ValueError(f"{type(self).__name__} must have a name")
        self.__dict__.update(kwargs)
        if not hasattr(self, "start_urls"):
            self.start_urls = []

    @property
    def logger(self) -> logging.LoggerAdapter[logging.Logger]:
        return logging.LoggerAdapter(logging.getLogger(self.name), {"spider": self})

    def log(self, message: str, level: int = logging.DEBUG, **kwargs: Any) -> None:
        self.logger.log(level, message, **kwargs)

    @classmethod
    def from_crawler(cls, crawler: Crawler, *args: Any, **kwargs: Any) -> Self:
        spider = cls(*args, **kwargs)
        spider._set_crawler(crawler)
        return spider

    def _set_crawler(self, crawler: Crawler) -> None:
        self.crawler = crawler
        self.settings = crawler.settings

    @classmethod
    def update_settings(cls, settings: Settings) -> None:
        settings.setdict(dict(cls.custom_settings or {}), priority="spider")

    async def start(self) -> AsyncIterator[Any]:
        for request in self.start_requests():
            yield request

    def start_requests(self) -> Iterator[Request]:
        for url in self.start_urls:
            yield Request(url, dont_filter=True)

    def _parse(self, response: Response, **kwargs: Any) -> Any:
        return self.parse(response, **kwargs)

    def parse(self, response: Response, **kwargs: Any) -> Any:
        raise NotImplementedError(f"{type(self).__name__}.parse callback is not defined")

    @staticmethod
    def close(spider: Spider, reason: str) -> Any:
        closed = getattr(spider, "closed", None)
        if callable(closed):
            return closed(reason)
        return None

    def __repr__(self) -> str:
        return f"<{type(self).__name__} {self.name!r} at 0x{id(self):0x}>"


def _identity(x: Any) -> Any:
    return x


def _identity_request(request: Request, response: Response) -> Request:
    return request


def _get_method(method: Optional[_Method], spider: Spider) -> Optional[Callable[..., Any]]:
    if callable(method):
        return method
    if isinstance(method, str):
        return getattr(spider, method, None)
    return None


_default_link_extractor = LinkExtractor()


class Rule:
    """A link rule of a CrawlSpider: the links `link_extractor` finds on a page become
    requests, passed through `process_request(request, response)` (a method or its name),
    whose answers go to `callback` (a method or its name) with `cb_kwargs`. `follow` (default:
    true when there is no callback) applies the rules again to those answers."""

    def __init__(self, link_extractor: Optional[LinkExtractor] = None, callback: Optional[_Method] = None,
                 cb_kwargs: Optional[dict[str, Any]] = None, follow: Optional[bool] = None,
                 process_links: Optional[_Method] = None, process_request: Optional[_Method] = None,
                 errback: Optional[_Method] = None) -> None:
        self.link_extractor = link_extractor or _default_link_extractor
        self.callback = callback
        self.errback = errback
        self.cb_kwargs = cb_kwargs or {}
        self.process_links = process_links or _identity
        self.process_request = process_request or _identity_request
        self.follow = follow if follow is not None else not callback

    def _compile(self, spider: Spider) -> None:
        self.callback = _get_method(self.callback, spider)
        self.errback = _get_method(self.errback, spider)
        self.process_links = _get_method(self.process_links, spider)
        self.process_request = _get_method(self.process_request, spider)


def _is_html(response: Response) -> bool:
    if isinstance(response, HtmlResponse):
        return True
    content_type = (response.headers.get(b"Content-Type") or b"").lower()
    if content_type:
        return b"html" in content_type
    head = response.body[:1024].lstrip().lower()
    return head.startswith(b"<!doctype html") or head.startswith(b"<html") or b"<body" in head


class CrawlSpider(Spider):
    """A spider that follows links by `rules` (a sequence of Rule). A response without a
    callback of its own (the start pages) is handed to `parse_start_url` and then the rules
    make requests of its links; the rules apply again to a rule's answers when it follows."""

    rules = ()

    def __init__(self, *args: Any, **kwargs: Any) -> None:
        super().__init__(*args, **kwargs)
        self._follow_links = True
        self._compiled_from = None
        self._rules = []

    def _compile_rules(self) -> list[Rule]:
        # Compiled on first use, so rules set on the instance after construction count.
        if self._compiled_from is not self.rules:
            self._rules = []
            for rule in self.rules:
                compiled = copy.copy(rule)
                compiled._compile(self)
                self._rules.append(compiled)
            self._compiled_from = self.rules
        return self._rules

    def _parse(self, response: Response, **kwargs: Any) -> Iterator[Any]:
        return self._parse_response(response, callback=self.parse_start_url, cb_kwargs=kwargs, follow=True)

    def parse_start_url(self, response: Response, **kwargs: Any) -> Any:
        return []

    def process_results(self, response: Response, results: Any) -> Any:
        return results

    def _build_request(self, rule_index: int, link: Link) -> Request:
        return Request(url=link.url, callback=self._callback, errback=self._errback,
                       meta={"rule": rule_index, "link_text": link.text})

    def _requests_to_follow(self, response: Response) -> Iterator[Optional[Request]]:
        if not _is_html(response):
            return
        seen = set()
        for rule_index, rule in enumerate(self._compile_rules()):
            links = [link for link in rule.link_extractor.extract_links(response) if link not in seen]
            for link in rule.process_links(links):
                seen.add(link)
                request = self._build_request(rule_index, link)
                yield rule.process_request(request, response)

    def _callback(self, response: Response, **cb_kwargs: Any) -> Iterator[Any]:
        rule = self._compile_rules()[response.meta["rule"]]
        return self._parse_response(response, rule.callback, {**rule.cb_kwargs, **cb_kwargs}, rule.follow)

    def _errback(self, failure: Failure) -> Any:
        rule = self._compile_rules()[failure.request.meta["rule"]]
        if rule.errback:
            return rule.errback(failure)
        return None

    def _parse_response(self, response: Response, callback: Optional[Callable[..., Any]], cb_kwargs: dict[str, Any],
                        follow: bool = True) -> Iterator[Any]:
        if callback:
            results = callback(response, **cb_kwargs)
            if results is not None:
                results = self.process_results(response, results)
                # Awaitables and asynchronous generators are resolved by the crawl loop.
                yield results
        if follow and self._follow_links:
            yield from self._requests_to_follow(response)


def _regex(pattern: Union[str, re.Pattern[str]]) -> re.Pattern[str]:
    if isinstance(pattern, str):
        return re.compile(pattern)
    return pattern


class SitemapSpider(Spider):
    """A spider that reads sitemaps: every `sitemap_urls` address (a robots.txt file, a
    sitemap or a sitemap index, gzip-packed or not) is requested with `_parse_sitemap`; the
    sitemaps a robots.txt lists and the children of an index whose address matches a
    `sitemap_follow` pattern are read in turn; every page location of a URL set goes to the
    callback of the first `sitemap_rules` (pattern, callback) pair whose pattern it matches."""

    sitemap_urls = ()
    sitemap_rules = [("", "parse")]
    sitemap_follow = [""]
    sitemap_alternate_links = False

    def __init__(self, *args: Any, **kwargs: Any) -> None:
        super().__init__(*args, **kwargs)
        self._cbs = []
        for pattern, callback in self.sitemap_rules:
            if isinstance(callback, str):
                callback = getattr(self, callback)
            self._cbs.append((_regex(pattern), callback))
        self._follow = [_regex(x) for x in self.sitemap_follow]

    async def start(self) -> AsyncIterator[Any]:
        for url in self.sitemap_urls:
            yield Request(url, self._parse_sitemap)

    def sitemap_filter(self, entries: Iterable[dict[str, Any]]) -> Iterator[dict[str, Any]]:
        yield from entries

    def _parse_sitemap(self, response: Response) -> Iterator[Request]:
        if response.url.endswith("/robots.txt"):
            for url in sitemap_urls_from_robots(response.text, base_url=response.url):
                yield Request(url, callback=self._parse_sitemap)
        else:
            body = self._get_sitemap_body(response)
            if body is None:
                self.logger.warning("Ignoring invalid sitemap: %(response)s", {"response": response},
                                    extra={"spider": self})
                return
            s = Sitemap(body)
            it = self.sitemap_filter(s)
            if s.type == "sitemapindex":
                for loc in iterloc(it, self.sitemap_alternate_links):
                    if any(x.search(loc) for x in self._follow):
                        yield Request(loc, callback=self._parse_sitemap)
            elif s.type == "urlset":
                for loc in iterloc(it, self.sitemap_alternate_links):
                    for r, c in self._cbs:
                        if r.search(loc):
                            yield Request(loc, callback=c)
                            break

    def _get_sitemap_body(self, response: Response) -> Optional[bytes]:
        """The sitemap a response carries, or None: an XML answer as it is, a gzip body
        unpacked (at most DOWNLOAD_MAXSIZE bytes), or the body of an address ending in ".xml"
        or ".xml.gz"."""
        settings = getattr(self, "settings", None)
        max_size = settings.getint("DOWNLOAD_MAXSIZE") if settings is not None else 0
        content_type = b"text/xml" if isinstance(response, XmlResponse) else (response.headers.get(b"Content-Type") or b"")
        return _native.sitemap_body(response.url, content_type, response.body, max(0, max_size))


for _cls in (Spider, Rule, CrawlSpider, SitemapSpider):
    _cls.__module__ = _MODULE
