"""Acceptance of document-processing requests, provided by a host."""

from sorvane._native.request_handler.base_request_handler import BaseRequestHandler
