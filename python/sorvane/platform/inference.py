"""Embedding models behind one call, the model identifier and the transport error kinds."""

from sorvane._native.platform.inference import (
    AzureOpenAIEMInvoker,
    BaseEMInvoker,
    BedrockEMInvoker,
    ConnectError,
    ConnectTimeout,
    GoogleEMInvoker,
    ModelId,
    OpenAIEMInvoker,
    TimeoutException,
    VoyageEMInvoker,
)

__all__ = [
    "AzureOpenAIEMInvoker",
    "BaseEMInvoker",
    "BedrockEMInvoker",
    "ConnectError",
    "ConnectTimeout",
    "GoogleEMInvoker",
    "ModelId",
    "OpenAIEMInvoker",
    "TimeoutException",
    "VoyageEMInvoker",
]
