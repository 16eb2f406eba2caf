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
