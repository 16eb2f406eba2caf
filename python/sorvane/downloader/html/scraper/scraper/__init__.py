"""Groups the spiders package."""
