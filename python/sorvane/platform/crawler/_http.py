"""Requests, responses and their headers, as spider callbacks see them."""

from __future__ import annotations

import codecs
import re
from typing import TYPE_CHECKING, Any, Callable, Iterable, Iterator, Mapping, Optional, Sequence, Union

from sorvane._native.platform import crawler as _native
from sorvane.platform.crawler._items import items_of

if TYPE_CHECKING:
    from ._errors import Failure
    from ._link import Link
    from ._selector import Selector, SelectorList

_MODULE = "sorvane.platform.crawler"

# A header name or value as callers give it; values are kept as bytes.
_HeaderName = Union[str, bytes]
_HeaderValue = Union[str, bytes, int, float]
_HeaderValues = Union[_HeaderValue, Sequence[_HeaderValue]]
_HeaderSource = Union[Mapping[_HeaderName, _HeaderValues], Iterable[tuple[_HeaderName, _HeaderValues]]]


def _to_bytes(value: _HeaderValue, encoding: str = "utf-8") -> bytes:
    if isinstance(value, bytes):
        return value
    if isinstance(value, str):
        return value.encode(encoding)
    if isinstance(value, (int, float)):
        return str(value).encode(encoding)
    raise TypeError(f"header values must be str, bytes or numbers, got {type(value).__name__}")


def _normkey(key: _HeaderName) -> bytes:
    return _to_bytes(key).strip().title()


class Headers(dict):
    """HTTP headers: names compared without regard to case, each name holding a list of byte
    values; `get` and item access give the last value, `getlist` all of them."""

    def __init__(self, seq: Optional[_HeaderSource] = None, encoding: str = "utf-8") -> None:
        super().__init__()
        self.encoding = encoding
        if seq:
            self.update(seq)

    def update(self, seq: _HeaderSource) -> None:
        items = seq.items() if hasattr(seq, "items") else seq
        for key, value in items:
            if isinstance(value, (list, tuple)):
                self.setlist(key, value)
            else:
                self.appendlist(key, value)

    def __getitem__(self, key: _HeaderName) -> Optional[bytes]:
        values = super().__getitem__(_normkey(key))
        return values[-1] if values else None

    def __setitem__(self, key: _HeaderName, value: _HeaderValues) -> None:
        values = value if isinstance(value, (list, tuple)) else [value]
        super().__setitem__(_normkey(key), [_to_bytes(v, self.encoding) for v in values])

    def __delitem__(self, key: _HeaderName) -> None:
        super().__delitem__(_normkey(key))

    def __contains__(self, key: object) -> bool:
        return super().__contains__(_normkey(key))

    def get(self, key: _HeaderName, default: Optional[bytes] = None) -> Optional[bytes]:
        try:
            return self[key]
        except KeyError:
            return default

    def getlist(self, key: _HeaderName, default: Optional[Iterable[bytes]] = None) -> list[bytes]:
        try:
            return list(super().__getitem__(_normkey(key)))
        except KeyError:
            return [] if default is None else items_of(default)

    def setlist(self, key: _HeaderName, values: Iterable[_HeaderValue]) -> None:
        self[key] = items_of(values)

    def appendlist(self, key: _HeaderName, value: _HeaderValue) -> None:
        k = _normkey(key)
        super().setdefault(k, []).append(_to_bytes(value, self.encoding))

    def setdefault(self, key: _HeaderName, default: Optional[_HeaderValues] = None) -> Optional[bytes]:
        if key not in self:
            self[key] = default
        return self[key]

    def pop(self, key: _HeaderName, *default: Any) -> Any:
        return super().pop(_normkey(key), *default)

    def items(self) -> list[tuple[bytes, list[bytes]]]:
        return [(k, self.getlist(k)) for k in self.keys()]

    def to_pairs(self) -> list[tuple[bytes, bytes]]:
        return [(k, v) for k, values in super().items() for v in values]

    def copy(self) -> Headers:
        return Headers(self.items(), encoding=self.encoding)

    def __repr__(self) -> str:
        return f"Headers({dict(super().items())!r})"


Headers.__module__ = _MODULE


class Request:
    """One address to download, and what to do with its answer.

    `callback(response)` handles a 2xx answer (the spider's `parse` when none is given);
    `errback(failure)` is called when the download fails or the answer has another status.
    `meta` travels with the request and comes back as `response.meta`; besides the spider's
    own keys the crawler reads "depth", "download_timeout", "max_retry_times", "dont_retry",
    "dont_redirect", "dont_obey_robotstxt", "handle_httpstatus_list", "handle_httpstatus_all" and, for the download handlers, "playwright",
    "playwright_page_methods", "playwright_include_page" and "zyte_api_automap"."""

    def __init__(self, url: str, callback: Optional[Callable[..., Any]] = None, method: str = "GET",
                 headers: Union[Headers, _HeaderSource, None] = None, body: Union[bytes, str, None] = None,
                 cookies: Optional[dict[str, str]] = None, meta: Optional[Mapping[str, Any]] = None,
                 encoding: str = "utf-8", priority: int = 0, dont_filter: bool = False,
                 errback: Optional[Callable[[Failure], Any]] = None, flags: Optional[Iterable[str]] = None,
                 cb_kwargs: Optional[Mapping[str, Any]] = None) -> None:
        if not isinstance(url, str):
            raise TypeError(f"Request url must be str, got {type(url).__name__}")
        if callback is not None and not callable(callback):
            raise TypeError(f"callback must be a callable, got {type(callback).__name__}")
        if errback is not None and not callable(errback):
            raise TypeError(f"errback must be a callable, got {type(errback).__name__}")
        url = _native.safe_url(url)
        if ":" not in url or not re.match(r"^[A-Za-z][A-Za-z0-9+.-]*:", url):
            raise ValueError(f"Missing scheme in request url: {url}")
        self.url = url
        self.callback = callback
        self.errback = errback
        self.method = str(method).upper()
        self.encoding = encoding
        self.headers = headers if isinstance(headers, Headers) else Headers(headers or {}, encoding=encoding)
        if body is None:
            self.body = b""
        elif isinstance(body, str):
            self.body = body.encode(encoding)
        else:
            self.body = bytes(body)
        self.cookies = cookies or {}
        self._meta = dict(meta) if meta else None
        self.priority = int(priority)
        self.dont_filter = bool(dont_filter)
        self.flags = items_of(flags or [])
        self.cb_kwargs = dict(cb_kwargs) if cb_kwargs else {}

    @property
    def meta(self) -> dict[str, Any]:
        if self._meta is None:
            self._meta = {}
        return self._meta

    def replace(self, **kwargs: Any) -> Request:
        """A copy with the given attributes changed."""
        for name in ("url", "callback", "method", "headers", "body", "cookies", "meta", "encoding", "priority",
                     "dont_filter", "errback", "flags", "cb_kwargs"):
            if name not in kwargs:
                kwargs[name] = self.meta if name == "meta" else getattr(self, name)
        return type(self)(**kwargs)

    def copy(self) -> Request:
        return self.replace()

    def __repr__(self) -> str:
        return f"<{self.method} {self.url}>"


Request.__module__ = _MODULE


_CHARSET = re.compile(rb"charset\s*=\s*[\"']?([A-Za-z0-9_.:-]+)", re.I)
_META_CHARSET = re.compile(rb"<meta[^>]+charset\s*=\s*[\"']?([A-Za-z0-9_.:-]+)", re.I)


def _known_encoding(name: Union[str, bytes]) -> Optional[str]:
    try:
        return codecs.lookup(name.decode("ascii", "replace") if isinstance(name, bytes) else name).name
    except LookupError:
        return None


class Response:
    """A downloaded answer: `url` (after redirects), `status`, `headers` (byte values), `body`
    (bytes, decoded from any Content-Encoding), `text` (the body as text, by the declared or
    detected encoding), `meta` (the request's meta), selections (`css`, `xpath`), and `follow`
    to make a request for a link of the page. Built by the crawler, or by hand for tests:
    Response(url, status=200, headers={...}, body=b"...", request=Request(url))."""

    def __init__(self, url: str, status: int = 200, headers: Union[Headers, _HeaderSource, None] = None,
                 body: Union[bytes, str] = b"", flags: Optional[Iterable[str]] = None,
                 request: Optional[Request] = None, certificate: Any = None, ip_address: Optional[str] = None,
                 protocol: Optional[str] = None, encoding: Optional[str] = None) -> None:
        if not isinstance(url, str):
            raise TypeError(f"Response url must be str, got {type(url).__name__}")
        if isinstance(body, str):
            body = body.encode(encoding or "utf-8")
        elif not isinstance(body, bytes):
            raise TypeError(f"Response body must be bytes, got {type(body).__name__}")
        self.url = url
        self.status = int(status)
        self.headers = headers if isinstance(headers, Headers) else Headers(headers or {})
        self.body = body
        self.flags = items_of(flags or [])
        self.request = request
        self.certificate = certificate
        self.ip_address = ip_address
        self.protocol = protocol
        self._declared_encoding = encoding
        self._encoding = None
        self._text = None
        self._selector = None

    @property
    def meta(self) -> dict[str, Any]:
        if self.request is None:
            raise AttributeError("Response.meta not available, this response is not tied to any request")
        return self.request.meta

    @property
    def cb_kwargs(self) -> dict[str, Any]:
        if self.request is None:
            raise AttributeError("Response.cb_kwargs not available, this response is not tied to any request")
        return self.request.cb_kwargs

    @property
    def encoding(self) -> str:
        if self._encoding is None:
            self._encoding = self._detect_encoding()
        return self._encoding

    def _detect_encoding(self) -> str:
        if self._declared_encoding:
            known = _known_encoding(self._declared_encoding)
            if known:
                return known
        content_type = self.headers.get(b"Content-Type") or b""
        match = _CHARSET.search(content_type)
        if match:
            known = _known_encoding(match.group(1))
            if known:
                return known
        body = self.body
        if body.startswith(codecs.BOM_UTF8):
            return "utf-8"
        if body.startswith(codecs.BOM_UTF16_LE) or body.startswith(codecs.BOM_UTF16_BE):
            return "utf-16"
        match = _META_CHARSET.search(body[:4096])
        if match:
            known = _known_encoding(match.group(1))
            if known:
                return known
        return "utf-8"

    @property
    def text(self) -> str:
        if self._text is None:
            encoding = self.encoding
            body = self.body
            if encoding == "utf-8" and body.startswith(codecs.BOM_UTF8):
                body = body[3:]
            self._text = body.decode(encoding, "replace")
        return self._text

    def _utf8_body(self) -> bytes:
        if self.encoding == "utf-8":
            return self.body
        return self.text.encode("utf-8")

    @property
    def selector(self) -> Selector:
        if self._selector is None:
            from ._selector import Selector

            self._selector = Selector(_document=_native.Document(self.url, self._utf8_body()))
        return self._selector

    def css(self, query: str) -> SelectorList:
        return self.selector.css(query)

    def xpath(self, query: str, **kwargs: Any) -> SelectorList:
        return self.selector.xpath(query, **kwargs)

    def urljoin(self, url: str) -> str:
        base = self.url
        if self._selector is not None or b"<base" in self.body[:65536].lower():
            base = self.selector._document.base_url()
        return _native.urljoin(base, url)

    def follow(self, url: Union[str, Link, Selector], callback: Optional[Callable[..., Any]] = None,
               method: str = "GET", headers: Union[Headers, _HeaderSource, None] = None,
               body: Union[bytes, str, None] = None, cookies: Optional[dict[str, str]] = None,
               meta: Optional[Mapping[str, Any]] = None, encoding: Optional[str] = None, priority: int = 0,
               dont_filter: bool = False, errback: Optional[Callable[[Failure], Any]] = None,
               cb_kwargs: Optional[Mapping[str, Any]] = None, flags: Optional[Iterable[str]] = None) -> Request:
        """A request for `url` (text, a Link, or a selected attribute) resolved against this
        page. Raises ValueError for an address that cannot be resolved."""
        from ._link import Link
        from ._selector import Selector

        if isinstance(url, Link):
            url = url.url
        elif isinstance(url, Selector):
            url = url.get()
        if url is None:
            raise ValueError("url can't be None")
        url = url.strip(" \t\n\r\f")
        return Request(self.urljoin(url), callback=callback, method=method, headers=headers, body=body,
                       cookies=cookies, meta=meta, encoding=encoding or "utf-8", priority=priority,
                       dont_filter=dont_filter, errback=errback, cb_kwargs=cb_kwargs, flags=flags)

    def follow_all(self, urls: Optional[Iterable[Union[str, Link, Selector]]] = None,
                   callback: Optional[Callable[..., Any]] = None, css: Optional[str] = None,
                   xpath: Optional[str] = None, **kwargs: Any) -> Iterator[Request]:
        if urls is None:
            selected = self.css(css) if css else self.xpath(xpath) if xpath else []
            urls = []
            for s in selected:
                value = s.get() if s._kind != 0 else (s.attrib.get("href") or s.attrib.get("src"))
                if value:
                    urls.append(value)
        return (self.follow(u, callback=callback, **kwargs) for u in urls)

    def replace(self, **kwargs: Any) -> Response:
        for name in ("url", "status", "headers", "body", "flags", "request", "protocol"):
            kwargs.setdefault(name, getattr(self, name))
        return type(self)(**kwargs)

    def __repr__(self) -> str:
        return f"<{self.status} {self.url}>"


Response.__module__ = _MODULE


class HtmlResponse(Response):
    """A Response known to hold HTML."""


class TextResponse(Response):
    """A Response known to hold text."""


class XmlResponse(Response):
    """A Response known to hold XML."""


for _cls in (HtmlResponse, TextResponse, XmlResponse):
    _cls.__module__ = _MODULE
