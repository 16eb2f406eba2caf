"""What a failed request's errback receives: a Failure wrapping one of these errors."""

from __future__ import annotations

from typing import TYPE_CHECKING, Any, NoReturn, Optional

from sorvane._pickled_errors import rebuilt_from_text as _rebuilt_from_text

if TYPE_CHECKING:
    from ._http import Request, Response

_MODULE = "sorvane.platform.crawler"


class IgnoreRequest(Exception):
    """The request was dropped (robots.txt rules, an oversized answer, ...)."""


class HttpError(IgnoreRequest):
    """The answer's status is not handled (callbacks see 2xx answers only)."""

    def __init__(self, response: Optional[Response], *args: Any) -> None:
        self.response = response
        super().__init__(*args)

    __reduce__ = _rebuilt_from_text


class DownloadError(Exception):
    """The download failed."""


class DownloadTimeoutError(DownloadError, TimeoutError):
    """No complete answer within the download time-out."""


class DNSLookupError(DownloadError):
    """The host name could not be resolved."""


class ConnectionRefusedError(DownloadError, ConnectionError):  # noqa: A001 - the crawl's own kind
    """The connection could not be made."""


class ConnectionLost(DownloadError, ConnectionError):
    """The connection dropped before the answer was complete."""


class ResponseTooLarge(IgnoreRequest):
    """The answer (or its decoded body) is larger than DOWNLOAD_MAXSIZE."""


class NotSupported(DownloadError):
    """No download handler takes the address's scheme."""


class CloseSpider(Exception):
    """Raised by a callback to end the crawl; `reason` becomes the close reason."""

    def __init__(self, reason: str = "cancelled") -> None:
        super().__init__(reason)
        self.reason = reason


class Failure:
    """A failed request as an errback sees it: `value` (the error), `type`, `request`, and
    `check(*types)` telling which of the given kinds the error is."""

    def __init__(self, value: BaseException, request: Optional[Request] = None) -> None:
        self.value = value
        self.type = type(value)
        self.request = request

    def check(self, *types: type[BaseException]) -> Optional[type[BaseException]]:
        for t in types:
            if isinstance(self.value, t):
                return t
        return None

    def getErrorMessage(self) -> str:  # noqa: N802 - the name errbacks call
        return str(self.value)

    def raiseException(self) -> NoReturn:  # noqa: N802
        raise self.value

    def __repr__(self) -> str:
        return f"<Failure {self.type.__name__}: {self.value}>"

    __str__ = __repr__


_KINDS = {
    "TimeoutError": DownloadTimeoutError,
    "DNSLookupError": DNSLookupError,
    "ConnectionRefusedError": ConnectionRefusedError,
    "ConnectionLost": ConnectionLost,
    "ResponseTooLarge": ResponseTooLarge,
    "IgnoreRequest": IgnoreRequest,
    "NotSupported": NotSupported,
}


def error_of(kind: str, message: str, response: Optional[Response]) -> Exception:
    if kind == "HttpError":
        return HttpError(response, message)
    return _KINDS.get(kind, DownloadError)(message)


for _cls in (IgnoreRequest, HttpError, DownloadError, DownloadTimeoutError, DNSLookupError, ConnectionRefusedError,
             ConnectionLost, ResponseTooLarge, NotSupported, CloseSpider, Failure):
    _cls.__module__ = _MODULE
