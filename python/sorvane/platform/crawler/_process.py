"""Running crawls: CrawlerProcess schedules spiders, Crawler holds one crawl's settings and
spider, and the crawl loop hands the engine's answers to the spider's callbacks."""

from __future__ import annotations

import asyncio
import inspect
import logging
from typing import Any, Union

from sorvane._native.platform import crawler as _native

from ._errors import CloseSpider, Failure, error_of
from ._http import Headers, Request, Response
from ._spiders import Spider

_MODULE = "sorvane.platform.crawler"
_log = logging.getLogger("sorvane.platform.crawler")

Settings = _native.Settings


class PageMethod:
    """A method to call on a browser page before its answer is taken, with its arguments:
    PageMethod("wait_for_timeout", 5000)."""

    def __init__(self, method: str, *args: Any, **kwargs: Any) -> None:
        self.method = method
        self.args = args
        self.kwargs = kwargs
        self.result = None

    def to_dict(self) -> dict[str, Any]:
        return {"method": self.method, "args": list(self.args), "kwargs": dict(self.kwargs)}

    def __repr__(self) -> str:
        return f"<PageMethod for method={self.method!r} args={self.args!r} kwargs={self.kwargs!r}>"


class Crawler:
    """One crawl: the spider class, its settings (the process's, then the class's
    `custom_settings` at priority "spider"), and the spider once made."""

    def __init__(self, spidercls: type[Spider], settings: Union[Settings, dict[str, Any], None] = None) -> None:
        if not (isinstance(spidercls, type) and issubclass(spidercls, Spider)):
            raise TypeError(f"a spider class derived from Spider is required, got {spidercls!r}")
        self.spidercls = spidercls
        self.settings = settings.copy() if isinstance(settings, Settings) else Settings(settings)
        spidercls.update_settings(self.settings)
        self.spider = None
        self.stats = {}
        self.close_reason = None

    def _create_spider(self, *args: Any, **kwargs: Any) -> Spider:
        return self.spidercls.from_crawler(self, *args, **kwargs)


class CrawlerProcess:
    """Runs crawls in this process: `crawl(spider class, *args, **options)` makes the spider
    through its `from_crawler` (errors raise here), `start()` runs every scheduled crawl to its
    end, one after another, and returns."""

    def __init__(self, settings: Union[Settings, dict[str, Any], None] = None, install_root_handler: bool = True) -> None:
        self.settings = settings.copy() if isinstance(settings, Settings) else Settings(settings)
        self.crawlers = []
        self._pending = []

    def create_crawler(self, crawler_or_spidercls: Union[Crawler, type[Spider]]) -> Crawler:
        if isinstance(crawler_or_spidercls, Crawler):
            return crawler_or_spidercls
        return Crawler(crawler_or_spidercls, self.settings)

    def crawl(self, crawler_or_spidercls: Union[Crawler, type[Spider]], *args: Any, **kwargs: Any) -> Crawler:
        crawler = self.create_crawler(crawler_or_spidercls)
        crawler.spider = crawler._create_spider(*args, **kwargs)
        self.crawlers.append(crawler)
        self._pending.append(crawler)
        return crawler

    def start(self, stop_after_crawl: bool = True, install_signal_handlers: bool = False) -> None:
        while self._pending:
            crawler = self._pending.pop(0)
            _CrawlRun(crawler).run()


_ITEM_TYPES = (dict,)


def _is_async(value):
    return inspect.isawaitable(value) or inspect.isasyncgen(value)


def _request_options(meta):
    """The meta values the download handlers may read, in plain form."""
    options = {}
    for key, value in meta.items():
        if key == "playwright_page_methods" and isinstance(value, (list, tuple)):
            options[key] = [v.to_dict() if isinstance(v, PageMethod) else v for v in value]
        elif value is None or isinstance(value, (bool, int, float, str, list, dict)):
            options[key] = value
    return options


class _CrawlRun:
    def __init__(self, crawler):
        self.crawler = crawler
        self.spider = crawler.spider
        self.settings = crawler.settings
        self.pending = {}
        self.items = 0
        self.loop = None
        self.engine = None
        self.handlers = []

    # -- logging --------------------------------------------------------------------------
    def _configure_logging(self):
        names = [self.spider.name or "", "sorvane.platform.crawler"]
        level_priority = self.settings.getpriority("LOG_LEVEL") or 0
        level = self.settings.get("LOG_LEVEL") if level_priority > 0 else None
        log_file = self.settings.get("LOG_FILE")
        saved = []
        for name in names:
            logger = logging.getLogger(name)
            saved.append((logger, logger.level))
            if isinstance(level, str) and level.upper() in logging.getLevelNamesMapping():
                logger.setLevel(level.upper())
            elif isinstance(level, int):
                logger.setLevel(level)
        if log_file:
            handler = logging.FileHandler(log_file, encoding=self.settings.get("LOG_ENCODING") or "utf-8")
            handler.setFormatter(logging.Formatter("%(asctime)s [%(name)s] %(levelname)s: %(message)s"))
            for name in names:
                logging.getLogger(name).addHandler(handler)
            self.handlers.append((handler, names))
        return saved

    def _restore_logging(self, saved):
        for logger, level in saved:
            logger.setLevel(level)
        for handler, names in self.handlers:
            for name in names:
                logging.getLogger(name).removeHandler(handler)
            handler.close()

    # -- outputs ----------------------------------------------------------------------------
    def _resolve(self, value):
        if inspect.isasyncgen(value):
            async def collect():
                return [x async for x in value]

            return self.loop.run_until_complete(collect())
        return self.loop.run_until_complete(value)

    def _outputs(self, result):
        """Every request or item a callback result holds, resolving awaitables and
        asynchronous generators on the crawl's event loop."""
        if result is None:
            return
        if isinstance(result, (Request, dict, str, bytes)):
            yield result
            return
        if _is_async(result):
            resolved = self._resolve(result)
            if inspect.isasyncgen(result):
                for x in resolved:
                    yield from self._outputs(x)
            else:
                yield from self._outputs(resolved)
            return
        if hasattr(result, "__iter__"):
            for x in result:
                if x is None:
                    continue
                if _is_async(x) or (hasattr(x, "__iter__") and not isinstance(x, (Request, dict, str, bytes))):
                    yield from self._outputs(x)
                else:
                    yield x
            return
        yield result

    def _schedule(self, request, depth):
        meta = request.meta
        meta["depth"] = depth
        download_timeout = meta.get("download_timeout")
        max_retry = meta.get("max_retry_times")
        result = self.engine.add(
            request.url, request.method, request.headers.to_pairs(), request.body, request.priority,
            request.dont_filter, depth, _request_options(meta),
            int(max_retry) if max_retry is not None else -1, bool(meta.get("dont_retry", False)),
            float(download_timeout) if download_timeout is not None else -1.0,
            bool(meta.get("dont_redirect", False)), bool(meta.get("dont_obey_robotstxt", False)),
            bool(meta.get("handle_httpstatus_all", False)), [int(x) for x in meta.get("handle_httpstatus_list", ())])
        if isinstance(result, int):
            self.pending[result] = request

    def _handle(self, outputs, response, parent_depth):
        """Schedules the requests and counts the items of one callback; a failing callback is
        logged and the crawl goes on."""
        try:
            for out in outputs:
                if isinstance(out, Request):
                    self._schedule(out, parent_depth + 1 if response is not None else 0)
                else:
                    self.items += 1
                    _log.debug("Scraped from %s", response)
        except CloseSpider as e:
            self.engine.close(e.reason)
        except Exception:
            where = f"<{response.request.method} {response.url}>" if response is not None and response.request else "start requests"
            _log.exception("Spider error processing %s", where)

    def _on_response(self, request, data):
        url, status, headers, body, protocol, attachment, attachment_key = data
        response = Response(url, status=status, headers=Headers(headers), body=body, request=request,
                            protocol=protocol or None)
        if attachment is not None and attachment_key:
            request.meta[attachment_key] = attachment
        callback = request.callback or self.spider._parse
        depth = request.meta.get("depth", 0)
        try:
            result = callback(response, **request.cb_kwargs)
        except CloseSpider as e:
            self.engine.close(e.reason)
            return
        except Exception:
            _log.exception("Spider error processing <%s %s>", request.method, url)
            return
        self._handle(self._outputs(result), response, depth)

    def _on_failure(self, request, kind, message, data):
        response = None
        if data is not None:
            url, status, headers, body, protocol, attachment, attachment_key = data
            response = Response(url, status=status, headers=Headers(headers), body=body, request=request,
                                protocol=protocol or None)
        error = error_of(kind, message, response)
        if request.errback is None:
            if kind == "HttpError":
                _log.info("Ignoring response %s: HTTP status code is not handled or not allowed", response)
            elif kind == "IgnoreRequest" or kind == "ResponseTooLarge":
                _log.debug("Ignored request %s: %s", request, message)
            else:
                _log.error("Error downloading %s: %s", request, message)
            return
        failure = Failure(error, request)
        try:
            result = request.errback(failure)
        except CloseSpider as e:
            self.engine.close(e.reason)
            return
        except Exception:
            _log.exception("Error in the errback of %s", request)
            return
        self._handle(self._outputs(result), response, request.meta.get("depth", 0))

    def run(self):
        saved = self._configure_logging()
        self.loop = asyncio.new_event_loop()
        try:
            if self.settings.getdict("ITEM_PIPELINES"):
                _log.debug("Item pipelines are not loaded; items are counted and dropped")
            self.engine = _native.Engine(self.settings, getattr(self.spider, "allowed_domains", None) or [])
            _log.info("Spider opened: %s", self.spider.name)
            start = self.spider.start()
            self._handle(self._outputs(start), None, 0)
            while True:
                events = self.engine.poll()
                if not events:
                    break
                for event in events:
                    request = self.pending.pop(event[1], None)
                    if request is None:
                        continue
                    if event[0] == "response":
                        self._on_response(request, event[2])
                    else:
                        self._on_failure(request, event[2], event[3], event[4])
            reason = self.engine.close_reason
            self.crawler.close_reason = reason
            self.crawler.stats = dict(self.engine.stats, items=self.items)
            try:
                self._resolve_maybe(Spider.close(self.spider, reason))
            except Exception:
                _log.exception("Error in the closing hook of %s", self.spider)
            _log.info("Spider closed (%s): %s", reason, self.crawler.stats)
        finally:
            self.pending.clear()
            self.engine = None
            self.loop.close()
            self._restore_logging(saved)

    def _resolve_maybe(self, value):
        if value is not None and _is_async(value):
            self._resolve(value)


for _cls in (PageMethod, Crawler, CrawlerProcess):
    _cls.__module__ = _MODULE
