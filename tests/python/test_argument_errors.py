"""Arguments a caller gets wrong are refused in the library's own words, and help() shows what
each operation takes."""

import importlib
import pathlib
import pkgutil
import pydoc
import subprocess
import sys
import uuid

import numpy as np
import pytest

import sorvane
from sorvane.chunker.structured_element import StructuredElementChunker
from sorvane.chunker.table import TableChunker
from sorvane.downloader import GoogleDriveDownloader
from sorvane.downloader.html import HTMLDownloader, PlaywrightDownloader, RequestsDownloader
from sorvane.loader.base_loader import BaseLoader
from sorvane.loader.docx import PythonDOCXTableLoader
from sorvane.loader.html import HTMLBaseLoader, HTMLFlatLoader
from sorvane.loader.pdf import PDFPlumberLoader, PyMuPDFLoader, TabulaLoader, TextInjectPDFPlumberLoader
from sorvane.loader.pdf.pdf_loader_utils import merge_loaded_elements_by_coordinates
from sorvane.loader.html.nested.html_nested_base_handler import get_handler
from sorvane.loader.html.utils.table_utils import TableUtils
from sorvane.indexer.vector import VectorDBIndexer
from sorvane.parser.document import PDFParser
from sorvane.parser.html import HTMLNestedParser
from sorvane.parser.html.nested.html_json_processor import HTMLJsonProcessor
from sorvane.parser.html.nested.nested_element import NestedElement
from sorvane.parser.image import ImageMIMENormalizationParser, ImagePlainSmallFilterParser
from sorvane.parser.table.table_caption_parser import curry_upper_caption_extractor
from sorvane.platform.crawler import RobotsTxt, Settings, canonicalize_url
from sorvane.platform.datastore import HybridCache, QueryOptions
from sorvane.platform.inference import (BaseLMInvoker, LMOutput, LMRequestProcessor, ModelId, PromptBuilder,
                                        build_lm_invoker)
from sorvane.platform.markdown import convert_to_markdown
from sorvane.platform.multimodal import LMBasedImageToCaption
from sorvane.platform.text_splitter import RecursiveCharacterTextSplitter
from sorvane.loader.video.video_loader_utils import (audio_to_bytes, convert_video_to_audio_bytes,
                                                     extract_video_frame_at_timestamp)
from sorvane.validator import FileSizeValidator, MediaDurationValidator, PageCountValidator, PipelineValidator
from sorvane.validator.model import ValidatorInput

# Texts of the binding layer and of the C++ library that must never reach a caller.
FOREIGN_TEXTS = ("incompatible function arguments", "incompatible constructor arguments", "Unable to cast",
                 "Invoked with", "std::", "bad_alloc", "pybind11", "C++ type", "[json.exception", "basic_string",
                 "_M_replace", "vector::", "map::at", "stoi", "stod", "stoll", "stoul")


def assert_own_words(error):
    text = f"{type(error).__name__}: {error}"
    for foreign in FOREIGN_TEXTS:
        assert foreign not in text, text
    assert not isinstance(error, SystemError), text
    assert not (isinstance(error, MemoryError) and not str(error)), text


def set_limit(validator, value):
    validator.max_file_size = value


SECRET = "confidential chunk text"
METADATA = {"source": "s.pdf", "source_type": "pdf", "loaded_datetime": "2026-01-01 00:00:00"}
ROW = {"text": "a", "structure": "paragraph", "metadata": METADATA}


def table_item(types=("header",), widths=(1, 1), grid=(("a", "b"),)):
    return {"table_meta": {"table_row_type": types if isinstance(types, str) else list(types),
                           "max_char_count_per_column": list(widths)},
            "table_content": [list(row) for row in grid]}
TONE = str(pathlib.Path(__file__).resolve().parent.parent / "fixtures" / "video" / "tone.mp4")

REFUSED = [
    # (call, exception, fragments the message must hold)
    (lambda: FileSizeValidator(max_file_size="big"), TypeError, ["FileSizeValidator()", "max_file_size", "integer", "str"]),
    (lambda: FileSizeValidator(max_file_size=None), TypeError, ["max_file_size", "integer", "NoneType"]),
    (lambda: FileSizeValidator(1, True, None, 4), TypeError, ["FileSizeValidator()", "at most 3 positional", "4 given"]),
    (lambda: FileSizeValidator(maximum=3), TypeError, ["unexpected keyword argument 'maximum'"]),
    (lambda: FileSizeValidator(0), ValueError, ["max_file_size must be greater than 0"]),
    (lambda: set_limit(FileSizeValidator(), "x"), TypeError, ["FileSizeValidator", "value assigned", "integer"]),
    (lambda: PageCountValidator(max_pages=2.5), TypeError, ["max_pages", "integer", "float"]),
    (lambda: MediaDurationValidator(max_duration_seconds=10**400), ValueError, ["max_duration_seconds", "range", "401 digits"]),
    (lambda: MediaDurationValidator(max_duration_seconds="long"), TypeError, ["max_duration_seconds", "number"]),
    (lambda: PyMuPDFLoader().load(123), TypeError, ["source", "str"]),
    (lambda: PyMuPDFLoader(page_dpi=150).load(), KeyError, ["source"]),
    (lambda: RequestsDownloader(max_retries=10**30), ValueError, ["max_retries", "0 to 1000000"]),
    (lambda: RequestsDownloader(max_retries=2.5), TypeError, ["max_retries", "integer"]),
    (lambda: TableChunker(chunk_size="ten"), TypeError, ["TableChunker()", "chunk_size", "integer"]),
    # A content count is a native integer: one beyond 64 bits is named, never a binding library's refusal.
    (lambda: PythonDOCXTableLoader._is_table_match({"a": 2**64}, {"a": 1}), ValueError,
     ["PythonDOCXTableLoader._is_table_match(): table['a']", "18446744073709551616"]),
    (lambda: PythonDOCXTableLoader._is_table_match({"a": 1}, {"a": -(2**70)}), ValueError,
     ["_is_table_match(): merged_table['a']", "-1180591620717411303424"]),
    (lambda: PythonDOCXTableLoader._is_table_match({"a": "1"}, {"a": 1}), TypeError, ["table['a']", "integer", "str"]),
    (lambda: audio_to_bytes(np.zeros((2, 2, 2), dtype=np.float32), 16000), ValueError, ["audio_data", "dimension", "3"]),
    (lambda: audio_to_bytes(np.zeros((2, 2, 2)), 16000), ValueError, ["audio_data", "dimension"]),
    (lambda: audio_to_bytes([[[0.0]]], 16000), TypeError, ["audio_data", "numbers", "list"]),
    (lambda: audio_to_bytes([0.5, "loud"], 16000), TypeError, ["audio_data", "numbers", "str"]),
    (lambda: audio_to_bytes("samples", 16000), TypeError, ["audio_data", "str"]),
    (lambda: audio_to_bytes([0.5], "fast"), TypeError, ["audio_to_bytes()", "sample_rate", "integer"]),
    (lambda: audio_to_bytes([0.5], 10**30), ValueError, ["audio_to_bytes()", "sample_rate", "range"]),
    (lambda: audio_to_bytes([0.5], 0), ValueError, ["sample_rate", "positive"]),
    (lambda: audio_to_bytes([0.5], -44100), ValueError, ["sample_rate", "positive"]),
    # A target rate whose ratio to the track's 44100 Hz would need a filter of gigabytes.
    (lambda: convert_video_to_audio_bytes(TONE, target_sample_rate=2**31 - 1), ValueError, ["cannot resample", "2147483647/44100"]),
    (lambda: convert_video_to_audio_bytes(TONE, target_sample_rate=10**30), ValueError, ["target_sample_rate", "range"]),
    # A long argument is named, never repeated: a caller's whole document must not end up in the message.
    (lambda: extract_video_frame_at_timestamp("v.mp4", [SECRET] * 500), TypeError, ["timestamps", "list of numbers"]),
    # Element lists and metadata of the wrong shape are named by the Python types given.
    (lambda: PDFParser().parse([5]), TypeError, ["an element must be a dictionary, not int"]),
    (lambda: PDFParser().parse([{**ROW, "metadata": [1]}]), TypeError, ["metadata must be a dictionary, not list"]),
    (lambda: StructuredElementChunker().chunk([{**ROW, "metadata": 5}]), TypeError, ["metadata", "not int"]),
    # A dictionary with a key that is not a str is still a dictionary: the message asks for str keys.
    (lambda: PDFParser().parse([{**ROW, "metadata": {**METADATA, 7: "x"}}]), TypeError,
     ["metadata must be a dictionary with str keys, not dict"]),
    (lambda: PDFParser().parse([{**ROW, 7: "x"}]), TypeError, ["an element must be a dictionary with str keys, not dict"]),
    (lambda: StructuredElementChunker().chunk([{**ROW, "metadata": {**METADATA, (1, 2): "x"}}]), TypeError,
     ["metadata must be a dictionary with str keys, not dict"]),
    (lambda: HTMLNestedParser().parse([[{"tag": "p", "content": [1]}]]), TypeError, ["a node must be a mapping, not list"]),
    (lambda: ImageMIMENormalizationParser().parse([{**ROW, "metadata": {**METADATA, "media": "x"}}]), TypeError,
     ["metadata 'media' must be a list, not str"]),
    (lambda: ImagePlainSmallFilterParser().parse([{**ROW, "structure": "image", "metadata": {**METADATA, "media": {"a": 1}}}]), TypeError,
     ["metadata 'media' must be a list, not dict"]),
    # Table items of the wrong shape, by the part that is wrong.
    (lambda: TableUtils.convert_to_texts(table_item(grid=[["a", 7]])), TypeError, ["cell 1 of row 0", "str", "int"]),
    (lambda: TableUtils.convert_to_texts(table_item(widths=["wide", 1])), TypeError,
     ["max_char_count_per_column[0]", "int", "str"]),
    (lambda: TableUtils.convert_to_texts(table_item(types="header")), TypeError, ["table_row_type", "list", "str"]),
    (lambda: TableUtils.convert_to_texts(table_item(widths=[-(2**62), 2**62])), ValueError, ["bytes as text", "limit"]),
    # Values that cannot be sent to a model service are named by their place and type.
    (lambda: build_lm_invoker("openai/gpt", "k", config={"default_hyperparameters": {"seed": uuid.UUID(int=1)}}),
     TypeError, ["UUID", "default_hyperparameters['seed']"]),
    # A str holding a lone surrogate is named with the position, not called a wrong type.
    (lambda: PromptBuilder(system_template="ab\udc80"), ValueError,
     ["PromptBuilder(): system_template", "lone surrogate (U+DC80) at position 2"]),
    (lambda: RecursiveCharacterTextSplitter().split_text("\ud800"), ValueError, ["split_text(): text", "U+D800", "position 0"]),
    (lambda: convert_to_markdown("<p>\udce9</p>"), ValueError, ["convert_to_markdown(): html", "U+DCE9", "position 3"]),
    (lambda: FileSizeValidator(applicable_extensions=["pdf", "\udce9"]), ValueError,
     ["applicable_extensions[1]", "lone surrogate (U+DCE9)"]),
    (lambda: TableChunker(table_format="\udc80"), ValueError, ["TableChunker(): table_format", "lone surrogate"]),
    (lambda: get_handler("\ud800"), ValueError, ["get_handler(): tag", "lone surrogate (U+D800)"]),
]


@pytest.mark.parametrize("call,kind,fragments", REFUSED)
def test_refused_arguments_are_named_in_own_words(call, kind, fragments):
    with pytest.raises(kind) as caught:
        call()
    assert_own_words(caught.value)
    for fragment in fragments:
        assert fragment in str(caught.value)
    assert SECRET not in str(caught.value)


FIXTURES = pathlib.Path(__file__).resolve().parent.parent / "fixtures"
ELEMENT = {"text": "Kept text", "structure": "paragraph",
           "metadata": {"source": "s", "source_type": "pdf", "loaded_datetime": "2026-01-01 00:00:00"}}


@pytest.mark.parametrize("loader_class, source", [
    (PDFPlumberLoader, FIXTURES / "pdf" / "b.pdf"),
    (TabulaLoader, FIXTURES / "pdf" / "b.pdf"),
    (TextInjectPDFPlumberLoader, FIXTURES / "pdf" / "b.pdf"),
    (PythonDOCXTableLoader, FIXTURES / "docx" / "content.docx"),
])
@pytest.mark.parametrize("loaded_elements, named, given", [
    (ELEMENT, "loaded_elements", "dict"),
    ("Kept text", "loaded_elements", "str"),
    ([ELEMENT, "Kept text"], "loaded_elements[1]", "str"),
    ([ELEMENT, 7], "loaded_elements[1]", "int"),
    (7, "loaded_elements", "int"),
])
def test_merging_loaders_refuse_earlier_elements_that_are_no_element_list(loader_class, source, loaded_elements,
                                                                           named, given):
    # Ignored, the earlier loader's text would be gone from the result without a word.
    with pytest.raises(TypeError) as refused:
        loader_class().load(str(source), loaded_elements)
    assert_own_words(refused.value)
    assert str(refused.value).startswith(f"{loader_class.__name__}: {named} must be ")
    assert str(refused.value).endswith(f", not {given}")


def test_a_limit_of_any_size_means_no_practical_limit(tmp_path):
    # Any integer above 0 is a valid limit; 10**30 does not refuse anything.
    path = tmp_path / "big.txt"
    path.write_bytes(b"x" * 2048)
    for limit in (10**30, 2**64, 2**63):
        validator = FileSizeValidator(max_file_size=limit)
        assert validator.max_file_size >= 2**63 - 1
        record = ValidatorInput.from_path(str(path))
        try:
            assert validator.validate(record).is_valid
        finally:
            record.close()
    validator = FileSizeValidator(max_file_size=1024)
    validator.max_file_size = 10**30
    record = ValidatorInput.from_path(str(path))
    try:
        assert validator.validate(record).is_valid
    finally:
        record.close()
    assert PageCountValidator(max_pages=10**30).max_pages >= 2**63 - 1
    # A chunk size beyond any text keeps the text whole.
    table = {"text": "| a | b |\n|---|---|\n| 1 | 2 |", "structure": "table",
             "metadata": {"source": "s", "source_type": "md", "loaded_datetime": "2026-01-01"}}
    assert len(TableChunker(chunk_size=10**30, chunk_overlap=10**20).chunk([table])) == 1
    splitter = RecursiveCharacterTextSplitter(chunk_size=10**30, chunk_overlap=0)
    assert splitter.split_text("one two three") == ["one two three"]
    with pytest.raises(ValueError, match="max_file_size must be greater than 0"):
        FileSizeValidator(max_file_size=-(10**30))


# --- A sweep over every public class and function ----------------------------------------------

# Operations that reach the network before they look at their arguments.
NETWORK_FIRST = ("HTMLDownloader.download_from_multiple_urls", "HTMLDownloader.download_crawl",
                 "HTMLDownloader.download_sitemap", "HTMLDownloader.download_sitemap_links")


class Alien:
    """A value of a type no parameter of the library takes."""

    def __repr__(self):
        return "<alien>"


def public_members():
    classes, functions = {}, {}
    for info in pkgutil.walk_packages(sorvane.__path__, "sorvane."):
        try:
            module = importlib.import_module(info.name)
        except ImportError:
            continue  # an optional feature group that is not built
        for name in dir(module):
            if name.startswith("_"):
                continue
            value = getattr(module, name)
            if not str(getattr(value, "__module__", "")).startswith("sorvane"):
                continue
            if isinstance(value, type):
                classes[f"{value.__module__}.{value.__qualname__}"] = value
            elif type(value).__name__ == "builtin_function_or_method":
                functions[f"{value.__module__}.{name}"] = value
    return classes, functions


def split_top_level(text):
    parts, depth, quote, current = [], 0, None, ""
    for char in text:
        if quote:
            quote = None if char == quote else quote
        elif char in "'\"":
            quote = char
        elif char in "([{":
            depth += 1
        elif char in ")]}":
            depth -= 1
        elif char == "," and depth == 0:
            parts.append(current.strip())
            current = ""
            continue
        current += char
    if current.strip():
        parts.append(current.strip())
    return parts


def signature_line(function):
    return (getattr(function, "__doc__", None) or "").split("\n")[0]


def parameters(function):
    """(name, annotation, has default) of the named parameters of a bound function."""
    line = signature_line(function)
    if "(" not in line or not line.rstrip().endswith(")") and "->" not in line:
        return None
    inside = line[line.index("(") + 1:line.rindex(")")]
    out = []
    for part in split_top_level(inside):
        declaration, _, default = part.partition("=")
        name, _, annotation = declaration.partition(":")
        name = name.strip()
        if name in ("self", "/", "*") or name.startswith("*"):
            continue
        out.append((name, annotation.strip(), bool(default)))
    return out


def wrong_arguments(function):
    """Keyword arguments for `function` with one wrongly typed argument each (and an integer
    beyond 64 bits for each integer), the required ones filled in."""
    params = parameters(function)
    if params is None:
        return
    for name, annotation, _ in params:
        values = [Alien()]
        if annotation in ("int", "Optional[int]"):
            values.append(10**30)
        for value in values:
            kwargs = {other: Alien() for other, _, has_default in params if not has_default}
            kwargs[name] = value
            yield f"{name}={value!r}", kwargs


def test_no_operation_answers_in_the_binding_layers_words(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    classes, functions = public_members()
    leaks = []
    checked = 0

    def attempt(label, call):
        nonlocal checked
        checked += 1
        try:
            call()
        except Exception as error:  # every failure is inspected, whatever its kind
            try:
                assert_own_words(error)
            except AssertionError as leak:
                leaks.append(f"{label}: {leak}")

    for label, function in sorted(functions.items()):
        for what, kwargs in wrong_arguments(function):
            attempt(f"{label}({what})", lambda: function(**kwargs))
    for label, cls in sorted(classes.items()):
        for what, kwargs in wrong_arguments(cls.__init__):
            attempt(f"{label}({what})", lambda: cls(**kwargs))
        try:
            instance = cls()
        except Exception:
            continue
        for name, member in list(vars(cls).items()):
            qualified = f"{cls.__qualname__}.{name}"
            if name.startswith("_") or not callable(member) or isinstance(member, type) or qualified in NETWORK_FIRST:
                continue
            for what, kwargs in wrong_arguments(member):
                attempt(f"{label}.{name}({what})", lambda: getattr(instance, name)(**kwargs))
    assert checked > 300  # the sweep reached the library, not an empty list
    assert not leaks, "\n".join(leaks)


# --- help() ------------------------------------------------------------------------------------

# Operations whose contract itself is any positional arguments and any named options.
OPEN_CONTRACTS = {"route"}


def test_help_shows_parameters_by_name_with_defaults_and_result():
    text = pydoc.render_doc(PyMuPDFLoader.load, renderer=pydoc.plaintext)
    assert ("load(self, source: Union[str, bytes, os.PathLike], loaded_elements: Optional[list] = None, **kwargs)"
            " -> list") in text
    text = pydoc.render_doc(FileSizeValidator.__init__, renderer=pydoc.plaintext)
    assert "max_file_size: int = 10485760" in text
    from sorvane.loader.base_loader import BaseLoader
    from sorvane.parser.base_parser import BaseParser
    from sorvane.downloader.base_downloader import BaseDownloader
    expected = [
        (BaseLoader.load,
         "load(self, source: Union[str, bytes, os.PathLike], loaded_elements: object = None, **kwargs) -> object"),
        (BaseParser.parse, "parse(self, loaded_elements: object, **kwargs) -> object"),
        (BaseDownloader.download,
         "download(self, source: str, output: Union[str, bytes, os.PathLike], **kwargs) -> Optional[List[str]]"),
    ]
    for function, line in expected:
        assert signature_line(function) == line


def test_no_public_operation_hides_its_parameters_behind_args_and_kwargs():
    classes, functions = public_members()
    hidden = []
    for label, cls in sorted(classes.items()):
        for name, member in vars(cls).items():
            if name.startswith("_") and name != "__init__":
                continue
            line = signature_line(member)
            if "*args, **kwargs" in line and name not in OPEN_CONTRACTS:
                hidden.append(f"{label}.{name}: {line}")
    for label, function in sorted(functions.items()):
        if "*args, **kwargs" in signature_line(function):
            hidden.append(f"{label}: {signature_line(function)}")
    assert not hidden, "\n".join(hidden)


# --- The vector indexer: sizes of any magnitude, and failures that do not repeat the chunks -----


def test_indexer_takes_sizes_of_any_magnitude_and_names_a_wrong_one():
    from search_service_standin import ModelStandIn, SearchStandIn
    from sorvane.indexer.vector import VectorDBIndexer

    search, models = SearchStandIn(), ModelStandIn()
    try:
        options = {
            "vectorizer_kwargs": {"model": "openai/text-embedding-3-small", "base_url": models.url, "api_key": "k"},
            "db_engine": "elasticsearch",
            "db_config": {"url": search.url, "index_name": "idx"},
        }
        metadata = {"source": "s.txt", "source_type": "txt", "loaded_datetime": "2026-01-01", "file_id": "f"}
        chunks = [{"text": f"{SECRET} {i}", "structure": "title",
                   "metadata": {**metadata, "chunk_id": f"c{i}", "order": i}} for i in range(5)]
        indexer = VectorDBIndexer()
        answer = indexer.index_file_chunks(chunks, "f", batch_size=10**30, max_retries=10**30, **options)
        assert answer == {"success": True, "error_message": "", "total": 5}
        pagination = indexer.get_file_chunks("f", page=10**30, size=1, **options)["pagination"]
        assert (pagination["page"], pagination["has_next"], pagination["has_previous"]) == (10**30, False, True)
        page = indexer.get_file_chunks("f", size=10**30, **options)
        assert (len(page["chunks"]), page["pagination"]["size"], page["pagination"]["total_pages"]) == (5, 10**30, 1)
        with pytest.raises(TypeError, match="get_file_chunks\\(\\): size must be an integer, not float"):
            indexer.get_file_chunks("f", size=2.5, **options)
        # Refused before anything is deleted, in words that hold none of the chunks' text.
        with pytest.raises(TypeError, match="batch_size must be an integer, not float") as refused:
            indexer.index_file_chunks(chunks, "f", batch_size=2.5, **options)
        assert SECRET not in str(refused.value)
        assert indexer.get_file_chunks("f", **options)["pagination"]["total_chunks"] == 5
    finally:
        search.close()
        models.close()


# --- Every kind of bound function words its refusals, and lets other failures through ----------


class OwnSizeValidator(FileSizeValidator):
    def __init__(self, limit):
        super().__init__(max_file_size=limit)


class OwnDurationValidator(MediaDurationValidator):
    def __init__(self, limit):
        super().__init__(max_duration_seconds=limit)


class HostLoader(BaseLoader):
    def load(self, source, loaded_elements=None, **kwargs):
        return []


@pytest.mark.parametrize("call, kind, message", [
    # A module function, a method, a static method and a constructor.
    (lambda: audio_to_bytes([0.5], "fast"), TypeError, "audio_to_bytes(): sample_rate must be an integer, not str"),
    (lambda: RecursiveCharacterTextSplitter().split_text(5), TypeError,
     "RecursiveCharacterTextSplitter.split_text(): text must be a string, not int"),
    (lambda: TableChunker(chunk_size="ten"), TypeError, "TableChunker(): chunk_size must be an integer, not str"),
    # A property's setter.
    (lambda: set_limit(FileSizeValidator(), "x"), TypeError,
     "FileSizeValidator: the value assigned must be an integer, not str"),
    # The constructor a subclass written in Python runs, named by the subclass.
    (lambda: OwnSizeValidator("big"), TypeError, "OwnSizeValidator(): max_file_size must be an integer, not str"),
    (lambda: OwnDurationValidator(10**400), ValueError,
     "OwnDurationValidator(): max_duration_seconds is out of the range it accepts (got an integer of 401 digits)"),
    # The constructor of an abstract base, reached through its check of the abstract methods.
    (lambda: HostLoader(1, 2), TypeError, "HostLoader() takes 0 positional arguments (2 given)"),
    # The object those constructors take is no keyword: a keyword of its name is refused as any other.
    (lambda: FileSizeValidator(self=3), TypeError, "FileSizeValidator() got an unexpected keyword argument 'self'"),
    (lambda: HostLoader(self=3), TypeError, "HostLoader() got an unexpected keyword argument 'self'"),
    # A method called through its class with an object of another type first: named by its class.
    (lambda: GoogleDriveDownloader._extract_file_id_from_source("https://drive.google.com/file/d/x"), TypeError,
     "GoogleDriveDownloader._extract_file_id_from_source(): self must be a GoogleDriveDownloader, not str"),
    (lambda: GoogleDriveDownloader._extract_file_id_from_source("x", "https://drive.google.com/file/d/x"), TypeError,
     "GoogleDriveDownloader._extract_file_id_from_source(): self must be a GoogleDriveDownloader, not str"),
    # A function that a call returned.
    (lambda: HTMLFlatLoader()._load_from_html_string(5, "<p>a</p>"), TypeError,
     "function(): url must be a string, not int"),
])
def test_each_kind_of_function_refuses_arguments_in_own_words(call, kind, message):
    with pytest.raises(kind) as caught:
        call()
    assert str(caught.value) == message


class NoTruth:
    """A value whose truth cannot be told: bool() of it raises."""

    def __bool__(self):
        raise ValueError("no truth value")


class LimitedSizeValidator(FileSizeValidator):
    def __init__(self, **options):
        super().__init__(**options)


@pytest.mark.parametrize("call, kind, message", [
    (lambda: FileSizeValidator()._validate_input(), TypeError,
     "FileSizeValidator._validate_input() missing required argument 'max_file_size'"),
    (lambda: FileSizeValidator()._validate_input(1, 2), TypeError,
     "FileSizeValidator._validate_input() takes at most 1 positional argument (2 given)"),
    (lambda: FileSizeValidator()._validate_input(5, max_file_size=5), TypeError,
     "FileSizeValidator._validate_input() got multiple values for argument 'max_file_size'"),
    (lambda: FileSizeValidator()._validate_input(limit=5), TypeError,
     "FileSizeValidator._validate_input() got an unexpected keyword argument 'limit'"),
    # The first wrongly typed argument is named, a range only once every type fits.
    (lambda: FileSizeValidator()._validate_input("5"), TypeError,
     "FileSizeValidator._validate_input(): max_file_size must be an integer, not str"),
    (lambda: MediaDurationValidator()._validate_input(10**400), ValueError,
     "MediaDurationValidator._validate_input(): max_duration_seconds is out of the range it accepts "
     "(got an integer of 401 digits)"),
    (lambda: FileSizeValidator(max_file_size=2.5, stop_on_failure="yes"), TypeError,
     "FileSizeValidator(): max_file_size must be an integer, not float"),
    (lambda: FileSizeValidator(stop_on_failure=NoTruth()), TypeError,
     "FileSizeValidator(): stop_on_failure must be a flag (any value bool() takes), not NoTruth"),
    (lambda: PipelineValidator(1), TypeError, "PipelineValidator() takes 0 positional arguments (1 given)"),
    (lambda: PipelineValidator().add_validator(), TypeError,
     "PipelineValidator.add_validator() missing required argument 'validator'"),
    (lambda: PipelineValidator().validate(file_validation_input=None, strict=True), TypeError,
     "PipelineValidator.validate() got an unexpected keyword argument 'strict'"),
    # A constructor run on an object of another class, and one a subclass passes on.
    (lambda: FileSizeValidator.__init__(PipelineValidator()), TypeError,
     "FileSizeValidator(): self must be a FileSizeValidator, not PipelineValidator"),
    (lambda: Settings.__init__(RobotsTxt("")), TypeError, "Settings(): self must be a Settings, not RobotsTxt"),
    (lambda: LimitedSizeValidator(limit=3), TypeError,
     "LimitedSizeValidator() got an unexpected keyword argument 'limit'"),
    # A method that takes any further named options still names the parameters it declares.
    (lambda: HTMLDownloader().download(output="."), TypeError,
     "HTMLDownloader.download() missing required argument 'source'"),
    (lambda: HTMLDownloader().download_sitemap_links("https://example.com", ".", None, 1), TypeError,
     "HTMLDownloader.download_sitemap_links() takes at most 3 positional arguments (4 given)"),
    (lambda: HTMLDownloader()._save_web_content("u", b"", ".", include_markdown=NoTruth()), TypeError,
     "HTMLDownloader._save_web_content(): include_markdown must be a flag (any value bool() takes), not NoTruth"),
    # Constructors refuse before any of their work (a sign-in to a service, a session) starts.
    (lambda: GoogleDriveDownloader("key", "identifier"), TypeError,
     "GoogleDriveDownloader() missing required argument 'secret'"),
    (lambda: RequestsDownloader(timeout="long"), TypeError,
     "RequestsDownloader(): timeout must be a number or None, not str"),
    # A method run through its class on an object of another class, before its body sees it.
    (lambda: FileSizeValidator._validate_input(PipelineValidator(), 5), TypeError,
     "FileSizeValidator._validate_input(): self must be a FileSizeValidator, not PipelineValidator"),
    (lambda: RobotsTxt.allowed(Settings(), "https://a.example/", "bot"), TypeError,
     "RobotsTxt.allowed(): self must be a RobotsTxt, not Settings"),
    # A property's accessor, and a method that sorts out its own arguments, on another object.
    (lambda: TableChunker.__dict__["chunk_size"].fget(5), TypeError,
     "TableChunker: self must be a TableChunker, not int"),
    (lambda: HTMLFlatLoader.load(None, "page.html"), TypeError, "HTMLFlatLoader.load(): self must be a HTMLFlatLoader, not NoneType"),
    # A module function.
    (lambda: canonicalize_url(), TypeError, "canonicalize_url() missing required argument 'url'"),
    (lambda: canonicalize_url("https://a.example/", True, 3), TypeError,
     "canonicalize_url() takes at most 2 positional arguments (3 given)"),
    (lambda: canonicalize_url("https://a.example/", url="https://b.example/"), TypeError,
     "canonicalize_url() got multiple values for argument 'url'"),
    (lambda: canonicalize_url("https://a.example/", keep_fragments=NoTruth()), TypeError,
     "canonicalize_url(): keep_fragments must be a flag (any value bool() takes), not NoTruth"),
    (lambda: merge_loaded_elements_by_coordinates(1, []), TypeError,
     "merge_loaded_elements_by_coordinates(): loaded_elements must be a list, not int"),
    (lambda: sorvane.get_collector_pause(True), TypeError, "get_collector_pause() takes 0 positional arguments (1 given)"),
    # The constructor of a class made in Python, named by the class.
    (lambda: VectorDBIndexer(cache=3), TypeError, "VectorDBIndexer() got an unexpected keyword argument 'cache'"),
    # Parameters that are named only, of a constructor and of a static method.
    (lambda: NestedElement("text", METADATA), TypeError, "NestedElement() takes 0 positional arguments (2 given)"),
    (lambda: LMBasedImageToCaption.from_lm_components(PromptBuilder(), EchoInvoker()), TypeError,
     "from_lm_components() takes 0 positional arguments (2 given)"),
    # An optional list of numbers, and a flag of a function that makes a function.
    (lambda: HTMLJsonProcessor.print_row(["a"], col_size="wide"), TypeError,
     "print_row(): col_size must be a list of integers or None, not str"),
    (lambda: TableUtils.print_row(["a"], [1, "wide"]), TypeError,
     "print_row(): col_size must be a list of integers or None, not list"),
    (lambda: curry_upper_caption_extractor(NoTruth()), TypeError,
     "curry_upper_caption_extractor(): remove_caption_from_element must be a flag (any value bool() takes), "
     "not NoTruth"),
    # A parse that sorts its own arguments.
    (lambda: ImageMIMENormalizationParser().parse([], []), TypeError,
     "parse() takes 1 positional argument but 2 were given"),
])
def test_each_shape_of_a_wrong_call_is_refused_in_own_words(call, kind, message):
    with pytest.raises(kind) as caught:
        call()
    assert str(caught.value) == message


def assign(target, name, value):
    setattr(target, name, value)


@pytest.mark.parametrize("call, kind, message", [
    # A value of the wrong kind or out of range, named by the object's own class.
    (lambda: assign(MediaDurationValidator(), "max_duration_seconds", "long"), TypeError,
     "MediaDurationValidator: the value assigned must be a number, not str"),
    (lambda: assign(MediaDurationValidator(), "max_duration_seconds", 10**400), ValueError,
     "MediaDurationValidator: the value assigned is out of the range it accepts (got an integer of 401 digits)"),
    (lambda: assign(OwnSizeValidator(5), "max_file_size", 2.5), TypeError,
     "OwnSizeValidator: the value assigned must be an integer, not float"),
    (lambda: assign(PipelineValidator(), "validators", ("a", "b")), TypeError,
     "PipelineValidator: the value assigned must be a list, not tuple"),
    # The setter called through the class with an object of another class.
    (lambda: FileSizeValidator.max_file_size.fset(PipelineValidator(), 5), TypeError,
     "FileSizeValidator: self must be a FileSizeValidator, not PipelineValidator"),
    # What the property does not offer stays refused by the host.
    (lambda: assign(PlaywrightDownloader(), "headless", False), AttributeError,
     "property of 'PlaywrightDownloader' object has no setter"),
    (lambda: delattr(FileSizeValidator(), "max_file_size"), AttributeError,
     "property of 'FileSizeValidator' object has no deleter"),
    # A field of the native object.
    (lambda: assign(HTMLJsonProcessor(), "element_id", "next"), TypeError,
     "HTMLJsonProcessor: the value assigned must be an integer, not str"),
    (lambda: assign(NestedElement(text="a", metadata=METADATA), "structure", 5), TypeError,
     "NestedElement: the value assigned must be a string, not int"),
])
def test_each_wrong_assignment_of_a_property_is_refused_in_own_words(call, kind, message):
    with pytest.raises(kind) as caught:
        call()
    assert str(caught.value) == message


class EchoInvoker(BaseLMInvoker):
    def invoke(self, system_prompt, user_prompt, attachments=None):
        return LMOutput(text=user_prompt)


@pytest.mark.parametrize("call, kind, message", [
    # An object of a bound class, taken by reference or shared, and the object a method is called on.
    (lambda: HybridCache.retrieve(PromptBuilder(), "k"), TypeError,
     "HybridCache.retrieve(): self must be a HybridCache, not PromptBuilder"),
    (lambda: HybridCache.__init__(PromptBuilder()), TypeError, "HybridCache(): self must be a HybridCache, not PromptBuilder"),
    (lambda: LMRequestProcessor(prompt_builder=5, lm_invoker=EchoInvoker()), TypeError,
     "LMRequestProcessor(): prompt_builder must be a PromptBuilder, not int"),
    (lambda: LMRequestProcessor.process(None), TypeError,
     "LMRequestProcessor.process(): self must be a LMRequestProcessor, not NoneType"),
    (lambda: PromptBuilder.format(None, text="a"), TypeError,
     "PromptBuilder.format(): self must be a PromptBuilder, not NoneType"),
    (lambda: HTMLJsonProcessor().add_result(data=5), TypeError,
     "HTMLJsonProcessor.add_result(): data must be a NestedElement, not int"),
    (lambda: ImagePlainSmallFilterParser.parse(None, []), TypeError,
     "ImagePlainSmallFilterParser.parse(): self must be an ImagePlainSmallFilterParser, not NoneType"),
    (lambda: LMBasedImageToCaption(prompt_builder=5, lm_invoker=EchoInvoker()), TypeError,
     "LMBasedImageToCaption(): prompt_builder must be a PromptBuilder, not int"),
    # None for a shared object that may be missing reaches the library's own check.
    (lambda: LMRequestProcessor(prompt_builder=None, lm_invoker=EchoInvoker()), ValueError,
     "prompt_builder is required"),
    # An optional number, and a static method, named by its own name.
    (lambda: QueryOptions(limit="10"), TypeError, "QueryOptions(): limit must be an integer or None, not str"),
    (lambda: QueryOptions(offset=-1.5), TypeError, "QueryOptions(): offset must be an integer or None, not float"),
    (lambda: ModelId.from_string(5), TypeError, "from_string(): text must be a string, not int"),
    (lambda: ModelId.from_string(), TypeError, "from_string() missing required argument 'text'"),
])
def test_objects_of_bound_classes_and_optional_values_are_refused_in_own_words(call, kind, message):
    with pytest.raises(kind) as caught:
        call()
    assert str(caught.value) == message


def test_a_refused_assignment_leaves_the_property_as_it_was():
    validator = MediaDurationValidator(max_duration_seconds=30)
    with pytest.raises(TypeError):
        validator.max_duration_seconds = "long"
    validator.max_duration_seconds = 12.5
    assert validator.max_duration_seconds == 12.5
    pipeline = PipelineValidator()
    replaced = [validator]
    pipeline.validators = replaced
    assert pipeline.validators is replaced


def test_a_method_is_never_run_on_none():
    # Called through its class, a method that takes its object untyped still refuses None,
    # before it makes anything (here a coroutine) that would use it.
    with pytest.raises(TypeError) as caught:
        BaseLMInvoker.invoke(None, "system", "user")
    assert_own_words(caught.value)
    assert "invoke()" in str(caught.value)


def test_failures_of_the_calls_own_work_reach_the_caller_unchanged():
    # The optional groups' modules, loaded after the main one, leave its functions as they are.
    for group in ("sorvane._native_image", "sorvane._native_pii"):
        try:
            importlib.import_module(group)
        except ImportError:
            pass
    # A TypeError raised by a caller's function that the library calls is the caller's, whatever
    # the arguments of the call around it were.
    def conversion(url, html_content, removed_components=None, element_metadata=None):
        raise TypeError("the host's own words")

    with pytest.raises(TypeError) as caught:
        HTMLBaseLoader(conversion).load("<html><body><p>a</p></body></html>")
    assert str(caught.value) == "the host's own words"
    # The library's own refusal, from inside a call whose documented signature it also breaks.
    with pytest.raises(TypeError) as caught:
        PDFPlumberLoader().load(str(FIXTURES / "pdf" / "b.pdf"), ELEMENT)
    assert str(caught.value) == "PDFPlumberLoader: loaded_elements must be a list of element dicts or None, not dict"


def test_an_object_of_another_class_is_named_whatever_the_package_has_imported():
    # Only the extension module is imported: no package module has named the class yet.
    script = """
import sorvane._native as native
loader = native.loader.txt.txt_loader.TXTLoader
for call in (lambda: loader.load(5, "a.txt"), lambda: loader.__dict__["supported_prefix_mime_types"].fget("x")):
    try:
        call()
    except TypeError as error:
        print(error)
"""
    answer = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert answer.returncode == 0, answer.stderr
    assert answer.stdout.splitlines() == ["TXTLoader.load(): self must be a TXTLoader, not int",
                                          "TXTLoader: self must be a TXTLoader, not str"]
