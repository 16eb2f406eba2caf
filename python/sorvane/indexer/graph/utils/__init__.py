"""Helpers of the graph indexers; the schema check is reached by its module path."""
