"""Constructor settings are taken by one rule per kind, where they are given: a value of a wrong
kind is refused at construction in the library's words, naming the setting, and a right one is
kept. Flags take any value bool() takes, integers any Python integer, maps any mapping, lists any
iterable but a text."""

import importlib
import pkgutil
import re
from types import MappingProxyType

import pytest

import sorvane
from sorvane.chunker.table import TableChunker
from sorvane.data_generator import (LLMTextRewriteDataGenerator, MultiModelImageCaptionDataGenerator,
                                    PIITextAnonymizationDataGenerator)
from sorvane.downloader.html.utils import generate_filename_from_url
from sorvane.indexer.vector import VectorDBIndexer
from sorvane.loader.audio import AudioLoader
from sorvane.loader.pdf import PDFPageLoader, PyMuPDFLoader, PyMuPDFSpanLoader
from sorvane.loader.video import VideoTranscriptLoader
from sorvane.model.element import Element
from sorvane.model.element_metadata import ElementMetadata
from sorvane.parser.table import TableCaptionParser
from sorvane.platform.datastore import QueryOptions
from sorvane.validator import FileSizeValidator, PipelineValidator

# Words of the binding library or of the standard library's helpers that a refusal never shows.
FOREIGN_WORDS = ("incompatible function arguments", "Invoked with", "pybind11", "functools", "lru_cache",
                 "Expected first argument", "index-sized", "has no attribute", "object is not iterable")


class NoTruth:
    """A value whose truth cannot be told: bool() of it raises."""

    def __bool__(self):
        raise ValueError("no truth value")


def refusal(make):
    with pytest.raises((TypeError, ValueError)) as caught:
        make()
    message = str(caught.value)
    assert not any(word in message for word in FOREIGN_WORDS), message
    return caught.value


# --- The cases that used to be taken and fail later ---------------------------------------------

@pytest.mark.parametrize("make, kind, words", [
    (lambda: PipelineValidator().add_validator(1), TypeError,
     "PipelineValidator.add_validator(): validator must be an object with a validate method, not int"),
    (lambda: VectorDBIndexer(em_invoker_map=5), TypeError,
     "VectorDBIndexer(): em_invoker_map must be a mapping or None, not int"),
    (lambda: VectorDBIndexer(data_store_map=[("chroma", object)]), TypeError,
     "VectorDBIndexer(): data_store_map must be a mapping or None, not list"),
    (lambda: VectorDBIndexer(cache_size="x"), TypeError,
     "VectorDBIndexer(): cache_size must be an integer or None, not str"),
    (lambda: VectorDBIndexer(cache_size=2.5), TypeError,
     "VectorDBIndexer(): cache_size must be an integer or None, not float"),
    (lambda: LLMTextRewriteDataGenerator(model_api_keys="k"), TypeError,
     "LLMTextRewriteDataGenerator(): model_api_keys must be a mapping or None, not str"),
    (lambda: MultiModelImageCaptionDataGenerator(model_api_keys="k"), TypeError,
     "MultiModelImageCaptionDataGenerator(): model_api_keys must be a mapping or None, not str"),
    (lambda: AudioLoader("text"), TypeError,
     "AudioLoader(): audio_to_text_converters must be a list of any values or None, not str"),
    (lambda: AudioLoader(b"text"), TypeError,
     "AudioLoader(): audio_to_text_converters must be a list of any values or None, not bytes"),
    (lambda: AudioLoader(5), TypeError,
     "AudioLoader(): audio_to_text_converters must be a list of any values or None, not int"),
    (lambda: VideoTranscriptLoader("text"), TypeError,
     "VideoTranscriptLoader(): audio_to_text_converters must be a list of any values or None, not str"),
    (lambda: PyMuPDFLoader(page_dpi="x"), TypeError, "PyMuPDFLoader(): page_dpi must be a number, not str"),
    (lambda: PyMuPDFSpanLoader(page_dpi=None), TypeError,
     "PyMuPDFSpanLoader(): page_dpi must be a number, not NoneType"),
    (lambda: setattr(PyMuPDFLoader(), "page_dpi", "x"), TypeError,
     "PyMuPDFLoader: the value assigned must be a number, not str"),
    (lambda: PDFPageLoader(dpi="x"), TypeError, "PDFPageLoader(): dpi must be a number, not str"),
    (lambda: FileSizeValidator(applicable_extensions="pdf"), TypeError,
     "FileSizeValidator(): applicable_extensions must be a list of any values or None, not str"),
    (lambda: setattr(FileSizeValidator(), "applicable_extensions", "pdf"), TypeError,
     "FileSizeValidator: the value assigned must be a list of any values or None, not str"),
    (lambda: PIITextAnonymizationDataGenerator(pii_entities="EMAIL_ADDRESS"), TypeError,
     "PIITextAnonymizationDataGenerator(): pii_entities must be a list of strings or None, not str"),
    (lambda: PIITextAnonymizationDataGenerator(supported_languages="en"), TypeError,
     "PIITextAnonymizationDataGenerator(): supported_languages must be a list of strings or None, not str"),
    (lambda: PIITextAnonymizationDataGenerator(supported_languages=["en", 5]), TypeError,
     "PIITextAnonymizationDataGenerator(): supported_languages must be a list of strings or None, not list"),
    (lambda: FileSizeValidator(stop_on_failure=NoTruth()), TypeError,
     "FileSizeValidator(): stop_on_failure must be a flag (any value bool() takes), not NoTruth"),
])
def test_a_setting_of_a_wrong_kind_is_refused_where_it_is_given(make, kind, words):
    refused = refusal(make)
    assert type(refused) is kind and str(refused) == words


def test_a_refused_validator_leaves_the_pipeline_as_it_was():
    pipeline = PipelineValidator().add_validator(FileSizeValidator())
    with pytest.raises(TypeError):
        pipeline.add_validator(object())
    assert [type(v) for v in pipeline.validators] == [FileSizeValidator]


@pytest.mark.parametrize("given, kept", [("yes", True), ("", False), ([0], True), (0, False), (None, False)])
def test_flags_take_any_value_bool_takes(given, kept):
    assert FileSizeValidator(stop_on_failure=given).stop_on_failure is kept
    validator = FileSizeValidator()
    validator.stop_on_failure = given
    assert validator.stop_on_failure is kept


@pytest.mark.parametrize("given", [10**30, 2**63, 2**64 + 1])
def test_integer_limits_take_any_python_integer(given):
    url = "https://example.com/a/very/long/path/name.html"
    # The name ends in "_" and eight random hex digits.
    assert generate_filename_from_url(url, given)[:-9] == generate_filename_from_url(url, 2**63 - 1)[:-9]
    assert TableChunker(chunk_size=given).chunk_size == 2**63 - 1
    assert QueryOptions(offset=given).offset == 2**63 - 1


@pytest.mark.parametrize("given, bound", [(10**30, 2**63 - 1), (2**64 + 1, 2**63 - 1), (None, None), (3, 3)])
def test_the_store_cache_takes_any_python_integer_or_none(given, bound):
    # As large as a bound can be is no bound in practice; None is none.
    indexer = VectorDBIndexer(cache_size=given)
    assert indexer._create_datastore_instance_cached.cache_parameters()["maxsize"] == bound
    refusal(lambda: VectorDBIndexer(cache_size=str(given)))


def _element(text, structure):
    metadata = ElementMetadata(source="doc.pdf", source_type="pdf", loaded_datetime="2024-01-01 00:00:00")
    return Element(text=text, structure=structure, metadata=metadata).model_dump()


@pytest.mark.parametrize("limit", [10**30, 2**64])
def test_a_caption_element_limit_takes_any_python_integer(limit):
    elements = [_element("First.", "paragraph"), _element("Second.", "paragraph"), _element("| a |", "table")]
    [*_, table] = TableCaptionParser().parse(elements, max_caption_elements=limit)
    [*_, with_two] = TableCaptionParser().parse(elements, max_caption_elements=2)
    assert table["text"] == with_two["text"] and table["text"].startswith("First.\nSecond.")


def test_a_resolution_of_any_size_is_refused_for_its_size_when_used(tmp_path):
    loader = PyMuPDFLoader(page_dpi=10**400)
    assert loader.page_dpi == 10**400  # kept as given
    refused = refusal(lambda: PDFPageLoader(dpi=-(10**30)).load(str(tmp_path / "any.pdf")))
    assert "dpi" in str(refused) and "number, not int" not in str(refused)


@pytest.mark.parametrize("make, read, wrong, given", [
    (lambda keys: LLMTextRewriteDataGenerator(model_api_keys=keys), lambda g: g.model_api_keys, "k", {"m": "k"}),
    (lambda keys: MultiModelImageCaptionDataGenerator(model_api_keys=keys), lambda g: g.model_api_keys, "k",
     {"m": "k"}),
    (lambda invokers: VectorDBIndexer(em_invoker_map=invokers), lambda g: g.em_invoker_map, 5,
     MappingProxyType({"openai": object})),
    (lambda chain: AudioLoader(chain), lambda g: g.audio_to_text_converters, "text", [object()]),
    (lambda names: FileSizeValidator(applicable_extensions=names), lambda g: g.applicable_extensions, "pdf",
     ("pdf",)),
])
def test_a_setting_refuses_a_wrong_kind_and_keeps_a_right_value_itself(make, read, wrong, given):
    refusal(lambda: make(wrong))
    assert read(make(given)) is given


@pytest.mark.parametrize("make, read, wrong, given", [
    (lambda dpi: PyMuPDFLoader(page_dpi=dpi), lambda g: g.page_dpi, "96", 96),
    (lambda dpi: PDFPageLoader(dpi=dpi), lambda g: g.dpi, True, 72.5),
    (lambda flag: FileSizeValidator(stop_on_failure=flag), lambda g: g.stop_on_failure, NoTruth(), "yes"),
    (lambda limit: TableChunker(chunk_size=limit), lambda g: g.chunk_size, 2.0, 10**30),
])
def test_a_setting_refuses_a_wrong_kind_and_keeps_a_right_number(make, read, wrong, given):
    refusal(lambda: make(wrong))
    kept = read(make(given))
    if isinstance(given, str):  # a flag keeps the truth of what it was given
        assert kept is True
    else:
        assert kept == min(given, 2**63 - 1) and type(kept) is type(given)


# --- Every typed constructor setting of the package -----------------------------------------------

def _public_classes():
    names = ["sorvane"] + [info.name for info in pkgutil.walk_packages(sorvane.__path__, "sorvane.")
                           if not any(part.startswith("_") for part in info.name.split("."))]
    seen = {}
    for name in names:
        module = importlib.import_module(name)
        for exported in getattr(module, "__all__", []):
            value = getattr(module, exported, None)
            if isinstance(value, type):
                seen.setdefault(f"{value.__module__}.{value.__qualname__}", value)
    return seen


def _split_top_level(text):
    parts, depth, start, quote = [], 0, 0, None
    for i, c in enumerate(text):
        if quote:
            quote = None if c == quote and text[i - 1] != "\\" else quote
            continue
        if c in "'\"":
            quote = c
            continue
        depth += c in "[(" and 1 or (c in "])" and -1 or 0)
        if c == "," and depth == 0:
            parts.append(text[start:i].strip())
            start = i + 1
    if text[start:].strip():
        parts.append(text[start:].strip())
    return parts


def _typed_parameters(cls):
    """The constructor's parameters as its typed signature line declares them: name, annotation,
    whether it has a default, whether it is named only."""
    doc = (getattr(cls.__init__, "__doc__", None) or "").splitlines()
    line = next((l for l in doc if l.startswith("__init__(self")), None)
    if line is None or "->" not in line:
        return None
    inside = line[len("__init__("):line.rindex(") ->")]
    out, named_only = [], False
    for part in _split_top_level(inside)[1:]:
        if part == "*":
            named_only = True
            continue
        if part.startswith("*"):
            return None  # a constructor that sorts its own arguments out
        name, _, rest = part.partition(":")
        annotation, has_default, _ = rest.partition(" = ")
        out.append((name.strip(), annotation.strip(), bool(has_default), named_only))
    return out


def _base_kind(annotation):
    match = re.fullmatch(r"Optional\[(.*)\]", annotation)
    return match.group(1) if match else annotation


# One value of a wrong kind for each kind of setting.
WRONG_VALUE = {
    "int": "7", "float": "7", "bool": NoTruth(), "str": 7, "List[str]": "abc", "Set[str]": "abc",
    "Mapping": "abc", "List[object]": "abc",
}


# The kinds of the settings that the constructors once took as any object, to fail at their
# first use; every other setting's kind is the one its typed signature line declares.
DECLARED_KINDS = {
    ("VectorDBIndexer", "data_store_map"): "Mapping", ("VectorDBIndexer", "em_invoker_map"): "Mapping",
    ("VectorDBIndexer", "cache_size"): "int", ("LLMTextRewriteDataGenerator", "model_api_keys"): "Mapping",
    ("MultiModelImageCaptionDataGenerator", "model_api_keys"): "Mapping",
    ("AudioLoader", "audio_to_text_converters"): "List[object]",
    ("VideoTranscriptLoader", "audio_to_text_converters"): "List[object]",
    ("PyMuPDFLoader", "page_dpi"): "float", ("PyMuPDFSpanLoader", "page_dpi"): "float", ("PDFPageLoader", "dpi"): "float",
    ("FileSizeValidator", "applicable_extensions"): "List[object]",
    ("PIITextAnonymizationDataGenerator", "pii_entities"): "List[str]",
    ("PIITextAnonymizationDataGenerator", "supported_languages"): "List[str]",
}


def _setting_rows():
    rows, reached = [], set()
    for qualified, cls in sorted(_public_classes().items()):
        parameters = _typed_parameters(cls)
        if not parameters:
            continue
        # Required settings are given a right value of their kind; a class with a required
        # setting of another kind is made elsewhere.
        required = {name: "x" for name, annotation, has_default, _ in parameters if not has_default}
        if any(annotation != "str" for name, annotation, has_default, _ in parameters if not has_default):
            continue
        for name, annotation, has_default, _ in parameters:
            kind = DECLARED_KINDS.get((cls.__name__, name), _base_kind(annotation))
            if has_default and kind in WRONG_VALUE:
                reached.add((cls.__name__, name))
                rows.append(pytest.param(cls, required, name, annotation, kind, WRONG_VALUE[kind],
                                         id=f"{qualified}-{name}"))
    assert set(DECLARED_KINDS) <= reached and len(rows) > 40
    return rows


SETTING_ROWS = _setting_rows()


FLAG_ROWS = [row for row in SETTING_ROWS if row.values[4] == "bool"]


@pytest.mark.parametrize("cls, required, name, annotation, kind, wrong", FLAG_ROWS)
@pytest.mark.parametrize("given", ["yes", "", [0], 0.0])
def test_every_flag_setting_takes_what_bool_takes(cls, required, name, annotation, kind, wrong, given):
    try:
        made = cls(**required, **{name: given})
    except TypeError as error:
        if not _abstract_steps(error):
            raise
        steps = {step: (lambda self, *args, **kwargs: None) for step in _abstract_steps(error)}
        made = type(cls.__name__, (cls,), steps)(**required, **{name: given})
    if hasattr(made, name):
        assert bool(getattr(made, name)) is bool(given)


def _abstract_steps(error):
    """The methods an abstract base leaves to subclasses, as its refusal to be made names them."""
    found = re.fullmatch(r"Can't instantiate abstract class \w+ with abstract methods? (.*)", str(error))
    return [step.strip() for step in found.group(1).split(",")] if found else []


@pytest.mark.parametrize("cls, required, name, annotation, kind, wrong", SETTING_ROWS)
def test_every_setting_declares_its_kind_and_refuses_another_at_construction(cls, required, name, annotation, kind,
                                                                            wrong):
    assert _base_kind(annotation) == kind
    # The wrong value is refused before any work (a sign-in, a connection) starts. An abstract
    # base is made through a subclass of its name that defines the steps it leaves open.
    try:
        cls(**required, **{name: wrong})
    except TypeError as error:
        if steps := _abstract_steps(error):
            cls = type(cls.__name__, (cls,), {step: (lambda self, *args, **kwargs: None) for step in steps})
    except ValueError:
        pass
    refused = refusal(lambda: cls(**required, **{name: wrong}))
    assert name in str(refused)
