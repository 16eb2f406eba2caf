import inspect
import os

import pytest

from sorvane.loader.base_loader import BaseLoader
from sorvane.loader.exception import UnsupportedFileExtensionError, VideoConversionError
from sorvane.loader.loader_utils import create_base_element_metadata, trim_table_empty_cells, validate_file_extension
from sorvane.loader.docx import DOCX2PythonLoader, PythonDOCXTableLoader
from sorvane.loader.google import GoogleDocsJSONLoader
from sorvane.loader.json import VantiroJSONLoader
from sorvane.loader.pipeline_loader import PipelineLoader
from sorvane.loader.pptx import PythonPPTXLoader
from sorvane.loader.txt import TXTLoader
from sorvane.loader.xlsx import OpenpyxlLoader
from sorvane.loader.audio.audio_loader import AudioLoader
from sorvane.loader.html.html_base_loader import HTMLBaseLoader
from sorvane.loader.html.utils import html_utils
from sorvane.loader.html.utils.removed_components import RemovedComponents
from sorvane.loader.image.image_loader import ImageLoader
from sorvane.loader.json.json_elements_loader import JSONElementsLoader
from sorvane.loader.pdf.pdf_page_loader import PDFPageLoader
from sorvane.loader.pdf.pymupdf_loader import PyMuPDFLoader
from sorvane.loader.video import video_loader_utils
from sorvane.loader.video.video_caption_loader import VideoCaptionLoader
from sorvane.loader.video.video_transcript_loader import VideoTranscriptLoader
from sorvane.platform.multimodal import (AudioTranscript, BaseImageToCaption, OpenAIWhisperAudioToText, TextResult,
                                         VideoCaptionMetadata, YouTubeTranscriptAudioToText)
from sorvane.platform.pdf import Document


def test_abstract_loader_cannot_be_instantiated():
    class Incomplete(BaseLoader):
        pass

    for cls in (BaseLoader, Incomplete):
        with pytest.raises(TypeError, match="abstract method load"):
            cls()

    class Complete(BaseLoader):
        def load(self, source, loaded_elements=None, **options):
            return [source, options]

    assert Complete().load("x", flag=True) == ["x", {"flag": True}]


def test_subclass_init_need_not_call_the_base():
    class OwnInit(BaseLoader):
        def __init__(self, setting):
            self.setting = setting

        def load(self, source, loaded_elements=None, **options):
            return [self.setting]

    class OwnInitNoLoad(BaseLoader):
        def __init__(self):
            self.setting = 1

    assert OwnInit("s").load("x") == ["s"]
    with pytest.raises(TypeError, match="abstract method load"):
        OwnInitNoLoad()


class NoTruth:
    """A value whose truth cannot be told: bool() of it raises."""

    def __bool__(self):
        raise ValueError("no truth value")


class CheckedLoader(BaseLoader):
    @validate_file_extension(["csv", "tsv"], "Checked Loader")
    def load(self, source, loaded_elements=None, **options):
        return source


@pytest.mark.parametrize("source, refused", [
    ("a.csv", None), ("DATA.TSV", None), ("a.b.csv", None),
    ("a.txt", "txt"), ("report", "report"), ("report.", ""), ("dir.old/report", "old/report"),
    ("x.csv?x=1", "csv?x=1"), ("file.TXT", "TXT"),
])
def test_extension_check(source, refused):
    if refused is None:
        assert CheckedLoader().load(source) == source
        assert CheckedLoader().load(source=source) == source
        return
    with pytest.raises(UnsupportedFileExtensionError) as raised:
        CheckedLoader().load(source)
    assert raised.value.message == f"File extension {refused!r} is not supported for 'Checked Loader'"
    assert str(raised.value) == raised.value.message


def test_extension_check_needs_a_source():
    with pytest.raises(KeyError) as raised:
        CheckedLoader().load()
    assert raised.value.args == ("source",)


def test_exception_messages_quote_as_the_host_does():
    assert UnsupportedFileExtensionError("", "X").message == "File extension '' is not supported for 'X'"
    assert UnsupportedFileExtensionError("a'b", "X").message == "File extension \"a'b\" is not supported for 'X'"
    assert UnsupportedFileExtensionError("a'\"b", "X").message == "File extension 'a\\'\"b' is not supported for 'X'"
    error = VideoConversionError("it's.mp4", "no audio")
    assert str(error) == "Video to audio conversion failed for 'it's.mp4': no audio"
    assert not isinstance(error, ValueError) and isinstance(error, Exception)


def test_base_metadata(tmp_path):
    path = tmp_path / "reports" / "q1.pdf"
    path.parent.mkdir()
    path.write_text("x")
    assert create_base_element_metadata(str(path), "pdf").source == "q1.pdf"
    os.chdir(tmp_path)
    assert create_base_element_metadata("reports/q1.pdf", "pdf").source == "q1.pdf"
    for unchanged in ("https://x.org/q1.pdf", str(tmp_path / "reports"), str(tmp_path / "missing.pdf")):
        assert create_base_element_metadata(unchanged, "pdf").source == unchanged
    metadata = create_base_element_metadata("x", "txt")
    assert list(metadata.model_dump()) == ["source", "source_type", "loaded_datetime"]
    assert len(metadata.loaded_datetime) == 19


@pytest.mark.parametrize("table, trimmed", [
    ([["a", "b", ""], ["", " ", ""], ["c", " ", "d", "  "]], [["a", "b", ""], ["c", " ", "d"]]),
    ([["", "x"], [], ["y"]], [["", "x"], ["y", ""]]),
    ([], []),
    ([[" ", "\u00a0"], [""]], []),
])
def test_trim_table_empty_cells(table, trimmed):
    copy = [list(row) for row in table]
    assert trim_table_empty_cells(table) == trimmed
    assert table == copy


@pytest.mark.parametrize("cls, parameters", [
    (PipelineLoader, "(cache_data_store=None)"),
    (TXTLoader, "(supported_prefix_mime_types=None)"),
    (DOCX2PythonLoader, "(duplicate_merged_cells=True)"),
    (PythonPPTXLoader, "(include_hidden_slides=False)"),
    (GoogleDocsJSONLoader, "()"),
    (AudioTranscript, "(*, start_time=None, end_time=None, lang_id=None, text)"),
    (OpenAIWhisperAudioToText, "(api_key='', base_url=None, model='whisper-1', timeout=600.0)"),
    (YouTubeTranscriptAudioToText, "(base_url=None, lang='en', timeout=60.0)"),
    (VideoCaptionLoader, "(video_to_caption, segment_level_elements=False)"),
    (PyMuPDFLoader, "(fallback_to_image=True, page_dpi=150)"),
    (PDFPageLoader, "(dpi=150)"),
    (video_loader_utils.audio_to_bytes, "(audio_data, sample_rate, audio_format='WAV', subtype=None)"),
    (BaseImageToCaption.convert, "(self, image_source, **kwargs)"),
])
def test_loader_constructors_show_their_parameters(cls, parameters):
    assert str(inspect.signature(cls)) == parameters


@pytest.mark.parametrize("call, kind, message", [
    (lambda: PipelineLoader(None, 2), TypeError, "PipelineLoader() takes at most 1 positional argument (2 given)"),
    (lambda: PipelineLoader(store=None), TypeError, "PipelineLoader() got an unexpected keyword argument 'store'"),
    (lambda: TXTLoader(supported_prefix_mime_types="text/"), TypeError,
     "TXTLoader(): supported_prefix_mime_types must be a list of strings or None, not str"),
    (lambda: DOCX2PythonLoader(NoTruth()), TypeError,
     "DOCX2PythonLoader(): duplicate_merged_cells must be a flag (any value bool() takes), not NoTruth"),
    (lambda: PythonPPTXLoader(True, True), TypeError, "PythonPPTXLoader() takes at most 1 positional argument (2 given)"),
    (lambda: PythonDOCXTableLoader(1), TypeError, "PythonDOCXTableLoader() takes 0 positional arguments (1 given)"),
    (lambda: VantiroJSONLoader()._resolve_columns([]), TypeError,
     "VantiroJSONLoader._resolve_columns() missing required argument 'schema'"),
    (lambda: VantiroJSONLoader()._normalize_value(1, value=1), TypeError,
     "VantiroJSONLoader._normalize_value() got multiple values for argument 'value'"),
    (lambda: OpenpyxlLoader()._extract_table_element(sheet=None), TypeError,
     "OpenpyxlLoader._extract_table_element() missing required argument 'element_metadata'"),
    (lambda: OpenpyxlLoader()._get_cell_value(cell=None, merged=True), TypeError,
     "OpenpyxlLoader._get_cell_value() got an unexpected keyword argument 'merged'"),
    # Media records and converters
    (lambda: AudioTranscript(text=1), TypeError, "AudioTranscript(): text must be a string, not int"),
    (lambda: AudioTranscript("a"), TypeError, "AudioTranscript() takes 0 positional arguments (1 given)"),
    (lambda: TextResult(), TypeError, "TextResult() missing required argument 'result'"),
    (lambda: VideoCaptionMetadata(video_summary="s"), TypeError,
     "VideoCaptionMetadata() missing required argument 'segments'"),
    (lambda: OpenAIWhisperAudioToText(timeout="x"), TypeError,
     "OpenAIWhisperAudioToText(): timeout must be a number, not str"),
    (lambda: YouTubeTranscriptAudioToText(lang=None), TypeError,
     "YouTubeTranscriptAudioToText(): lang must be a string, not NoneType"),
    (lambda: BaseImageToCaption.convert(1, "a"), TypeError,
     "BaseImageToCaption.convert(): self must be a BaseImageToCaption, not int"),
    # Media, page and HTML loaders and their helpers
    (lambda: AudioLoader._transcribe_audio(1, "a"), TypeError,
     "AudioLoader._transcribe_audio(): self must be an AudioLoader, not int"),
    (lambda: VideoCaptionLoader(), TypeError, "VideoCaptionLoader() missing required argument 'video_to_caption'"),
    (lambda: VideoCaptionLoader(None)._process_frame_results([b"x"], ["t"], [1]), TypeError,
     "VideoCaptionLoader._process_frame_results(): timestamps must be a list of numbers, not list"),
    (lambda: ImageLoader()._load_single_page_image(source="a.png"), TypeError,
     "ImageLoader._load_single_page_image() missing required argument 'element_metadata'"),
    (lambda: video_loader_utils.audio_to_bytes([0.0], "16000"), TypeError,
     "audio_to_bytes(): sample_rate must be an integer, not str"),
    (lambda: PyMuPDFLoader(1, 2, 3), TypeError, "PyMuPDFLoader() takes at most 2 positional arguments (3 given)"),
    (lambda: PyMuPDFLoader()._update_font_size_frequency([], {}), TypeError,
     "PyMuPDFLoader._update_font_size_frequency(): font_style_frequency must be a dict, not list"),
    (lambda: PDFPageLoader(dpi=1, x=2), TypeError, "PDFPageLoader() got an unexpected keyword argument 'x'"),
    (lambda: Document.close(1), TypeError, "Document.close(): self must be a Document, not int"),
    (lambda: HTMLBaseLoader(), TypeError, "HTMLBaseLoader() missing required argument 'load_from_html_string'"),
    (lambda: RemovedComponents.get_html_tags(1), TypeError,
     "RemovedComponents.get_html_tags(): self must be a RemovedComponents, not int"),
    (lambda: html_utils.resolve_relative_url("a"), TypeError,
     "resolve_relative_url() missing required argument 'base_url'"),
    # Methods of the main loaders called through the class with another object
    (lambda: PipelineLoader._get_loader_identifier(1, None), TypeError,
     "PipelineLoader._get_loader_identifier(): self must be a PipelineLoader, not int"),
    (lambda: TXTLoader.is_text_file(1, "a"), TypeError, "TXTLoader.is_text_file(): self must be a TXTLoader, not int"),
    (lambda: JSONElementsLoader._update_elements_file_id(1, [], "x"), TypeError,
     "JSONElementsLoader._update_elements_file_id(): self must be a JSONElementsLoader, not int"),
    (lambda: JSONElementsLoader()._update_elements_file_id([], 5), TypeError,
     "JSONElementsLoader._update_elements_file_id(): new_file_id must be a string, not int"),
    (lambda: GoogleDocsJSONLoader._format_person_element(1, {}), TypeError,
     "GoogleDocsJSONLoader._format_person_element(): self must be a GoogleDocsJSONLoader, not int"),
])
def test_loader_constructors_and_helpers_refuse_wrong_calls_in_own_words(call, kind, message):
    with pytest.raises(kind) as caught:
        call()
    assert str(caught.value) == message
