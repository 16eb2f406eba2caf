"""Raised when the Zyte scrape spider is chosen without a Zyte API key."""


class ZyteApiKeyNotProvidedException(Exception):
    def __init__(self, message="Zyte API Key not provided."):
        self.message = message
        super().__init__(self.message)
