"""The image caption generators: one converter given by the host, and a language model per call."""

import asyncio
import copy
import hashlib
import json
import logging
import threading

import pytest

from lm_service_standin import lm_service
from sorvane.data_generator import ImageCaptionDataGenerator, MultiModelImageCaptionDataGenerator
from sorvane.platform.multimodal import (
    DEFAULT_SYSTEM_PROMPT,
    DEFAULT_USER_PROMPT,
    BaseImageToCaption,
    CaptionConstants,
    ImageToTextConstants,
    TextResult,
)

NOT_GIVEN = ImageToTextConstants.NOT_GIVEN
KEY = "AIza-test-key-0001"


def load(fixtures):
    return json.loads((fixtures / "data_generator" / "elements_with_images.json").read_text())


def image(content, **extra):
    media = {"media_type": "image", "media_content": content, "media_content_type": "base64",
             "media_id": "image_" + hashlib.sha256(content.encode()).hexdigest()[:16]}
    metadata = {"source": "s", "source_type": "image", "loaded_datetime": "d", "media": [media]}
    metadata.update(extra)
    return {"text": "[img]", "structure": "image", "metadata": metadata}


class Recorder(BaseImageToCaption):
    """Answers from a table; records each call and the most calls running at once."""

    def __init__(self, answers=None, delay=0.0, delays=None):
        super().__init__()
        self.answers = answers or {}
        self.delay = delay
        self.delays = delays or {}
        self.calls = []
        self.running = 0
        self.most = 0
        self.loops = set()

    async def convert(self, image_source, **kwargs):
        self.calls.append((image_source, kwargs))
        self.loops.add(id(asyncio.get_running_loop()))
        self.running += 1
        self.most = max(self.most, self.running)
        try:
            await asyncio.sleep(self.delays.get(image_source, self.delay))
        finally:
            self.running -= 1
        return TextResult(result=self.answers.get(image_source, "L1\nL2"), metadata={"model": "rec"})


# ---- one converter ------------------------------------------------------------------------


def test_caption_text_media_captions_and_page_context(fixtures):
    elements = load(fixtures)
    before = copy.deepcopy(elements)
    converter = Recorder()
    out = ImageCaptionDataGenerator(converter).generate(elements)
    assert elements == before  # the caller's media dicts are never changed
    media = elements[2]["metadata"]["media"][0]
    assert out[2]["text"] == f"L1\nL2\n\n[{media['media_id']}](Caption: L1)"
    assert out[2]["structure"] == "image"
    assert out[2]["metadata"]["media"][0]["captions"] == ["L1", "L2"]
    assert out[2]["metadata"]["model"] == "rec"
    assert [e["text"] for e in out[:2]] + [out[3]["text"]] == [e["text"] for e in elements[:2]] + [elements[3]["text"]]
    ((source, options),) = converter.calls
    assert source == media["media_content"]
    page_picture = elements[1]["metadata"]["media"][0]["media_content"]
    assert options == {
        CaptionConstants.IMAGE_ONE_LINER: NOT_GIVEN,
        CaptionConstants.IMAGE_DESCRIPTION: NOT_GIVEN,
        CaptionConstants.DOMAIN_KNOWLEDGE: NOT_GIVEN,
        CaptionConstants.NUMBER_OF_CAPTIONS: CaptionConstants.DEFAULT_NUMBER_OF_CAPTIONS,
        CaptionConstants.ATTACHMENTS_CONTEXT: [page_picture],
    }
    assert list(options) == [CaptionConstants.IMAGE_ONE_LINER, CaptionConstants.IMAGE_DESCRIPTION,
                             CaptionConstants.DOMAIN_KNOWLEDGE, CaptionConstants.NUMBER_OF_CAPTIONS,
                             CaptionConstants.ATTACHMENTS_CONTEXT]


def test_page_body_is_the_description_only_when_asked(fixtures):
    elements = load(fixtures)
    converter = Recorder()
    generator = ImageCaptionDataGenerator(converter)
    generator.generate(elements, use_image_text_as_context=True)
    assert converter.calls[0][1][CaptionConstants.IMAGE_DESCRIPTION] == "Revenue grew in every region.\n\nSee figure 1."
    elements[2]["metadata"][CaptionConstants.IMAGE_DESCRIPTION] = "own words"
    generator.generate(elements, use_image_text_as_context=True)
    assert converter.calls[1][1][CaptionConstants.IMAGE_DESCRIPTION] == "own words"


@pytest.mark.parametrize("limit", [0, None, -3])
def test_unusable_limits_run_with_the_default(limit):
    # One image more than the default: all but the last run at once, whatever the bound is made of.
    default = ImageCaptionDataGenerator.DEFAULT_ELEMENT_PROCESSING_LIMIT
    assert default == 100
    converter = Recorder(delay=0.5)
    elements = [image(f"aW1n{i}") for i in range(default + 1)]  # base64-looking, distinct
    ImageCaptionDataGenerator(converter).generate(elements, element_processing_limit=limit)
    assert converter.most == default
    assert len(converter.calls) == default + 1


def test_limit_one_converts_one_at_a_time_in_order_and_inside_a_running_loop():
    elements = [image(f"c{i}") for i in range(4)]
    converter = Recorder(delay=0.01)
    plain = ImageCaptionDataGenerator(converter).generate(elements, element_processing_limit=1)
    assert converter.most == 1
    assert [c[0] for c in converter.calls] == ["c0", "c1", "c2", "c3"]
    assert len(converter.loops) == 1

    async def main():
        return ImageCaptionDataGenerator(converter).generate(elements, element_processing_limit=1)

    assert asyncio.run(main()) == plain


@pytest.mark.parametrize("limit", [2, 5, None])
def test_images_enter_the_converter_in_list_order_under_any_limit(limit):
    elements = [image(f"o{i}") for i in range(24)]
    converter = Recorder(delay=0.005)
    out = ImageCaptionDataGenerator(converter).generate(elements, element_processing_limit=limit)
    assert [c[0] for c in converter.calls] == [f"o{i}" for i in range(24)]
    assert converter.most <= (limit or 100)
    assert [e["metadata"]["media"][0]["media_content"] for e in out] == [f"o{i}" for i in range(24)]


def test_order_is_kept_when_the_first_image_answers_last():
    elements = [image("slow"), image("fast")]
    converter = Recorder(answers={"slow": "S", "fast": "F"}, delays={"slow": 0.2, "fast": 0.0})
    out = ImageCaptionDataGenerator(converter).generate(elements)
    assert [e["metadata"]["media"][0]["captions"] for e in out] == [["S"], ["F"]]


@pytest.mark.parametrize("answer, captions, first", [
    ("one\n", ["one", ""], "one"),
    ("\nlater", ["", "later"], ""),
])
def test_caption_line_edges(answer, captions, first):
    element = image("x", )
    out = ImageCaptionDataGenerator(Recorder(answers={"x": answer})).generate([element])
    assert out[0]["metadata"]["media"][0]["captions"] == captions
    assert out[0]["text"].endswith(f"](Caption: {first})")


def test_empty_caption_keeps_the_element_and_format_function_replaces_the_text():
    element = image("x")
    out = ImageCaptionDataGenerator(Recorder(answers={"x": ""})).generate([element])
    assert out == [element] and "captions" not in out[0]["metadata"]["media"][0]
    seen = []

    def fmt(caption, record):
        seen.append(record.metadata.media[0]["captions"])
        return "custom " + caption

    out = ImageCaptionDataGenerator(Recorder()).generate([element], image_format_func=fmt, unrelated=1)
    assert out[0]["text"] == "custom L1\nL2" and seen == [["L1", "L2"]]
    with pytest.raises(TypeError):
        ImageCaptionDataGenerator(Recorder()).generate([element], image_format_func=lambda c, e: 5)


def test_malformed_pages_give_no_context_instead_of_failing():
    page_without_break = {"text": "no break here", "structure": "page",
                          "metadata": {"source": "s", "source_type": "pdf", "loaded_datetime": "d", "page_number": 2}}
    page_without_media = {"text": "ref\n\nbody", "structure": "page",
                          "metadata": {"source": "s", "source_type": "pdf", "loaded_datetime": "d", "page_number": 3,
                                       "media": []}}
    converter = Recorder()
    out = ImageCaptionDataGenerator(converter).generate(
        [page_without_break, page_without_media, image("p2", page_number=2), image("p3", page_number=3)],
        use_image_text_as_context=True)
    assert len(out) == 4
    assert converter.calls[0][1][CaptionConstants.IMAGE_DESCRIPTION] == NOT_GIVEN
    assert converter.calls[0][1][CaptionConstants.ATTACHMENTS_CONTEXT] == []
    assert converter.calls[1][1][CaptionConstants.IMAGE_DESCRIPTION] == "body"
    assert converter.calls[1][1][CaptionConstants.ATTACHMENTS_CONTEXT] == []


def test_image_errors():
    bad = image("x")
    bad["metadata"]["media"] = []
    with pytest.raises(ValueError, match="Image source is required"):
        ImageCaptionDataGenerator(Recorder()).generate([bad])

    class Failing(BaseImageToCaption):
        async def convert(self, image_source, **kwargs):
            raise LookupError("converter says no")

    with pytest.raises(LookupError, match="converter says no"):
        ImageCaptionDataGenerator(Failing()).generate([image("x")])
    with pytest.raises(TypeError):
        ImageCaptionDataGenerator(Recorder()).generate([image("x")], element_processing_limit="2")


def test_duck_typed_converter_and_internals():
    class Plain:
        async def convert(self, image_source, **kwargs):
            return TextResult(result="only")

    class Blocking:
        def convert(self, image_source, **kwargs):
            return TextResult(result="at once")

    plain = Plain()
    generator = ImageCaptionDataGenerator(image_to_caption=plain)
    assert generator.image_to_caption is plain
    assert generator.generate([image("x")])[0]["metadata"]["media"][0]["captions"] == ["only"]
    assert ImageCaptionDataGenerator(Blocking()).generate([image("x")])[0]["metadata"]["media"][0]["captions"] == [
        "at once"]
    with pytest.raises(TypeError):
        ImageCaptionDataGenerator(object())
    from sorvane.model.element import Element

    page = Element.from_dict({"text": "a\n\nb\n\nc", "structure": "page",
                              "metadata": {"source": "s", "source_type": "pdf", "loaded_datetime": "d", "page_number": 7,
                                           "media": [{"media_type": "image", "media_content": "UA==",
                                                      "media_content_type": "base64"}]}})
    assert ImageCaptionDataGenerator._get_page_data([(0, page)]) == ({7: "b\n\nc"}, {7: "UA=="})


def test_abstract_converter_cannot_be_made():
    class Incomplete(BaseImageToCaption):
        pass

    with pytest.raises(TypeError, match="abstract method convert"):
        Incomplete()


# ---- a model per call ---------------------------------------------------------------------


def reference_key(model, system, user, retry, hyper):
    j = lambda v: json.dumps(v, sort_keys=True, separators=(",", ":"))
    return hashlib.sha256(json.dumps([model, system, user, j(retry), j(hyper)], separators=(",", ":")).encode()).hexdigest()


def test_no_image_builds_nothing_even_for_an_unknown_model():
    elements = [{"text": "t", "structure": "paragraph", "metadata": {}}]
    generator = MultiModelImageCaptionDataGenerator()
    assert generator.generate(elements, model_id="bad/x") is elements
    assert generator.generate([]) == [] and generator._image_caption_data_generators == {}
    with pytest.raises(KeyError):
        generator.generate([{"text": "no structure"}, image("x")])


def test_captions_through_the_model_service(monkeypatch, fixtures, caplog):
    caplog.set_level(logging.DEBUG)
    elements = load(fixtures)
    generator = MultiModelImageCaptionDataGenerator(model_api_keys={"google/gemini-test": KEY})
    with lm_service(monkeypatch, reply=lambda r: "L1\nL2") as service:
        out = generator.generate(elements, model_id="google/gemini-test", element_processing_limit=3)
        generator.generate(elements, model_id="google/gemini-test")
    media = elements[2]["metadata"]["media"][0]
    assert out[2]["text"] == f"L1\nL2\n\n[{media['media_id']}](Caption: L1)"
    assert out[2]["metadata"]["media"][0]["captions"] == ["L1", "L2"]
    request = service.requests[0]
    assert request.images == [("base64", media["media_content"]),
                              ("base64", elements[1]["metadata"]["media"][0]["media_content"])]
    assert request.headers["x-goog-api-key"] == KEY
    assert request.system == DEFAULT_SYSTEM_PROMPT
    assert f"Number of captions: {CaptionConstants.DEFAULT_NUMBER_OF_CAPTIONS}" in request.user
    assert len(generator._image_caption_data_generators) == 1
    assert sum(m.startswith("Initializing image caption data generator") for m in caplog.messages) == 1
    assert sum(m.startswith("Skipping initialization of image caption") for m in caplog.messages) == 1
    assert KEY not in caplog.text


def test_generator_key_matches_the_reference_form():
    cases = [
        ("google/gemini-2.5-flash", "Système — 説明 😀", "Légende {x}", {"max_retries": 2, "base_delay": 0.5},
         {"temperature": 0.2, "b": [1, "ü"], "a": None}),
        ("m", "s", "u", {}, {}),
        ("m", "tab\there\n\"quoted\" \\ /", "\x01\x7f", None, {"z": {"y": 1, "x": True}}),
    ]
    for case in cases:
        assert MultiModelImageCaptionDataGenerator._create_generator_key(*case) == reference_key(*case)
    base = ("m", "s", "u", {"a": 1, "b": 2}, {})
    assert (MultiModelImageCaptionDataGenerator._create_generator_key(*base) ==
            MultiModelImageCaptionDataGenerator._create_generator_key("m", "s", "u", {"b": 2, "a": 1}, {}))
    with pytest.raises(TypeError):
        MultiModelImageCaptionDataGenerator._create_generator_key("m", "s", "u", {}, {"o": object()})


def test_prompt_variants_get_their_own_generators_and_failed_builds_are_retried(monkeypatch):
    generator = MultiModelImageCaptionDataGenerator(model_api_keys={"openai/gpt-test": KEY, "google/g": ""})
    with lm_service(monkeypatch, reply=lambda r: "cap") as service:
        generator.generate([image("aGk=")], model_id="openai/gpt-test")
        generator.generate([image("aGk=")], model_id="openai/gpt-test", user_prompt="Caption: {number_of_captions}")
        for _ in range(2):
            with pytest.raises(ValueError, match="No API key"):
                generator.generate([image("aGk=")], model_id="google/g")
    assert len(generator._image_caption_data_generators) == 2
    assert service.requests[1].user == "Caption: 5"
    assert service.requests[0].headers["Authorization"] == "Bearer " + KEY


def test_concurrent_calls_build_one_generator(monkeypatch):
    generator = MultiModelImageCaptionDataGenerator(model_api_keys={"openai/gpt-test": KEY})
    errors = []

    def run():
        try:
            generator.generate([image("aGk=")], model_id="openai/gpt-test")
        except Exception as error:  # pragma: no cover - reported below
            errors.append(error)

    with lm_service(monkeypatch, reply=lambda r: "cap", delay=lambda r: 0.01):
        threads = [threading.Thread(target=run) for _ in range(6)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    assert errors == [] and len(generator._image_caption_data_generators) == 1


def test_presets_have_the_option_placeholders():
    for name in ["image_one_liner", "image_description", "domain_knowledge", "number_of_captions"]:
        assert "{" + name + "}" in DEFAULT_USER_PROMPT
    assert DEFAULT_SYSTEM_PROMPT
