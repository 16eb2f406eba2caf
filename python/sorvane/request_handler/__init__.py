"""Acceptance of document-processing requests, provided by a host."""

from sorvane.request_handler.base_request_handler import BaseRequestHandler

__all__ = ["BaseRequestHandler"]
