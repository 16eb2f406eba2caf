"""The client of Brantle Connectors as a downloader holds it (the client, the authenticated user,
an integration), and the error the service reports in its own answers."""

from sorvane._native.platform.connectors import BrantleConnectors, ConnectorUser, Integration
from sorvane.platform.http import ServiceError


class ConnectorError(ServiceError):
    """The connector service refused a request (a credential, an action) or failed to run it."""


__all__ = ["BrantleConnectors", "ConnectorError", "ConnectorUser", "Integration"]
