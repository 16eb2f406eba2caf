"""Reaction to the outcome of processing a document, provided by a host."""

from sorvane._native.response_handler.base_response_handler import BaseResponseHandler
