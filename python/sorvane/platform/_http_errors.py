"""The kinds of HTTP failures, in the shapes callers catch: a requests-like family under OSError
with the httpx names as subclasses where the two meet. The native HTTP layer raises them and
sorvane.platform.http offers them; they are named and pickled at that module."""

_MODULE = "sorvane.platform.http"


class RequestException(OSError):
    """A failure of an HTTP exchange."""

    def __init__(self, *args, response=None, request=None):
        super().__init__(*args)
        self.response = response
        self.request = request


class HTTPError(RequestException):
    """An answer with an error status; `response.status_code` (also `status`) holds it."""

    @property
    def status(self):
        return None if self.response is None else self.response.status_code


class HTTPStatusError(HTTPError):
    """An answer with an error status; `response.status_code` holds it."""


class ConnectionError(RequestException):  # noqa: A001 - the name callers catch
    """No connection to the server, or the connection failed."""


class ConnectError(ConnectionError):
    """The connection could not be made."""


class SSLError(ConnectError):
    """The TLS handshake or the check of the server's certificate failed."""


class TimeoutException(RequestException):
    """A time limit of the exchange elapsed."""


Timeout = TimeoutException


class ConnectTimeout(ConnectError, TimeoutException):
    """No connection within the connect time limit."""


class ReadTimeout(TimeoutException):
    """The server went silent for longer than the read time limit."""


class ProtocolError(RequestException):
    """The connection dropped in the middle of the answer."""


class ChunkedEncodingError(RequestException):
    """A chunked answer was malformed."""


class RetryError(RequestException):
    """The retry rules gave up on error statuses."""


class TooManyRedirects(RequestException):
    """The answer redirected more times than allowed."""


class InvalidURL(RequestException, ValueError):
    """The address cannot be requested."""


class ResponseTooLarge(RequestException):
    """The answer's body exceeds the size bound of the read."""


class JSONDecodeError(ValueError):
    """The answer's body is not JSON."""


__all__ = [
    "RequestException",
    "HTTPError",
    "HTTPStatusError",
    "ConnectionError",
    "ConnectError",
    "SSLError",
    "TimeoutException",
    "Timeout",
    "ConnectTimeout",
    "ReadTimeout",
    "ProtocolError",
    "ChunkedEncodingError",
    "RetryError",
    "TooManyRedirects",
    "InvalidURL",
    "ResponseTooLarge",
    "JSONDecodeError",
]

for _name in __all__:
    globals()[_name].__module__ = _MODULE
del _name
