"""Embedding and language models behind one call: the embedding invokers, the language-model invoker
builder with its prompt builder, request processor and records, the model identifier and the
transport error kinds."""

from sorvane._native.platform.inference import (
    Attachment,
    AzureOpenAIEMInvoker,
    BaseEMInvoker,
    BaseLMInvoker,
    BedrockEMInvoker,
    ConnectError,
    ConnectTimeout,
    GoogleEMInvoker,
    LMOutput,
    LMRequestProcessor,
    ModelId,
    OpenAIEMInvoker,
    PromptBuilder,
    TimeoutException,
    VoyageEMInvoker,
    build_lm_invoker,
)

__all__ = [
    "Attachment",
    "AzureOpenAIEMInvoker",
    "BaseEMInvoker",
    "BaseLMInvoker",
    "BedrockEMInvoker",
    "ConnectError",
    "ConnectTimeout",
    "GoogleEMInvoker",
    "LMOutput",
    "LMRequestProcessor",
    "ModelId",
    "OpenAIEMInvoker",
    "PromptBuilder",
    "TimeoutException",
    "VoyageEMInvoker",
    "build_lm_invoker",
]
