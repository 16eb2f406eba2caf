"""Errors of the Adobe PDF Services client."""

from sorvane.platform.http import ServiceError


class ServiceApiError(ServiceError):
    """The service refused a request (a credential, an upload) or reported a failed job."""
