"""Raised when a web page cannot be loaded; the failing step's error is its cause."""


class HtmlLoadException(Exception):
    def __init__(self, message):
        self.message = message
        super().__init__(self.message)
