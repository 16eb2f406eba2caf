"""The HTTP layer's failure kinds, the answer an error status carries, its session, and the error a
document service reports in its own answer."""

from sorvane._native.platform.http import (
    ChunkedEncodingError,
    ConnectError,
    ConnectionError,
    ConnectTimeout,
    HTTPError,
    HTTPStatusError,
    InvalidURL,
    JSONDecodeError,
    ProtocolError,
    ReadTimeout,
    RequestException,
    Response,
    ResponseTooLarge,
    RetryError,
    Session,
    SSLError,
    Timeout,
    TimeoutException,
    TooManyRedirects,
)


class ServiceError(Exception):
    """A refusal or failure that a service reported in its own answer."""

    def __init__(self, message, status_code=0, error_code=""):
        self.message = message
        self.status_code = status_code
        self.error_code = error_code
        super().__init__(message)


__all__ = [
    "ChunkedEncodingError",
    "ConnectError",
    "ConnectionError",
    "ConnectTimeout",
    "HTTPError",
    "HTTPStatusError",
    "InvalidURL",
    "JSONDecodeError",
    "ProtocolError",
    "ReadTimeout",
    "RequestException",
    "Response",
    "ResponseTooLarge",
    "RetryError",
    "ServiceError",
    "Session",
    "SSLError",
    "Timeout",
    "TimeoutException",
    "TooManyRedirects",
]
