"""The error Brantle Connectors reports in its own answers."""

from sorvane.platform.http import ServiceError


class ConnectorError(ServiceError):
    """The connector service refused a request (a credential, an action) or failed to run it."""


__all__ = ["ConnectorError"]
