"""The web scraper: its executor module and the spiders package."""
