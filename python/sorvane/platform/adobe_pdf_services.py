"""The Adobe PDF Services client's credentials, downloaded content and errors."""

from sorvane._native.platform.adobe_pdf_services import ServicePrincipalCredentials, StreamAsset
from sorvane.platform.http import ServiceError


class ServiceApiError(ServiceError):
    """The service refused a request (a credential, an upload) or reported a failed job."""
