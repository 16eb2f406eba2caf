"""The browser layer's failure kinds, which the native browser layer raises and
sorvane.platform.browser offers; they are named and pickled at that module."""

_MODULE = "sorvane.platform.browser"


class Error(Exception):
    """A failure of the browser: a navigation that failed (its text carries the browser's
    network error code, such as net::ERR_NAME_NOT_RESOLVED), a closed page, context or
    browser, a script that threw, a browser that could not be started."""

    def __init__(self, message=""):
        super().__init__(message)
        self.message = message
        self.name = type(self).__name__
        self.stack = ""


class TimeoutError(Error):  # noqa: A001 - the name callers catch
    """A time limit of the browser elapsed (navigation, selector wait, start-up)."""


PlaywrightError = Error

__all__ = ["Error", "TimeoutError", "PlaywrightError"]

Error.__module__ = TimeoutError.__module__ = _MODULE
