import hashlib
import subprocess
import sys

import pytest

from sorvane.model import DownloaderType, Element, ElementMetadata, LoaderType, Media, ParserType
from sorvane.model.element import HEADING, MAX_HEADING_LEVEL, UNCATEGORIZED_TEXT
from sorvane.model.loader_type import LOADER_TYPE_KEY
from sorvane.model.media import MediaContentType, MediaType

META = {"source": "a.pdf", "source_type": "pdf", "loaded_datetime": "2024-01-01 00:00:00"}


def test_importing_the_root_package_loads_no_subpackage():
    code = "import sys, sorvane; print(sorted(m for m in sys.modules if m.startswith('sorvane')))"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.strip() == "['sorvane']"


def test_model_package_exports():
    import sorvane.model

    assert sorvane.model.__all__ == ["DownloaderType", "Element", "ElementMetadata", "LoaderType", "Media", "ParserType"]
    assert Element.__module__ == "sorvane.model.element"
    assert ElementMetadata.__module__ == "sorvane.model.element_metadata"


def test_round_trip_orders_keys_and_fills_structure():
    listed = [{"text": "x", "metadata": {"page_number": 2, **META}, "other": 1}]
    written = Element.to_list_dict(Element.from_list_dict(listed))
    assert written == [{"text": "x", "structure": "uncategorized", "metadata": {**META, "page_number": 2}}]
    assert list(written[0]) == ["text", "structure", "metadata"]
    assert list(written[0]["metadata"]) == ["source", "source_type", "loaded_datetime", "page_number"]
    assert Element.to_list_dict([]) == [] and Element.from_list_dict([]) == []


@pytest.mark.parametrize(
    "element, error",
    [
        ({"metadata": META}, KeyError("text")),
        ({}, KeyError("text")),
        ({"text": "x"}, KeyError("metadata")),
        ({"text": "x", "structure": None, "metadata": META}, ValueError),
        ({"text": 1, "metadata": META}, ValueError),
        ({"text": "x", "metadata": {"source": "s"}}, ValueError),
        ({"text": "x", "metadata": ["not", "a", "dict"]}, TypeError),
    ],
)
def test_from_dict_refusals(element, error):
    expected = type(error) if isinstance(error, Exception) else error
    with pytest.raises(expected) as raised:
        Element.from_dict(element)
    if isinstance(error, KeyError):
        assert raised.value.args == error.args


def test_validation_error_names_each_field():
    with pytest.raises(ValueError) as raised:
        ElementMetadata(source=1, source_type="pdf")
    fields = [error["loc"][0] for error in raised.value.errors()]
    assert fields == ["source", "loaded_datetime"]
    assert "source" in str(raised.value) and "loaded_datetime" in str(raised.value)


def test_from_list_dict_gives_no_partial_list():
    with pytest.raises(KeyError):
        Element.from_list_dict([{"text": "a", "metadata": META}, {"metadata": META}])


def test_metadata_extras_keep_order_identity_and_copies_are_independent():
    rows = [["a"]]
    metadata = ElementMetadata(**META, raw_table=rows, empty=None)
    assert metadata.raw_table is rows
    rows.append(["b"])
    metadata.file_id = "f1"
    assert metadata.model_dump() == {**META, "raw_table": [["a"], ["b"]], "empty": None, "file_id": "f1"}
    assert list(metadata.model_dump())[-1] == "file_id"
    copy = metadata.model_copy()
    copy.file_id = "f2"
    copy.new_key = 1
    assert metadata.file_id == "f1" and not hasattr(metadata, "new_key")
    unusual = ElementMetadata(source="s", source_type="anything", loaded_datetime="not a date")
    assert unusual.source_type == "anything"


def test_element_keeps_only_its_fields_and_dumps_nested_records():
    element = Element(text="t", metadata=ElementMetadata(**META), unknown=1)
    assert not hasattr(element, "unknown")
    assert element.structure == UNCATEGORIZED_TEXT
    media = Media(media_type="image", media_content="abc", media_content_type="base64")
    element.metadata.media = [media]
    dumped = Element.to_list_dict([element])[0]
    assert dumped["metadata"]["media"] == [media.model_dump()]
    with pytest.raises(AttributeError):
        Element.to_list_dict([object()])


def test_media_identifier_and_dictionary_form():
    media = Media(media_type="image", media_content="", media_content_type="url")
    assert media.media_id == "image_" + hashlib.sha256(b"").hexdigest()[:16]
    assert list(media.model_dump()) == ["media_type", "media_content", "media_content_type", "media_id"]
    assert media.media_type is MediaType.IMAGE
    video = Media(media_type=MediaType.VIDEO, media_content="", media_content_type="base64", alt="x")
    assert video.media_id.split("_")[1] == media.media_id.split("_")[1]
    assert list(video.model_dump()) == ["media_type", "media_content", "media_content_type", "alt", "media_id"]
    text = "caf\u00e9"
    media.media_content = text
    assert media.media_id == "image_" + hashlib.sha256(text.encode()).hexdigest()[:16]


# The object a record's constructor takes is no keyword: a field of its name is kept as any other.
@pytest.mark.parametrize("make", [
    lambda: ElementMetadata(source="s", source_type="pdf", loaded_datetime="d", arg0=1),
    lambda: Media(media_type="image", media_content="x", media_content_type="base64", arg0=1),
])
def test_a_field_named_like_the_constructors_own_parameter_is_kept(make):
    assert make().model_dump()["arg0"] == 1


@pytest.mark.parametrize("fields", [
    {"media_type": "Image", "media_content": "", "media_content_type": "url"},
    {"media_type": "pdf", "media_content": "", "media_content_type": "url"},
    {"media_type": "image", "media_content": "", "media_content_type": "URL"},
    {"media_type": "image", "media_content_type": "url"},
])
def test_media_refusals(fields):
    with pytest.raises(ValueError):
        Media(**fields)


def test_vocabularies():
    assert LoaderType.PDF_LOADER == "pdf_loader" and str(LoaderType.PDF_LOADER) == "pdf_loader"
    assert len(DownloaderType) == 7 and list(DownloaderType)[-1] is DownloaderType.UNCATEGORIZED
    assert len(LoaderType) == 14 and list(LoaderType)[-1] is LoaderType.KEY
    assert len(ParserType) == 13 and list(ParserType)[-1] is ParserType.KEY
    assert LoaderType(LOADER_TYPE_KEY) is LoaderType.KEY
    assert ParserType("parser_type") is ParserType.KEY
    with pytest.raises(ValueError):
        DownloaderType("downloader_type")
    for enum in (DownloaderType, LoaderType, ParserType):
        assert enum("uncategorized") is enum.UNCATEGORIZED
    assert list(MediaContentType) == ["base64", "url"]
    assert MAX_HEADING_LEVEL == 6 and len(HEADING) == 7 and HEADING[0] == "heading" and HEADING[6] == "heading 6"
