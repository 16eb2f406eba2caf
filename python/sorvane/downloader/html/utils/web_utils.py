"""Checking web addresses and turning them into safe file-name stems."""

from sorvane._native.downloader.html.utils.web_utils import clean_url, generate_filename_from_url, is_valid_url

__all__ = ["is_valid_url", "clean_url", "generate_filename_from_url"]
