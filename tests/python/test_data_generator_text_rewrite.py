"""The language-model text rewrite generator against a loopback model service."""

import asyncio
import copy
import decimal
import logging
import uuid

import pytest

from lm_service_standin import lm_service
from sorvane.data_generator import LLMTextRewriteDataGenerator
from sorvane.data_generator.text_rewrite_data_generator.llm_text_rewrite_data_generator import (
    DEFAULT_MAX_CONCURRENT_REQUESTS,
    DEFAULT_MODEL_ID,
    DEFAULT_SYSTEM_PROMPT,
    DEFAULT_USER_PROMPT,
)

KEY = "sk-test-0123456789-secret"
FAST_RETRY = {"max_retries": 1, "base_delay": 0, "max_delay": 0, "jitter": False}


def element(text, structure="paragraph", **extra):
    metadata = {"source": "doc.pdf", "source_type": "pdf", "loaded_datetime": "2026-01-01 00:00:00"}
    metadata.update(extra)
    return {"text": text, "structure": structure, "metadata": metadata}


def generator(**kwargs):
    kwargs.setdefault("model_api_keys", {"openai/gpt-test": KEY, "google/gemini-test": KEY})
    kwargs.setdefault("default_model_id", "openai/gpt-test")
    return LLMTextRewriteDataGenerator(**kwargs)


def test_default_prompts():
    assert len(DEFAULT_SYSTEM_PROMPT) == 1736
    assert DEFAULT_SYSTEM_PROMPT.startswith("\n<ROLE>\nYou are a precise document text cleaning")
    assert DEFAULT_SYSTEM_PROMPT.endswith("</OUTPUT_RULES>\n")
    assert "{" not in DEFAULT_SYSTEM_PROMPT and "}" not in DEFAULT_SYSTEM_PROMPT
    assert DEFAULT_USER_PROMPT == "<ELEMENT_TEXT>\n{text}\n</ELEMENT_TEXT>" and len(DEFAULT_USER_PROMPT) == 37
    assert DEFAULT_MODEL_ID == "google/gemini-2.5-flash" and DEFAULT_MAX_CONCURRENT_REQUESTS == 25


@pytest.mark.parametrize("model, header, value", [
    ("openai/gpt-test", "Authorization", "Bearer " + KEY),
    ("google/gemini-test", "x-goog-api-key", KEY),
])
def test_only_selected_structures_are_sent_and_text_is_filled_verbatim(monkeypatch, model, header, value):
    elements = [element("intro"), element("a {b} {text}", "table"), element("tail", "table")]
    before = copy.deepcopy(elements)
    with lm_service(monkeypatch) as service:
        out = generator().generate(elements, structures_to_rewrite=["table"], model_id=model)
    assert elements == before
    # The two requests run at the same time, so the service may see them in either order.
    assert sorted(r.user for r in service.requests) == [
        "<ELEMENT_TEXT>\na {b} {text}\n</ELEMENT_TEXT>", "<ELEMENT_TEXT>\ntail\n</ELEMENT_TEXT>"]
    assert all(r.system == DEFAULT_SYSTEM_PROMPT for r in service.requests)
    assert {r.headers.get(header) for r in service.requests} == {value}
    assert [e["text"] for e in out] == [
        "intro", "rewritten: <ELEMENT_TEXT>\na {b} {text}\n</ELEMENT_TEXT>", "rewritten: <ELEMENT_TEXT>\ntail\n</ELEMENT_TEXT>"]
    assert out[0] is not elements[0] and out[0] == elements[0]


def test_lasting_server_error_keeps_text_and_never_shows_the_key(monkeypatch, caplog):
    caplog.set_level(logging.DEBUG)
    with lm_service(monkeypatch, status=lambda r: 500) as service:
        out = generator().generate([element("keep me"), element("me too", chunk_id="c-2")], retry_config=FAST_RETRY)
    assert [e["text"] for e in out] == ["keep me", "me too"]
    assert len(service.requests) == 4  # one retry each
    warnings = [r.getMessage() for r in caplog.records if r.levelno == logging.WARNING and r.name == "LLMTextRewriteDataGenerator"]
    assert any(w.startswith("LLM request failed for element with chunk id 'unknown'. Preserving original text. Error: ")
               for w in warnings)
    assert any("chunk id 'c-2'" in w for w in warnings)
    assert KEY not in caplog.text


def test_empty_answer_keeps_text_with_warning(monkeypatch, caplog):
    with lm_service(monkeypatch, reply=lambda r: "" if "blank" in r.user else " ") as service:
        out = generator().generate([element("blank", "table"), element("spaces")])
    assert [e["text"] for e in out] == ["blank", " "]
    assert "LLM returned empty text for element with structure 'table'. Preserving original text." in caplog.messages
    assert len(service.requests) == 2


def test_bound_limits_open_requests_and_order_is_kept(monkeypatch):
    count = 12
    delay = lambda r: 0.02 * (count - int(r.user.split("\n")[1]))  # later elements finish first
    with lm_service(monkeypatch, delay=delay, reply=lambda r: "R" + r.user.split("\n")[1]) as service:
        out = generator(max_concurrent_requests=8).generate([element(str(i)) for i in range(count)],
                                                             max_concurrent_requests=3)
    assert [e["text"] for e in out] == ["R" + str(i) for i in range(count)]
    assert 1 < service.open_most <= 3


def test_bound_one_runs_requests_one_after_another(monkeypatch):
    with lm_service(monkeypatch, delay=lambda r: 0.01) as service:
        generator(max_concurrent_requests=1).generate([element(str(i)) for i in range(5)])
    assert service.open_most == 1
    assert [r.user.split("\n")[1] for r in service.requests] == ["0", "1", "2", "3", "4"]


def test_processor_cache_keys(monkeypatch, caplog):
    caplog.set_level(logging.DEBUG)
    gen = generator()
    with lm_service(monkeypatch):
        gen.generate([element("a")], default_hyperparameters={"temperature": 0.1, "top_p": 0.5})
        gen.generate([element("a")], default_hyperparameters={"top_p": 0.5, "temperature": 0.1})
        assert len(gen._lm_request_processors) == 1
        assert sum("Skipping initialization of LMRequestProcessor" in m for m in caplog.messages) == 1
        gen.generate([element("a")], retry_config=None)
        gen.generate([element("a")], retry_config={})
        gen.generate([element("a")], user_prompt="Fix: {text}")
    assert len(gen._lm_request_processors) == 4
    key = gen._create_processor_key("openai/gpt-test", DEFAULT_SYSTEM_PROMPT, DEFAULT_USER_PROMPT, {}, {})
    assert key in gen._lm_request_processors
    assert KEY not in caplog.text


def test_hyperparameters_reach_the_request(monkeypatch):
    with lm_service(monkeypatch) as service:
        generator().generate([element("a")], default_hyperparameters={"temperature": 0.25})
        generator().generate([element("a")], model_id="google/gemini-test",
                             default_hyperparameters={"temperature": 0.25})
    assert service.requests[0].body["temperature"] == 0.25
    assert service.requests[1].body["generationConfig"] == {"temperature": 0.25}


def test_images_are_attached_in_media_order(monkeypatch, fixtures):
    import json

    figure = json.loads((fixtures / "data_generator" / "elements_with_images.json").read_text())[2]
    picture = figure["metadata"]["media"][0]
    media = [
        {"media_type": "audio", "media_content": "https://x.test/a.mp3", "media_content_type": "url"},
        picture,
        {"media_type": "image", "media_content": "https://x.test/b.png", "media_content_type": "url"},
    ]
    with lm_service(monkeypatch) as service:
        generator().generate([element("with pictures", media=media), element("audio only", media=media[:1])])
        generator().generate([element("off", media=media)], include_media_images_as_context=False)
    by_text = {r.user.split("\n")[1]: r.images for r in service.requests}
    assert by_text["with pictures"] == [("base64", picture["media_content"]), ("url", "https://x.test/b.png")]
    assert by_text["audio only"] == [] and by_text["off"] == []
    # the base64 image travels as a PNG data URL
    (with_pictures,) = [r for r in service.requests if r.user.split("\n")[1] == "with pictures"]
    data_url = with_pictures.body["messages"][1]["content"][1]["image_url"]["url"]
    assert data_url.startswith("data:image/png;base64,")


def test_disabled_or_nothing_selected_returns_the_input_itself(monkeypatch, caplog):
    caplog.set_level(logging.INFO)
    elements = [element("a")]
    with lm_service(monkeypatch) as service:
        assert generator().generate(elements, text_rewrite_enabled=False, max_concurrent_requests=0) is elements
        # every value the host counts as false switches it off, the empty text included
        for off in ("", 0, [], {}):
            assert generator().generate(elements, text_rewrite_enabled=off) is elements
        assert generator(default_text_rewrite_enabled=False).generate(elements) is elements
        assert generator().generate(elements, structures_to_rewrite=[]) is elements
    assert service.requests == []
    assert "LLM text rewrite data generator is disabled." in caplog.messages
    assert "No elements match structures_to_rewrite. Skipping LLM text rewrite." in caplog.messages


@pytest.mark.parametrize("bound, error, text", [
    (0, ValueError, "max_concurrent_requests must be >= 1, got 0. This parameter controls the maximum number of "
                    "concurrent LLM API requests."),
    (-2, ValueError, "got -2."),
    (None, TypeError, "NoneType"),
    ("3", TypeError, "str"),
])
def test_bad_bounds(monkeypatch, bound, error, text):
    with pytest.raises(error, match=text.replace("(", r"\(").replace(".", r"\.")):
        LLMTextRewriteDataGenerator(max_concurrent_requests=bound)
    with lm_service(monkeypatch) as service:
        with pytest.raises(error):
            generator().generate([element("a")], max_concurrent_requests=bound)
    assert service.requests == []


@pytest.mark.parametrize("options", [
    {"default_hyperparameters": {"temperature": object()}},
    {"retry_config": {"max_retries": object()}},
])
def test_values_without_json_form_fail_before_any_request(monkeypatch, options):
    gen = generator()
    with lm_service(monkeypatch) as service:
        with pytest.raises(TypeError, match="is not JSON serializable"):
            gen.generate([element("a")], **options)
    assert service.requests == [] and gen._lm_request_processors == {}


@pytest.mark.parametrize("settings, options, message", [
    ({"default_hyperparameters": {"seed": uuid.UUID(int=7)}}, {},
     "Object of type UUID in default_hyperparameters['seed'] is not JSON serializable"),
    ({}, {"default_hyperparameters": {"temperature": 0, "stop": ["end", b"x"]}},
     "Object of type bytes in default_hyperparameters['stop'][1] is not JSON serializable"),
    ({"default_retry_config": {"max_retries": decimal.Decimal(1)}}, {},
     "Object of type Decimal in retry_config['max_retries'] is not JSON serializable"),
])
def test_a_value_without_json_form_is_named_by_its_place_and_type(monkeypatch, settings, options, message):
    gen = generator(**settings)
    with lm_service(monkeypatch) as service:
        with pytest.raises(TypeError) as raised:
            gen.generate([element("a")], **options)
    assert str(raised.value) == message
    assert service.requests == []


@pytest.mark.parametrize("model_api_keys, model, message", [
    ({}, "openai/gpt-test", "No API key"),
    ({"openai/gpt-test": ""}, "openai/gpt-test", "No API key"),
    ({"bad/x": KEY}, "bad/x", "Unsupported language model provider 'bad'"),
])
def test_failed_builds_cache_nothing_and_are_retried(monkeypatch, model_api_keys, model, message):
    gen = LLMTextRewriteDataGenerator(model_api_keys=model_api_keys, default_model_id=model)
    for _ in range(2):
        with pytest.raises(ValueError, match=message):
            gen.generate([element("a")])
    assert gen._lm_request_processors == {}


def test_keys_added_later_reach_new_processors(monkeypatch):
    gen = LLMTextRewriteDataGenerator(default_model_id="openai/gpt-test")
    with pytest.raises(ValueError):
        gen.generate([element("a")])
    gen.model_api_keys["openai/gpt-test"] = KEY
    with lm_service(monkeypatch) as service:
        assert gen.generate([element("a")])[0]["text"].startswith("rewritten")
    assert service.requests[0].headers["Authorization"] == "Bearer " + KEY


def test_works_inside_a_running_event_loop(monkeypatch):
    async def main():
        return generator().generate([element("a")])

    with lm_service(monkeypatch):
        out = asyncio.run(main())
    assert out[0]["text"] == "rewritten: <ELEMENT_TEXT>\na\n</ELEMENT_TEXT>"


def test_bad_elements_and_attachments_fail_the_call(monkeypatch):
    with lm_service(monkeypatch) as service:
        with pytest.raises(KeyError):
            generator().generate([{"text": "no metadata"}])
        with pytest.raises(KeyError, match="media_content_type"):
            generator().generate([element("a", media=[{"media_type": "image", "media_content": "x"}])])
    assert service.requests == []


async def fewer(self, elements, *args):
    return elements[:-1]


async def more(self, elements, *args):
    return elements + elements[:1]


async def not_a_list(self, elements, *args):
    return 5


async def a_number(self, element, *args):
    return 5


def does_nothing(self, *args):
    return None


@pytest.mark.parametrize("step, replacement, error, words", [
    ("_rewrite_all_elements", fewer, ValueError, "_rewrite_all_elements returned 1 elements for 2"),
    ("_rewrite_all_elements", more, ValueError, "_rewrite_all_elements returned 3 elements for 2"),
    ("_rewrite_all_elements", not_a_list, TypeError, "_rewrite_all_elements returned int"),
    ("_rewrite_element", a_number, TypeError, "_rewrite_element returned int"),
    ("_create_processor_key", lambda self, *args: 5, TypeError, "_create_processor_key returned int"),
    ("_ensure_lm_request_processor_initialized", does_nothing, ValueError,
     "_ensure_lm_request_processor_initialized left no request processor"),
])
def test_a_wrong_answer_of_a_replaced_step_is_refused_naming_it(monkeypatch, step, replacement, error, words):
    """The caller's elements are never blamed for a step's answer, and a list of another length is
    never padded with unchanged elements or cut."""
    replaced = type("Replaced", (LLMTextRewriteDataGenerator,), {step: replacement})
    given = [element("a"), element("b")]
    with lm_service(monkeypatch):
        with pytest.raises(error) as raised:
            replaced(model_api_keys={"openai/gpt-test": KEY}, default_model_id="openai/gpt-test").generate(given)
    assert str(raised.value).startswith(words)
    assert given == [element("a"), element("b")]
