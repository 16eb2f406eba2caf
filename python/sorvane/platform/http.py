"""Failures of the HTTP client that the loaders speaking to outside services share."""


class RequestError(OSError):
    """The exchange itself failed: no connection, an invalid address, an answer too large."""

    def __init__(self, message):
        self.message = message
        super().__init__(message)


class Timeout(RequestError):
    """No answer arrived within the time-out."""


class HTTPError(RequestError):
    """The answer carried an error status (400-599); `status` holds it."""

    def __init__(self, message, status):
        self.status = status
        super().__init__(message)


class JSONDecodeError(RequestError, ValueError):
    """The answer's body is not the JSON that was expected."""


class ServiceError(Exception):
    """A refusal or failure that a service reported in its own answer."""

    def __init__(self, message, status_code=0, error_code=""):
        self.message = message
        self.status_code = status_code
        self.error_code = error_code
        super().__init__(message)
