"""Errors of the Azure AI Document Intelligence client."""

from sorvane.platform.http import ServiceError


class HttpResponseError(ServiceError):
    """The service refused a request (a key, a document) or reported a failed analysis."""
