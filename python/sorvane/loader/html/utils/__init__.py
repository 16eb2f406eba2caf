"""Helpers of the HTML loaders; import each module by its full path."""
