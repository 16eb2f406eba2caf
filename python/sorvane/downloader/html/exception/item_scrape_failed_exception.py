"""Raised when scraping web content failed."""


class ItemScrapeFailedException(Exception):
    def __init__(self, message="Item failed to be scraped."):
        self.message = message
        super().__init__(self.message)
