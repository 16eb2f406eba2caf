"""What help() and repr() show of the package: the library's own words (never the binding
library's), the settings and per-call options of each component, and reprs that show the
settings an object was made with."""

import functools
import importlib
import inspect
import pkgutil
import pydoc
import re
import subprocess
import sys

import pytest

import sorvane
from sorvane.chunker.structured_element import StructuredElementChunker
from sorvane.chunker.table import TableChunker
from sorvane.loader import BaseLoader
from sorvane.loader.audio import AudioLoader
from sorvane.loader.csv import PandasLoader
from sorvane.loader.pdf import PyMuPDFLoader
from sorvane.platform.text_splitter import RecursiveCharacterTextSplitter

# The binding library's vocabulary: its name, its type names in a typed signature line, an
# object typed as nothing in particular, unnamed parameters and native type names.
BINDING_WORDS = re.compile(r"pybind11|[:>] handle\b|\[handle\b|self: object|\barg\d+\b|\b(?:sorvane|std)::")


@functools.cache
def public_objects():
    modules = [sorvane]
    for info in pkgutil.walk_packages(sorvane.__path__, "sorvane."):
        if not any(part.startswith("_") for part in info.name.split(".")):
            modules.append(importlib.import_module(info.name))
    found = {}
    for module in modules:
        names = getattr(module, "__all__", None) or [name for name in vars(module) if not name.startswith("_")]
        for name in names:
            try:
                value = getattr(module, name)
            except ImportError:
                continue  # an optional feature group this build leaves out
            if (getattr(value, "__module__", None) or "").startswith("sorvane") and \
                    (isinstance(value, type) or callable(value)):
                found.setdefault(id(value), (f"{module.__name__}.{name}", value))
    return list(found.values())


class HostLoader(PyMuPDFLoader):
    """A caller's loader."""


def test_help_speaks_the_library_s_words_only():
    offending = []
    for name, value in public_objects() + [("a host subclass", HostLoader)]:
        for line in pydoc.render_doc(value, renderer=pydoc.plaintext).splitlines():
            if BINDING_WORDS.search(line):
                offending.append(f"{name}: {line.strip()}")
    assert len(public_objects()) > 200  # the walk reached the package
    assert offending == []


@pytest.mark.parametrize("cls", [BaseLoader, PyMuPDFLoader, StructuredElementChunker, HostLoader],
                         ids=lambda cls: cls.__name__)
def test_a_class_shows_its_ancestry_without_the_binding_base(cls):
    assert cls.__mro__[-1] is object
    assert all(klass.__module__ != "pybind11_builtins" for klass in cls.__mro__ + cls.__bases__)
    assert inspect.getmro(cls) == cls.__mro__


def test_a_bound_base_shows_object_as_its_base_and_its_bases_can_be_read_as_before():
    assert BaseLoader.__bases__ == (object,)
    assert PyMuPDFLoader.__bases__ == (BaseLoader,)
    assert HostLoader.__bases__ == (PyMuPDFLoader,)
    assert HostLoader(page_dpi=72).page_dpi == 72
    assert super(HostLoader, HostLoader()).load.__name__ == "load"


@pytest.mark.parametrize("routine, present", [
    (PyMuPDFLoader.__init__, ["Settings:", "fallback_to_image = True", "page_dpi = 150", "dots per inch"]),
    (PyMuPDFLoader.load, ["Options:", "original_source", "hyperlink_as_markdown = True", "sort_elements = None"]),
    (PandasLoader.load, ["Options:", "header = None", "encoding = 'utf-8'", "sep = None", "original_source"]),
    (StructuredElementChunker.__init__, ["text_splitter = None", "chunk size 1800 and overlap 360",
                                         "small_document_threshold_chars = 5000", "in code points"]),
    (StructuredElementChunker.chunk, ["Options:", "excluded_structures = None", "enrich_chunk", "file_id"]),
    (TableChunker.__init__, ["chunk_size = 4000", "chunk_overlap = 0", "table_format = 'markdown'"]),
    (RecursiveCharacterTextSplitter.__init__, ["separators = None", "chunk_size = 4000", "chunk_overlap = 200"]),
], ids=lambda value: getattr(value, "__qualname__", None) or "")
def test_help_lists_settings_and_options_with_their_defaults(routine, present):
    text = pydoc.render_doc(routine, renderer=pydoc.plaintext)
    assert [word for word in present if word not in text] == []


@pytest.mark.parametrize("cls, setting, words", [
    (PyMuPDFLoader, "page_dpi", "dots per inch"),
    (PyMuPDFLoader, "fallback_to_image", "image"),
    (StructuredElementChunker, "small_document_threshold_chars", "characters"),
    (TableChunker, "table_format", "markdown"),
    (RecursiveCharacterTextSplitter, "_chunk_size", "code points"),
])
def test_a_setting_property_says_what_it_means(cls, setting, words):
    doc = vars(cls)[setting].__doc__
    assert words in doc and "\n" not in doc.strip()
    assert words in pydoc.render_doc(cls, renderer=pydoc.plaintext)


@pytest.mark.parametrize("make, expected", [
    (lambda: PyMuPDFLoader(), "PyMuPDFLoader(fallback_to_image=True, page_dpi=150)"),
    (lambda: PyMuPDFLoader(fallback_to_image=False, page_dpi=72), "PyMuPDFLoader(fallback_to_image=False, page_dpi=72)"),
    (lambda: PandasLoader(), "PandasLoader()"),
    (lambda: TableChunker(chunk_size=10, table_format="csv"), "TableChunker(chunk_size=10, chunk_overlap=0, "
                                                                "table_format='csv')"),
    (lambda: RecursiveCharacterTextSplitter(separators=["\n"], chunk_size=9, chunk_overlap=1),
     "RecursiveCharacterTextSplitter(separators=['\\n'], chunk_size=9, chunk_overlap=1)"),
    (lambda: HostLoader(page_dpi=96), "HostLoader(fallback_to_image=True, page_dpi=96)"),
], ids=["defaults", "configured", "no-settings", "table-chunker", "private-settings", "host-subclass"])
def test_repr_shows_the_settings(make, expected):
    assert repr(make()) == expected


def test_the_chunker_s_repr_shows_what_its_default_splitter_stands_for():
    text = repr(StructuredElementChunker())
    assert text.startswith("StructuredElementChunker(text_splitter=RecursiveCharacterTextSplitter(")
    assert "chunk_size=1800, chunk_overlap=360" in text
    assert "table_chunker=TableChunker(chunk_size=4000, chunk_overlap=0, table_format='markdown')" in text


def test_a_setting_that_holds_a_secret_is_not_shown():
    from sorvane.platform.multimodal import OpenAIWhisperAudioToText

    text = repr(AudioLoader(audio_to_text_converters=[OpenAIWhisperAudioToText(api_key="sk-very-secret")]))
    assert "sk-very-secret" not in text
    assert "api_key='***'" in text


class Failing(PyMuPDFLoader):
    @property
    def page_dpi(self):
        raise RuntimeError("unreadable")


class Unprintable:
    def __repr__(self):
        raise ValueError("no repr")


class HoldsUnprintable(PyMuPDFLoader):
    page_dpi = property(lambda self: Unprintable())


class HoldsHugeNumber(PyMuPDFLoader):
    page_dpi = property(lambda self: 10 ** 5000)


@pytest.mark.parametrize("make, expected", [
    (Failing, r"Failing\(fallback_to_image=True\)"),
    (HoldsUnprintable, r"HoldsUnprintable\(fallback_to_image=True, page_dpi=<Unprintable [^>]*>\)"),
    (HoldsHugeNumber, r"HoldsHugeNumber\(fallback_to_image=True, page_dpi=<int object>\)"),
], ids=["unreadable-setting", "unprintable-value", "huge-number"])
def test_repr_never_fails(make, expected):
    assert re.fullmatch(expected, repr(make()))


def test_repr_of_a_setting_that_holds_the_object_itself_or_a_huge_list_is_short():
    loader = AudioLoader(audio_to_text_converters=[])
    converters = loader.audio_to_text_converters
    converters.append(loader)
    converters.extend([loader] * 100_000)
    text = repr(loader)
    assert text.startswith("AudioLoader(audio_to_text_converters=[")
    assert "AudioLoader(...), ...]" in text
    assert len(text) < 1000


def test_repr_of_a_long_chain_of_components_ends_without_a_crash():
    # Each loader holds the next: the repr is cut where the interpreter's depth ends.
    script = """
from sorvane.loader.audio import AudioLoader
loader = AudioLoader(audio_to_text_converters=[])
for _ in range(100_000):
    loader = AudioLoader(audio_to_text_converters=[loader])
print(repr(loader)[:12])
"""
    answer = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300)
    assert answer.returncode == 0, answer.stderr
    assert answer.stdout.strip() == "AudioLoader("


# Each public component with settings, and the settings its constructor takes.
SETTINGS = {
    "sorvane.loader.pipeline_loader.PipelineLoader": ["cache_data_store"],
    "sorvane.loader.txt.TXTLoader": ["supported_prefix_mime_types"],
    "sorvane.loader.docx.DOCX2PythonLoader": ["duplicate_merged_cells"],
    "sorvane.loader.pptx.PythonPPTXLoader": ["include_hidden_slides"],
    "sorvane.loader.html.html_base_loader.HTMLBaseLoader": ["load_from_html_string"],
    "sorvane.loader.pdf.PyMuPDFLoader": ["fallback_to_image", "page_dpi"],
    "sorvane.loader.pdf.PyMuPDFSpanLoader": ["fallback_to_image", "page_dpi"],
    "sorvane.loader.pdf.PDFPageLoader": ["dpi"],
    "sorvane.loader.pdf.AdobePDFExtractLoader": ["client_id", "client_secret"],
    "sorvane.loader.pdf.AzureAIDocumentIntelligenceRawLoader": ["endpoint", "key"],
    "sorvane.loader.pdf.AzureAIDocumentIntelligenceLoader": ["endpoint", "key"],
    "sorvane.loader.pdf.UmbrixVisionOCRLoader": ["username", "password", "api_key"],
    "sorvane.loader.audio.AudioLoader": ["audio_to_text_converters"],
    "sorvane.loader.video.VideoTranscriptLoader": ["audio_to_text_converters"],
    "sorvane.loader.video.VideoCaptionLoader": ["video_to_caption", "segment_level_elements"],
    "sorvane.parser.image.ImageMIMENormalizationParser": ["target_mime_type", "supported_mime_types"],
    "sorvane.parser.image.ImagePlainSmallFilterParser": ["min_width", "min_height", "contrast_threshold"],
    "sorvane.chunker.structured_element.StructuredElementChunker": [
        "text_splitter", "table_chunker", "is_parent_structure_info_included", "enable_smart_bypass",
        "small_document_threshold_chars", "medium_document_threshold_chars"],
    "sorvane.chunker.table.TableChunker": ["chunk_size", "chunk_overlap", "table_format"],
    "sorvane.downloader.retryable_downloader.RetryableDownloader": ["retry_config"],
    "sorvane.downloader.direct_file_url_downloader.DirectFileURLDownloader": ["stream_buffer_size", "retry_config"],
    "sorvane.downloader.google_drive_downloader.GoogleDriveDownloader": [
        "api_key", "identifier", "secret", "api_base_url"],
    "sorvane.downloader.html.firecrawl_downloader.HTMLFirecrawlDownloader": ["api_key", "api_url"],
    "sorvane.downloader.html.playwright_downloader.PlaywrightDownloader": [
        "headless", "timeout", "wait_until", "user_agent", "max_retries", "backoff_factor"],
    "sorvane.downloader.html.requests_downloader.RequestsDownloader": ["max_retries", "timeout", "proxies"],
    "sorvane.downloader.vantiro_downloader.VantiroDownloader": ["endpoint_url", "retry_config"],
    "sorvane.downloader.lumeq_downloader.LumeqDownloader": ["base_url", "token", "retry_config"],
    "sorvane.data_generator.text_rewrite_data_generator.LLMTextRewriteDataGenerator": [
        "model_api_keys", "default_model_id", "default_system_prompt", "default_user_prompt",
        "default_text_rewrite_enabled", "default_structures_to_rewrite", "default_hyperparameters",
        "default_retry_config", "default_include_media_images_as_context", "max_concurrent_requests"],
    "sorvane.data_generator.image_data_generator.ImageCaptionDataGenerator": ["image_to_caption"],
    "sorvane.data_generator.image_data_generator.MultiModelImageCaptionDataGenerator": ["model_api_keys"],
    "sorvane.data_generator.pii_data_generator.PIITextAnonymizationDataGenerator": [
        "text_analyzer", "pii_entities", "default_language", "supported_languages", "element_processing_limit"],
    "sorvane.indexer.vector.VectorDBIndexer": ["data_store_map", "em_invoker_map", "cache_size",
                                               "retryable_exceptions"],
    "sorvane.indexer.graph.LightRAGGraphRAGIndexer": ["graph_store"],
    "sorvane.indexer.graph.graphiti_graph_rag_indexer.GraphitiGraphRAGIndexer": ["graph_store"],
    "sorvane.indexer.graph.LlamaIndexGraphRAGIndexer": [
        "graph_store", "llama_index_llm", "allowed_entity_types", "allowed_relation_types", "kg_validation_schema",
        "strict_mode", "kg_extractors", "embed_model", "vector_store", "max_triplets_per_chunk", "num_workers"],
    "sorvane.validator.base_validator.BaseValidator": ["stop_on_failure", "applicable_extensions"],
    "sorvane.validator.FileSizeValidator": ["max_file_size", "stop_on_failure", "applicable_extensions"],
    "sorvane.validator.PageCountValidator": ["max_pages", "stop_on_failure", "applicable_extensions"],
    "sorvane.validator.CharacterCountValidator": ["max_character_length", "stop_on_failure",
                                                  "applicable_extensions"],
    "sorvane.validator.MediaDurationValidator": ["max_duration_seconds", "stop_on_failure",
                                                 "applicable_extensions"],
    "sorvane.platform.datastore.HybridCache": ["path", "memory_entries"],
}

# Each loader's, parser's and chunker's main operation and the options it reads; an empty list:
# it reads none, and says that it ignores them.
OPTIONS = {
    "sorvane.loader.pipeline_loader.PipelineLoader.load": ["ttl"],
    "sorvane.loader.csv.PandasLoader.load": ["original_source", "sep", "encoding", "header"],
    "sorvane.loader.txt.TXTLoader.load": ["original_source"],
    "sorvane.loader.xlsx.OpenpyxlLoader.load": ["original_source"],
    "sorvane.loader.json.JSONElementsLoader.load": ["file_id"],
    "sorvane.loader.json.VantiroJSONLoader.load": ["schema", "original_source"],
    "sorvane.loader.pdf.PDFMinerLoader.load": ["original_source"],
    "sorvane.loader.pdf.PDFMinerWordLoader.load": ["original_source"],
    "sorvane.loader.pdf.PDFPlumberLoader.load": ["original_source", "is_object_inside_box_threshold",
                                                 "merge_element_with_duplicates"],
    "sorvane.loader.pdf.TabulaLoader.load": ["original_source", "is_object_inside_box_threshold",
                                             "merge_element_with_duplicates"],
    "sorvane.loader.pdf.TextInjectPDFPlumberLoader.load": [
        "original_source", "font_size_threshold", "is_object_inside_box_threshold", "merge_element_with_duplicates"],
    "sorvane.loader.pdf.PyMuPDFLoader.load": ["original_source", "hyperlink_as_markdown", "sort_elements"],
    "sorvane.loader.pdf.PyMuPDFSpanLoader.load": ["original_source", "hyperlink_as_markdown", "sort_elements"],
    "sorvane.loader.pdf.PDFPageLoader.load": ["original_source"],
    "sorvane.loader.pdf.AdobePDFExtractLoader.load": [],
    "sorvane.loader.pdf.AzureAIDocumentIntelligenceRawLoader.load": ["model_id", "features"],
    "sorvane.loader.pdf.AzureAIDocumentIntelligenceLoader.load": [
        "raw_output", "original_source", "is_object_inside_box_threshold", "merge_element_with_duplicates"],
    "sorvane.loader.pdf.UmbrixVisionOCRLoader.load": ["timeout"],
    "sorvane.loader.docx.DOCX2PythonLoader.load": ["original_source"],
    "sorvane.loader.docx.PythonDOCXLoader.load": ["original_source"],
    "sorvane.loader.docx.PythonDOCXTableLoader.load": ["original_source"],
    "sorvane.loader.pptx.PythonPPTXLoader.load": ["original_source"],
    "sorvane.loader.html.HTMLFlatLoader.load": ["removed_components", "element_metadata"],
    "sorvane.loader.html.HTMLNestedLoader.load": ["removed_components", "element_metadata"],
    "sorvane.loader.audio.AudioLoader.load": ["original_source"],
    "sorvane.loader.image.ImageLoader.load": ["original_source"],
    "sorvane.loader.video.VideoTranscriptLoader.load": ["original_source"],
    "sorvane.loader.video.VideoCaptionLoader.load": ["segment_level_elements"],
    "sorvane.loader.google.GoogleDocsJSONLoader.load": ["original_source"],
    "sorvane.parser.document.PDFParser.parse": ["header_footer_tolerance"],
    "sorvane.parser.document.DOCXParser.parse": [],
    "sorvane.parser.document.GoogleDocsJSONParser.parse": [],
    "sorvane.parser.document.TXTParser.parse": [],
    "sorvane.parser.document.XLSXParser.parse": [],
    "sorvane.parser.document.PPTXParser.parse": [],
    "sorvane.parser.html.HTMLFlatParser.parse": [],
    "sorvane.parser.html.HTMLNestedParser.parse": [],
    "sorvane.parser.image.ImageMIMENormalizationParser.parse": [],
    "sorvane.parser.image.ImagePlainSmallFilterParser.parse": [],
    "sorvane.parser.table.TableCaptionParser.parse": [
        "upper_element_is_caption", "lower_element_is_caption", "max_caption_length", "remove_caption_from_element",
        "max_caption_elements", "upper_caption_extractor", "lower_caption_extractor"],
    "sorvane.chunker.structured_element.StructuredElementChunker.chunk": [
        "excluded_structures", "enrich_chunk", "file_id"],
    "sorvane.chunker.table.TableChunker.chunk": ["is_table_need_index"],
}


def resolve(path):
    module, _, rest = path.partition(".")
    value = importlib.import_module(module)
    for part in rest.split("."):
        try:
            value = getattr(value, part)
        except AttributeError:
            value = importlib.import_module(f"{value.__name__}.{part}")
    return value


def described(doc, heading):
    """The names a doc's block under `heading` gives, each with a default and a meaning line."""
    block = (doc or "").partition(f"\n{heading}:\n")[2]
    return set(re.findall(r"^    (\w+)(?: = \S.*| \(required\))\n        \S", block, re.M))


@pytest.mark.parametrize("path, settings", SETTINGS.items(), ids=[path.rpartition(".")[2] for path in SETTINGS])
def test_every_setting_of_a_component_is_named_with_its_meaning_in_help(path, settings):
    try:
        cls = resolve(path)
    except ImportError as error:
        if not (error.name or "").startswith("sorvane._native_"):
            raise
        pytest.skip("an optional feature group this build leaves out")
    assert [name for name in settings if name not in described(cls.__init__.__doc__, "Settings")] == []
    rendered = pydoc.render_doc(cls, renderer=pydoc.plaintext)
    assert [name for name in settings if not re.search(rf"^[ |]+{name}( = .*| \(required\))$", rendered, re.M)] == []


@pytest.mark.parametrize("path, options", OPTIONS.items(), ids=[".".join(path.split(".")[-2:]) for path in OPTIONS])
def test_the_main_operation_of_a_component_documents_the_options_it_reads(path, options):
    doc = resolve(path).__doc__
    if options:
        assert [name for name in options if name not in described(doc, "Options")] == []
    else:
        assert "ignored" in doc
