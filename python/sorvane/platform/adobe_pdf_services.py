"""The Adobe PDF Services client's credentials and errors."""

from sorvane._native.platform.adobe_pdf_services import ServicePrincipalCredentials
from sorvane.platform.http import ServiceError


class ServiceApiError(ServiceError):
    """The service refused a request (a credential, an upload) or reported a failed job."""
