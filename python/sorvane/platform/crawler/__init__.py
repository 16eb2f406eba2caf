"""The crawler framework of the web scraper.

Spiders are Python classes: subclass `Spider`, `CrawlSpider` (with `rules` of `Rule` and
`LinkExtractor`) or `SitemapSpider`; callbacks take a `Response` and return or yield `Request`
objects and items (generators, coroutines and asynchronous generators alike). A crawl runs
through `CrawlerProcess().crawl(SpiderClass, **options)` and `start()`; the spider is made by
its `from_crawler(crawler, **options)` and sees its settings as `spider.settings` (priorities
"default" < "project" < "spider" < "cmdline"; a class's `custom_settings` apply at "spider").

The engine under it (native, libcurl) downloads with per-host queues served fewest-busy
first, and honours: CONCURRENT_REQUESTS, CONCURRENT_REQUESTS_PER_DOMAIN, DOWNLOAD_DELAY,
RANDOMIZE_DOWNLOAD_DELAY, AUTOTHROTTLE_ENABLED/_START_DELAY/_MAX_DELAY/_TARGET_CONCURRENCY,
DOWNLOAD_TIMEOUT, DNS_TIMEOUT, RETRY_ENABLED, RETRY_TIMES, RETRY_HTTP_CODES,
RETRY_PRIORITY_ADJUST, DOWNLOAD_MAXSIZE (also for gzip/deflate bodies and packed sitemaps),
DOWNLOAD_WARNSIZE, REDIRECT_ENABLED, REDIRECT_MAX_TIMES, ROBOTSTXT_OBEY, USER_AGENT,
HTTPERROR_ALLOWED_CODES, HTTPERROR_ALLOW_ALL, DEPTH_LIMIT, CLOSESPIDER_PAGECOUNT,
CLOSESPIDER_TIMEOUT, DOWNLOAD_HANDLERS, LOG_LEVEL and LOG_FILE. Other settings are kept and
readable but change nothing (item pipelines, for one, are not loaded).

Each canonical address is downloaded once (unless `dont_filter`); requests to hosts outside
a spider's `allowed_domains` are dropped (none when it is empty). Callbacks see only 2xx
answers; other statuses and download errors go to the request's `errback` as a `Failure`
(`HttpError`, `DownloadTimeoutError`, `DNSLookupError`, `ConnectionRefusedError`,
`ConnectionLost`, `IgnoreRequest`, `ResponseTooLarge`, `NotSupported`, `DownloadError`), or are
logged. A callback may raise `CloseSpider` to end the crawl.

Download handlers: DOWNLOAD_HANDLERS maps "http"/"https" to the name of a handler that a
native component registered; that handler takes the requests it accepts (a browser handler:
those whose meta holds "playwright" true, with "playwright_page_methods" as `PageMethod`
objects and "playwright_include_page"), every other request takes the plain download. A
handler may attach an object to its answers (an open browser page), which the spider finds in
`response.meta` under the handler's key. A handler name nobody registered fails the crawl at
its start with ValueError.

Spiders can be tested without a crawl: build `Response(url, status=..., headers=...,
body=..., request=Request(url, meta=...))` by hand and call the callback.
"""

from sorvane._native.platform.crawler import RobotsTxt, Settings, canonicalize_url

from ._errors import (
    CloseSpider,
    ConnectionLost,
    ConnectionRefusedError,
    DNSLookupError,
    DownloadError,
    DownloadTimeoutError,
    Failure,
    HttpError,
    IgnoreRequest,
    NotSupported,
    ResponseTooLarge,
)
from ._http import Headers, HtmlResponse, Request, Response, TextResponse, XmlResponse
from ._link import Link, LinkExtractor
from ._process import Crawler, CrawlerProcess, PageMethod
from ._selector import Selector, SelectorList
from ._sitemap import Sitemap, iterloc, sitemap_urls_from_robots
from ._spiders import CrawlSpider, Rule, SitemapSpider, Spider

__all__ = [
    "CloseSpider",
    "ConnectionLost",
    "ConnectionRefusedError",
    "CrawlSpider",
    "Crawler",
    "CrawlerProcess",
    "DNSLookupError",
    "DownloadError",
    "DownloadTimeoutError",
    "Failure",
    "Headers",
    "HtmlResponse",
    "HttpError",
    "IgnoreRequest",
    "Link",
    "LinkExtractor",
    "NotSupported",
    "PageMethod",
    "Request",
    "Response",
    "ResponseTooLarge",
    "RobotsTxt",
    "Rule",
    "Selector",
    "SelectorList",
    "Settings",
    "Sitemap",
    "SitemapSpider",
    "Spider",
    "TextResponse",
    "XmlResponse",
    "canonicalize_url",
    "iterloc",
    "sitemap_urls_from_robots",
]
