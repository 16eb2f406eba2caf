"""Module for routing / determining the appropriate parser type based on the input source."""

from sorvane._native.tvr_router.parser_router import ParserRouter
