"""The data generators' coroutine steps: awaited from Python, and replaced by a subclass's own."""

import asyncio
import hashlib
import traceback

import pytest

from lm_service_standin import lm_service
from sorvane.model.element import Element

BASE = {"source": "doc.pdf", "source_type": "pdf", "loaded_datetime": "2024-05-01 10:00:00"}
KEY = "sk-test-0123456789-secret"


def element(text, structure="paragraph", **metadata):
    return {"text": text, "structure": structure, "metadata": {**BASE, **metadata}}


def record(text, structure="paragraph", **metadata):
    return Element.from_dict(element(text, structure, **metadata))


class InFlight:
    """Counts the calls running at once and the order in which they began."""

    def __init__(self):
        self.now = 0
        self.most = 0
        self.started = []

    async def run(self, name, delay):
        self.started.append(name)
        self.now += 1
        self.most = max(self.most, self.now)
        try:
            await asyncio.sleep(delay)
        finally:
            self.now -= 1


# ---- language-model text rewrite ----------------------------------------------------------------

def rewrite_generator(cls=None, **kwargs):
    from sorvane.data_generator import LLMTextRewriteDataGenerator

    kwargs.setdefault("model_api_keys", {"openai/gpt-test": KEY})
    kwargs.setdefault("default_model_id", "openai/gpt-test")
    return (cls or LLMTextRewriteDataGenerator)(**kwargs)


def processor():
    from sorvane.platform.inference import LMRequestProcessor, PromptBuilder, build_lm_invoker

    return LMRequestProcessor(prompt_builder=PromptBuilder(system_template="clean", user_template="<{text}>"),
                              lm_invoker=build_lm_invoker("openai/gpt-test", KEY, None))


IMAGE_MEDIA = [{"media_type": "image", "media_content": "aW1n", "media_content_type": "base64"},
               {"media_type": "audio", "media_content": "YXVk", "media_content_type": "base64"},
               {"media_type": "image", "media_content": "https://example.test/p.png", "media_content_type": "url"}]


@pytest.mark.parametrize("item, include, reply, expected_text, expected_images", [
    (element("noisy"), False, "clean text", "clean text", []),
    (element("noisy", media=IMAGE_MEDIA), True, "clean text", "clean text",
     [("base64", "aW1n"), ("url", "https://example.test/p.png")]),
    (element("noisy", media=IMAGE_MEDIA), False, "clean text", "clean text", []),
    (element("keep me"), True, "", "keep me", []),  # an empty answer keeps the text
])
def test_rewrite_element_is_a_coroutine_that_rewrites_the_given_record(monkeypatch, item, include, reply,
                                                                       expected_text, expected_images):
    given = Element.from_dict(item)
    with lm_service(monkeypatch, reply=lambda r: reply) as service:
        result = asyncio.run(rewrite_generator()._rewrite_element(given, processor(), include))
    assert result is given and result.text == expected_text
    assert [r.user for r in service.requests] == ["<" + item["text"] + ">"]
    assert service.requests[0].images == expected_images
    assert result.metadata.source == "doc.pdf" and result.structure == "paragraph"


def test_rewrite_all_elements_keeps_input_order_and_the_bound(monkeypatch):
    count = 8
    delay = lambda r: 0.02 * (count - int(r.user.strip("<>")))  # later elements finish first
    given = [record(str(i)) for i in range(count)]
    with lm_service(monkeypatch, delay=delay, reply=lambda r: "R" + r.user.strip("<>")) as service:
        result = asyncio.run(rewrite_generator()._rewrite_all_elements(given, processor(), False, 3))
    assert [item.text for item in result] == ["R" + str(i) for i in range(count)]
    assert all(a is b for a, b in zip(result, given))
    assert 1 < service.open_most <= 3


@pytest.mark.parametrize("bound, error, text", [
    (0, ValueError, "max_concurrent_requests must be >= 1, got 0."),
    (None, TypeError, ""),
])
def test_rewrite_all_elements_refuses_a_bad_bound(bound, error, text):
    with pytest.raises(error, match=text):
        asyncio.run(rewrite_generator()._rewrite_all_elements([record("a")], processor(), False, bound))


def test_generate_awaits_a_subclass_rewrite_element_within_the_bound_and_in_order(monkeypatch):
    from sorvane.data_generator import LLMTextRewriteDataGenerator

    flight = InFlight()
    seen = {}

    class Upper(LLMTextRewriteDataGenerator):
        async def _rewrite_element(self, element, lm_request_processor, include_media_images_as_context):
            seen["processor"] = type(lm_request_processor).__name__
            seen["include"] = include_media_images_as_context
            index = int(element.text)
            await flight.run(index, 0.01 * (10 - index))  # later elements finish first
            element.text = "E" + element.text
            return element

    items = [element(str(i)) for i in range(10)] + [element("t", "table")]
    result = rewrite_generator(Upper).generate(items, structures_to_rewrite=["paragraph"], max_concurrent_requests=3,
                                               include_media_images_as_context=False)
    assert [item["text"] for item in result] == ["E" + str(i) for i in range(10)] + ["t"]
    assert flight.most == 3 and flight.started == list(range(10))
    assert seen == {"processor": "LMRequestProcessor", "include": False}
    # A bound of one runs the elements strictly one after another, in list order.
    flight.__init__()
    rewrite_generator(Upper).generate([element(str(i)) for i in range(4)], max_concurrent_requests=1)
    assert flight.most == 1 and flight.started == [0, 1, 2, 3]


def failing_rewrite_generator():
    from sorvane.data_generator import LLMTextRewriteDataGenerator

    class Failing(LLMTextRewriteDataGenerator):
        async def _rewrite_element(self, element, lm_request_processor, include_media_images_as_context):
            raise RuntimeError("model down")

    return rewrite_generator(Failing)


@pytest.mark.parametrize("answer, words", [
    (5, "_rewrite_element returned int, expected Element"),
    (None, "_rewrite_element returned NoneType, expected Element"),
    ("text", "_rewrite_element returned str, expected Element"),
])
def test_awaiting_the_rewrite_of_all_elements_refuses_a_wrong_answer_of_the_element_step(answer, words):
    """Ours gathers a replaced element step on the caller's loop: what it answers is checked as
    that step's answer, not handed on as the list's."""
    from sorvane.data_generator import LLMTextRewriteDataGenerator

    class Wrong(LLMTextRewriteDataGenerator):
        async def _rewrite_element(self, element, lm_request_processor, include_media_images_as_context):
            return answer

    given = [record("a"), record("b")]
    with pytest.raises(TypeError) as raised:
        asyncio.run(rewrite_generator(Wrong)._rewrite_all_elements(given, processor(), False, 2))
    assert str(raised.value).startswith(words)
    assert [item.text for item in given] == ["a", "b"]


@pytest.mark.parametrize("awaited, error, words", [
    # A native request, run in a worker thread, fails on the service's refusal.
    (lambda: processor().process(text="a"), ValueError, "status 400"),
    # A subclass's step gathered under the bound fails.
    (lambda: failing_rewrite_generator()._rewrite_all_elements([record("a")], processor(), False, 2),
     RuntimeError, "model down"),
])
def test_a_failure_awaited_through_a_native_coroutine_shows_the_source_line_of_every_frame(monkeypatch, awaited,
                                                                                           error, words):
    with lm_service(monkeypatch, status=lambda request: 400):
        with pytest.raises(error, match=words) as caught:
            asyncio.run(awaited())
    frames = traceback.extract_tb(caught.value.__traceback__)
    assert [(frame.filename, frame.name) for frame in frames if not frame.line] == []


def test_generate_uses_a_subclass_rewrite_all_elements(monkeypatch):
    from sorvane.data_generator import LLMTextRewriteDataGenerator

    calls = []

    class Whole(LLMTextRewriteDataGenerator):
        async def _rewrite_all_elements(self, elements, lm_request_processor, include_media_images_as_context,
                                        max_concurrent_requests):
            calls.append(([e.text for e in elements], include_media_images_as_context, max_concurrent_requests))
            for item in elements:
                item.text = item.text[::-1]
            return elements

    result = rewrite_generator(Whole).generate([element("abc"), element("xyz", "table")], max_concurrent_requests=4)
    assert calls == [(["abc", "xyz"], True, 4)]
    assert [item["text"] for item in result] == ["cba", "zyx"]


def test_generate_attaches_what_a_subclass_media_context_gives(monkeypatch):
    from sorvane.data_generator import LLMTextRewriteDataGenerator
    from sorvane.platform.inference import Attachment

    asked = []

    class OnlyFirst(LLMTextRewriteDataGenerator):
        def _build_media_image_context(self, element):
            asked.append(element.text)
            if element.text == "none":
                return None
            return [Attachment.from_url("https://example.test/" + element.text + ".png")]

    with lm_service(monkeypatch) as service:
        rewrite_generator(OnlyFirst).generate([element("a", media=IMAGE_MEDIA), element("none", media=IMAGE_MEDIA)])
    assert sorted(asked) == ["a", "none"]
    images = {r.user.split("\n")[1]: r.images for r in service.requests}
    assert images == {"a": [("url", "https://example.test/a.png")], "none": []}


# ---- image captions ------------------------------------------------------------------------------

def media(content):
    return {"media_type": "image", "media_content": content, "media_content_type": "base64",
            "media_id": "image_" + hashlib.sha256(content.encode()).hexdigest()[:16]}


def converter(answers=None, delays=None, flight=None):
    from sorvane.platform.multimodal import BaseImageToCaption, TextResult

    class Table(BaseImageToCaption):
        def __init__(self):
            super().__init__()
            self.calls = []

        async def convert(self, image_source, **kwargs):
            self.calls.append((image_source, kwargs))
            if flight is not None:
                await flight.run(image_source, (delays or {}).get(image_source, 0.0))
            return TextResult(result=(answers or {}).get(image_source, "caption of " + image_source),
                              metadata={"model": "m"})

    return Table()


def caption_generator(cls=None, **kwargs):
    from sorvane.data_generator import ImageCaptionDataGenerator

    return (cls or ImageCaptionDataGenerator)(converter(**kwargs))


@pytest.mark.parametrize("item, page_text, page_images, options, expected", [
    # A two-line caption: lines, blank line, reference; the page picture goes along as context.
    (record("[img]", "image", page_number=2, media=[media("aaa")]), {2: "page body"}, {2: "cGFnZQ=="},
     {"answers": {"aaa": "L1\nL2"}, "use_image_text_as_context": True},
     {"text": "L1\nL2\n\n[" + media("aaa")["media_id"] + "](Caption: L1)", "captions": ["L1", "L2"],
      "description": "page body", "attachments": ["cGFnZQ=="]}),
    # Without the context option the page text stays out; the page picture is still attached.
    (record("[img]", "image", page_number=2, media=[media("aaa")]), {2: "page body"}, {2: "cGFnZQ=="},
     {"answers": {"aaa": "one"}}, {"text": None, "captions": ["one"], "description": "NOT_GIVEN",
                                   "attachments": ["cGFnZQ=="]}),
    # A format function's text replaces the standard one.
    (record("[img]", "image", media=[media("bbb")]), {}, {},
     {"answers": {"bbb": "cap"}, "image_format_func": lambda text, e: "F:" + text + ":" + e.metadata.media[0]["media_id"]},
     {"text": "F:cap:" + media("bbb")["media_id"], "captions": ["cap"], "description": "NOT_GIVEN", "attachments": []}),
])
def test_process_image_element_is_a_coroutine_that_captions_one_image(item, page_text, page_images, options,
                                                                      expected):
    from sorvane.platform.multimodal import CaptionConstants, ImageToTextConstants

    options = dict(options)
    generator = caption_generator(answers=options.pop("answers"))
    result = asyncio.run(generator._process_image_element(item, page_text, page_images, **options))
    assert result.structure == "image"
    if expected["text"] is not None:
        assert result.text == expected["text"]
    assert result.metadata.media[0]["captions"] == expected["captions"]
    assert result.metadata.model == "m"
    (source, kwargs), = generator.image_to_caption.calls
    assert source == item.metadata.media[0]["media_content"]
    description = kwargs[CaptionConstants.IMAGE_DESCRIPTION]
    assert description == (ImageToTextConstants.NOT_GIVEN if expected["description"] == "NOT_GIVEN"
                           else expected["description"])
    assert kwargs[CaptionConstants.ATTACHMENTS_CONTEXT] == expected["attachments"]


def test_process_image_element_edge_cases():
    generator = caption_generator(answers={"aaa": ""})
    given = record("[img]", "image", media=[media("aaa")])
    # An empty caption gives the element itself back, without captions.
    assert asyncio.run(generator._process_image_element(given, {}, {})) is given
    assert "captions" not in given.metadata.media[0]
    with pytest.raises(ValueError, match="Image source is required"):
        asyncio.run(generator._process_image_element(record("[img]", "image", media=[]), {}, {}))


@pytest.mark.parametrize("limit", [2, 0, None, 10**30, 2**64, -10**30])
def test_process_all_images_keeps_input_order(limit):
    flight = InFlight()
    delays = {"a": 0.06, "b": 0.04, "c": 0.02, "d": 0.0}  # later images finish first
    generator = caption_generator(delays=delays, flight=flight)
    given = [record("[img]", "image", media=[media(name)]) for name in "abcd"]
    result = asyncio.run(generator._process_all_images(given, {}, {}, element_processing_limit=limit))
    assert [item.metadata.media[0]["captions"] for item in result] == [["caption of " + n] for n in "abcd"]
    assert flight.started == list("abcd")
    # None, 0 and below run with the default bound; a bound beyond 64 bits is no bound.
    assert flight.most == (2 if limit == 2 else 4)


def test_generate_awaits_a_subclass_process_image_element_within_the_limit():
    from sorvane.data_generator import ImageCaptionDataGenerator

    flight = InFlight()
    seen = []

    class Tagged(ImageCaptionDataGenerator):
        async def _process_image_element(self, element, page_text_mapping, full_page_image_mapping,
                                         image_format_func=None, use_image_text_as_context=False):
            name = element.metadata.media[0]["media_content"]
            seen.append((dict(page_text_mapping), use_image_text_as_context, image_format_func))
            await flight.run(name, 0.01 * (6 - len(flight.started)))
            captioned = await super()._process_image_element(element, page_text_mapping, full_page_image_mapping,
                                                             image_format_func, use_image_text_as_context)
            captioned.text = "tagged " + name
            return captioned

    page = element("Page 1\n\nthe body", "page", page_number=1, media=[media("cGFnZQ==")])
    items = [page] + [element("[img]", "image", page_number=1, media=[media(n)]) for n in "abcde"]
    generator = caption_generator(Tagged)
    result = generator.generate(items, element_processing_limit=2, use_image_text_as_context=True)
    assert [item["text"] for item in result] == ["Page 1\n\nthe body"] + ["tagged " + n for n in "abcde"]
    assert flight.started == list("abcde") and flight.most == 2
    assert seen[0] == ({1: "the body"}, True, None)
    assert len(generator.image_to_caption.calls) == 5
    # The format function of the call reaches the step as the caller's own object.
    fmt = lambda text, e: "F"
    generator.generate(items[:2], image_format_func=fmt)
    assert seen[-1][2] is fmt


def test_generate_uses_a_subclass_process_all_images():
    from sorvane.data_generator import ImageCaptionDataGenerator

    calls = []

    class Whole(ImageCaptionDataGenerator):
        async def _process_all_images(self, image_elements, page_text_mapping, full_page_image_mapping,
                                      image_format_func=None, element_processing_limit=100,
                                      use_image_text_as_context=False):
            calls.append((len(image_elements), element_processing_limit, use_image_text_as_context))
            for item in image_elements:
                item.text = "whole"
            return image_elements

    items = [element("p"), element("[img]", "image", media=[media("a")]), element("[img]", "image", media=[media("b")])]
    generator = caption_generator(Whole)
    result = generator.generate(items, element_processing_limit=0)
    assert calls == [(2, 100, False)]
    assert [item["text"] for item in result] == ["p", "whole", "whole"]
    assert generator.image_to_caption.calls == []


class Opaque:
    """A value with no JSON form."""


OPAQUE = Opaque()


def options_from(answer, image_to_caption):
    """A generator whose caption options step answers `answer`."""
    from sorvane.data_generator import ImageCaptionDataGenerator

    class Own(ImageCaptionDataGenerator):
        def _create_image_caption_metadata(self, element, page_text_mapping, full_page_image_mapping,
                                           use_image_text_as_context=False):
            return answer

    return Own(image_to_caption)


def image_item():
    return element("[img]", "image", media=[media("aaa")])


# The ways an image reaches the caption options step. The coroutines are awaited on an instance
# that nobody else holds: the step replaced is still the one called.
CAPTION_PATHS = [
    lambda answer, to_caption: options_from(answer, to_caption).generate([image_item()]),
    lambda answer, to_caption: asyncio.run(
        options_from(answer, to_caption)._process_image_element(Element.from_dict(image_item()), {}, {})),
    lambda answer, to_caption: asyncio.run(
        options_from(answer, to_caption)._process_all_images([Element.from_dict(image_item())], {}, {})),
]

# (the options a step answers, the options the converter gets or the refusal)
STEP_OPTIONS = [
    pytest.param({"domain_knowledge": "cats", "number_of_captions": 2},
                 {"domain_knowledge": "cats", "number_of_captions": 2}, id="plain"),
    pytest.param({"number_of_captions": 10**30, "attachments_context": ("cGFnZQ==",)},
                 {"number_of_captions": 10**30, "attachments_context": ["cGFnZQ=="]}, id="big-int-and-tuple"),
    pytest.param({"\udc80own": "x"}, {"\udc80own": "x"}, id="surrogate-name"),
    pytest.param({1: "one"}, "_create_image_caption_metadata returned dict[int, str], expected dict[str, Any]",
                 id="int-name"),
    pytest.param({"domain_knowledge": "cats", b"n": OPAQUE},
                 "_create_image_caption_metadata returned dict[bytes, Opaque], expected dict[str, Any]",
                 id="bytes-name"),
    pytest.param({"domain_knowledge": OPAQUE},
                 "_create_image_caption_metadata: Object of type Opaque has no JSON form", id="opaque-value"),
    pytest.param({"attachments_context": [OPAQUE]},
                 "_create_image_caption_metadata: Object of type Opaque has no JSON form", id="opaque-item"),
    pytest.param({"domain_knowledge": {1: "one"}}, "_create_image_caption_metadata: keys must be str, not int",
                 id="nested-int-name"),
]


@pytest.mark.parametrize("answer, expected", STEP_OPTIONS)
@pytest.mark.parametrize("path", range(len(CAPTION_PATHS)))
def test_the_options_a_step_gives_reach_the_converter_as_given_or_are_refused(answer, expected, path):
    to_caption = converter()
    if isinstance(expected, str):
        with pytest.raises(TypeError) as raised:
            CAPTION_PATHS[path](answer, to_caption)
        assert str(raised.value) == expected
    else:
        CAPTION_PATHS[path](answer, to_caption)
        assert to_caption.calls == [("aaa", expected)]


def process_image(page_text, page_images):
    return asyncio.run(caption_generator()._process_image_element(
        record("[img]", "image", page_number=1, media=[media("aaa")]), page_text, page_images))


def process_all_images(page_text, page_images):
    return asyncio.run(caption_generator()._process_all_images(
        [record("[img]", "image", page_number=1, media=[media("aaa")])], page_text, page_images))


def caption_options(page_text, page_images):
    from sorvane.data_generator import ImageCaptionDataGenerator

    return ImageCaptionDataGenerator._create_image_caption_metadata(
        record("[img]", "image", page_number=1, media=[media("aaa")]), page_text, page_images)


@pytest.mark.parametrize("operation", [process_image, process_all_images, caption_options])
@pytest.mark.parametrize("page_text, page_images, message", [
    ([(1, "text")], {}, "page_text_mapping must be dict[int, str], not list"),
    ({1: "text"}, None, "full_page_image_mapping must be dict[int, str], not NoneType"),
    ({1: b"text"}, {}, "page_text_mapping must be dict[int, str], not dict[int, bytes]"),
    ({}, {1: "cGFnZQ==", 2: None}, "full_page_image_mapping must be dict[int, str], not dict[int, NoneType]"),
    ({OPAQUE: "text"}, {}, "page_text_mapping: Object of type Opaque has no JSON form"),
])
def test_a_page_mapping_of_another_type_is_refused_naming_the_argument(operation, page_text, page_images, message):
    with pytest.raises(TypeError) as raised:
        operation(page_text, page_images)
    assert str(raised.value) == message


# ---- personal-data anonymisation -----------------------------------------------------------------

PII_SAMPLE = "Mail ana@example.com please"


def test_anonymize_element_and_elements_are_coroutines_that_change_the_given_records():
    from sorvane.data_generator.pii_data_generator import PIITextAnonymizationDataGenerator

    generator = PIITextAnonymizationDataGenerator()
    one = record(PII_SAMPLE)
    assert asyncio.run(generator._anonymize_element(0, one)) is one
    assert "ana@example.com" not in one.text and one.metadata.entities == ["ana@example.com"]
    assert list(one.metadata.pii_mapping.values()) == ["ana@example.com"]

    given = [record("nothing here"), record(PII_SAMPLE), record("")]
    result = asyncio.run(generator._anonymize_elements(given))
    assert all(a is b for a, b in zip(result, given)) and len(result) == 3
    assert result[0].text == "nothing here" and result[0].metadata.entities == [] and result[0].metadata.pii_mapping == {}
    assert "ana@example.com" not in result[1].text and result[1].metadata.entities == ["ana@example.com"]
    assert result[2].metadata.entities == []


def test_generate_awaits_a_subclass_anonymize_element_within_the_limit():
    from sorvane.data_generator.pii_data_generator import PIITextAnonymizationDataGenerator

    flight = InFlight()

    class Slow(PIITextAnonymizationDataGenerator):
        async def _anonymize_element(self, index, element):
            await flight.run(index, 0.01 * (6 - index))  # later elements finish first
            element = await super()._anonymize_element(index, element)
            element.metadata.position = index
            return element

    items = [element(PII_SAMPLE if i % 2 else "plain " + str(i)) for i in range(6)]
    result = Slow(element_processing_limit=2).generate(items)
    assert [item["metadata"]["position"] for item in result] == list(range(6))
    assert flight.started == list(range(6)) and flight.most == 2
    assert result[0]["text"] == "plain 0" and "ana@example.com" not in result[1]["text"]
    assert result[1]["metadata"]["entities"] == ["ana@example.com"]


def test_generate_uses_a_subclass_anonymize_elements():
    from sorvane.data_generator.pii_data_generator import PIITextAnonymizationDataGenerator

    class Whole(PIITextAnonymizationDataGenerator):
        async def _anonymize_elements(self, elements):
            for item in elements:
                item.text = "[removed]"
            return elements[::-1]

    result = Whole().generate([element("a"), element("b", "table")])
    assert [(item["text"], item["structure"]) for item in result] == [("[removed]", "table"), ("[removed]", "paragraph")]


def anonymized_in_run(cls):
    return [item["text"] for item in cls().generate([element("a"), element("b")])]


def anonymized_awaiting_elements(cls):
    given = [record("a"), record("b")]
    result = asyncio.run(cls()._anonymize_elements(given))
    assert all(got is handed for got, handed in zip(result, given))
    return [item.text for item in result]


def anonymized_awaiting_element(cls):
    given = record("a")
    assert asyncio.run(cls()._anonymize_element(0, given)) is given
    return [given.text]


def marking_in_place(step):
    """A generator whose `step` changes the element it is handed and answers None."""
    from sorvane.data_generator.pii_data_generator import PIITextAnonymizationDataGenerator

    def mark(self, index, element):
        element.text = "#" + str(index)

    async def mark_awaited(self, index, element):
        mark(self, index, element)

    return type("Marking", (PIITextAnonymizationDataGenerator,),
                {step: mark_awaited if step == "_anonymize_element" else mark})


# The coroutines are awaited on an instance that nobody else holds: its step is still called.
@pytest.mark.parametrize("step, operation, expected", [
    ("_anonymize_element", anonymized_in_run, ["#0", "#1"]),
    ("_anonymize_element", anonymized_awaiting_elements, ["#0", "#1"]),
    ("_anonymize_single_element", anonymized_in_run, ["#0", "#1"]),
    ("_anonymize_single_element", anonymized_awaiting_elements, ["#0", "#1"]),
    ("_anonymize_single_element", anonymized_awaiting_element, ["#0"]),
])
def test_an_element_step_answering_none_gives_the_element_it_changed(step, operation, expected):
    assert operation(marking_in_place(step)) == expected


def test_a_failing_subclass_step_ends_the_run_and_cancels_the_waiting_ones():
    from sorvane.data_generator import ImageCaptionDataGenerator

    started = []

    class Failing(ImageCaptionDataGenerator):
        async def _process_image_element(self, element, *args, **kwargs):
            name = element.metadata.media[0]["media_content"]
            started.append(name)
            await asyncio.sleep(0.01)
            if name == "b":
                raise RuntimeError("converter down")
            return element

    items = [element("[img]", "image", media=[media(n)]) for n in "abc"]
    with pytest.raises(RuntimeError, match="converter down"):
        caption_generator(Failing).generate(items, element_processing_limit=1)
    assert started == ["a", "b"]


def test_overridden_steps_run_from_a_thread_that_runs_an_event_loop():
    from sorvane.data_generator.pii_data_generator import PIITextAnonymizationDataGenerator

    class Marked(PIITextAnonymizationDataGenerator):
        async def _anonymize_element(self, index, element):
            element.text = "#" + str(index)
            return element

    async def main():
        return Marked().generate([element("a"), element("b")])

    assert [item["text"] for item in asyncio.run(main())] == ["#0", "#1"]
