"""The browser layer's failure kinds: `Error` (also named `PlaywrightError`) for any failure of
the headless browser, its text carrying the browser's network error code, and `TimeoutError`
beneath it for a time limit that elapsed."""

from sorvane._native.platform.browser import Error, PlaywrightError, TimeoutError

__all__ = ["Error", "PlaywrightError", "TimeoutError"]
