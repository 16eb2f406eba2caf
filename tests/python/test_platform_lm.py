"""The language-model layer as hosts reach it: invoker builder, prompt builder, request processor,
attachments, and the image-to-caption converter on top of them."""

import asyncio
import base64
import datetime
import decimal
import uuid

import pytest

from lm_service_standin import lm_service
from sorvane.platform.core import RetryConfig
from sorvane.platform.inference import (
    Attachment,
    BaseLMInvoker,
    LMOutput,
    LMRequestProcessor,
    PromptBuilder,
    build_lm_invoker,
)
from sorvane.platform.multimodal import LMBasedImageToCaption, TextResult

KEY = "sk-platform-test-key"
PNG = base64.b64encode(b"\x89PNG\r\n\x1a\n" + bytes(16)).decode()


@pytest.mark.parametrize("model_id, credentials, message", [
    ("bad/x", KEY, "Unsupported language model provider 'bad'"),
    ("google/gemini", None, "No API key"),
    ("openai/gpt", "", "No API key"),
    ("openai", KEY, "Invalid model id"),
])
def test_builder_refuses(model_id, credentials, message):
    with pytest.raises(ValueError, match=message) as raised:
        build_lm_invoker(model_id, credentials)
    assert KEY not in str(raised.value)


def test_retry_config_repr_names_every_field_and_reads_back_as_an_equal_config():
    config = RetryConfig(max_retries=5, base_delay=0.5, jitter=False, retry_on_exceptions=(TimeoutError,))
    assert repr(config) == ("RetryConfig(max_retries=5, base_delay=0.5, max_delay=60.0, jitter=False, timeout=None, "
                            "retry_on_exceptions=(<class 'TimeoutError'>,))")
    assert eval(repr(RetryConfig(timeout=2.5)), {"RetryConfig": RetryConfig}) == RetryConfig(timeout=2.5)


def test_unknown_config_entries_and_retry_fields_are_refused():
    with pytest.raises(ValueError, match="RetryConfig has no field 'tries'"):
        build_lm_invoker("openai/gpt", KEY, config={"retry_config": {"tries": 1}})
    with pytest.raises(ValueError, match="Unknown"):
        build_lm_invoker("openai/gpt", KEY, config={"temperature": 1})
    invoker = build_lm_invoker("openai/gpt", KEY, config={"retry_config": RetryConfig(max_retries=0),
                                                          "default_hyperparameters": {"temperature": 0}})
    assert invoker.model_id == "openai/gpt"


@pytest.mark.parametrize("hyperparameters, message", [
    ({"seed": uuid.UUID(int=7)}, "Object of type UUID in default_hyperparameters['seed'] is not JSON serializable"),
    ({"stop": ["end", decimal.Decimal("0.5")]},
     "Object of type Decimal in default_hyperparameters['stop'][1] is not JSON serializable"),
    ({"extra": {"day": datetime.date(2026, 1, 1)}},
     "Object of type date in default_hyperparameters['extra']['day'] is not JSON serializable"),
])
def test_hyperparameters_that_cannot_be_sent_are_named_when_the_invoker_is_built(hyperparameters, message):
    with pytest.raises(TypeError) as raised:
        build_lm_invoker("openai/gpt", KEY, config={"default_hyperparameters": hyperparameters})
    assert str(raised.value) == message
    invoker = build_lm_invoker("openai/gpt", KEY, config={"default_hyperparameters": {"seed": 10**30}})
    assert invoker.model_id == "openai/gpt"


def test_prompt_builder_fills_once():
    builder = PromptBuilder(system_template="You are {role}.", user_template="<T>\n{text}\n</T> {other}")
    assert builder.format(role="{text}", text="a {b} {text}") == ("You are {text}.", "<T>\na {b} {text}\n</T> {other}")


def test_processor_sends_text_and_attachments(monkeypatch):
    async def ask(processor):
        return await processor.process(text="hello {x}", extra_contents=[Attachment.from_base64(PNG)])

    with lm_service(monkeypatch, reply=lambda r: "answer") as service:
        invoker = build_lm_invoker("google/gemini-test", KEY)
        processor = LMRequestProcessor(prompt_builder=PromptBuilder(system_template="S", user_template="U: {text}"),
                                       lm_invoker=invoker)
        output = asyncio.run(ask(processor))
    assert isinstance(output, LMOutput) and output.text == "answer"
    (request,) = service.requests
    assert request.user == "U: hello {x}" and request.system == "S"
    assert request.images == [("base64", PNG)]
    assert request.body["contents"][0]["parts"][1]["inline_data"]["mime_type"] == "image/png"


class OwnPromptBuilder(PromptBuilder):
    """A host's prompt builder: taken wherever a PromptBuilder is."""


class EchoInvoker(BaseLMInvoker):
    def invoke(self, system_prompt, user_prompt, attachments=None):
        return LMOutput(text=f"{system_prompt}|{user_prompt}")


def test_a_host_subclass_of_the_prompt_builder_is_the_builder_the_processor_uses():
    builder = OwnPromptBuilder(system_template="S {x}", user_template="U {x}")
    assert PromptBuilder.format(builder, x=1) == ("S 1", "U 1")
    processor = LMRequestProcessor(prompt_builder=builder, lm_invoker=EchoInvoker())
    assert processor.prompt_builder is builder
    assert asyncio.run(processor.process(x=2)).text == "S 2|U 2"


def test_lm_based_captions_one_per_line(monkeypatch):
    with lm_service(monkeypatch, reply=lambda r: "  First caption \n\n Second\n") as service:
        converter = LMBasedImageToCaption.from_lm_components(
            prompt_builder=PromptBuilder(system_template="s", user_template="{number_of_captions} for {image_one_liner}"),
            lm_invoker=build_lm_invoker("openai/gpt-test", KEY))
        result = asyncio.run(converter.convert(PNG, number_of_captions=2, image_one_liner="a chart",
                                               attachments_context=["https://x.test/page.png"]))
    assert isinstance(result, TextResult) and result.result == "First caption\nSecond"
    (request,) = service.requests
    assert request.user == "2 for a chart"
    assert request.images == [("base64", PNG), ("url", "https://x.test/page.png")]
