"""Components pickle and copy by their settings, so a configured road can go to other processes."""

import copy
import pickle
import subprocess
import sys

import pytest

import sorvane.data_generator as data_generators
from sorvane.chunker.structured_element import StructuredElementChunker
from sorvane.chunker.table import TableChunker
from sorvane.downloader import DirectFileURLDownloader
from sorvane.downloader.html import HTMLDownloader, PlaywrightDownloader, RequestsDownloader
from sorvane.indexer.vector import VectorDBIndexer
from sorvane.loader import BaseLoader, PipelineLoader
from sorvane.loader.audio import AudioLoader
from sorvane.loader.docx import DOCX2PythonLoader
from sorvane.loader.html import HTMLBaseLoader
from sorvane.loader.pdf import AdobePDFExtractLoader, PDFPageLoader, PyMuPDFLoader
from sorvane.loader.txt import TXTLoader
from sorvane.parser import BaseParser, PipelineParser
from sorvane.parser.document import PDFParser, TXTParser
from sorvane.parser.image import ImageMIMENormalizationParser, ImagePlainSmallFilterParser
from sorvane.platform.core import RetryConfig
from sorvane.platform.datastore import HybridCache
from sorvane.platform.multimodal import YouTubeTranscriptAudioToText
from sorvane.platform.text_splitter import RecursiveCharacterTextSplitter
from sorvane.tvr_router import LoaderRouter
from sorvane.validator import CharacterCountValidator, FileSizeValidator, PipelineValidator
from sorvane.validator.model import ValidatorInput

PROTOCOLS = range(pickle.HIGHEST_PROTOCOL + 1)


def through_pickle(protocol):
    return lambda obj: pickle.loads(pickle.dumps(obj, protocol))


# Every way an object can be reproduced.
REPRODUCTIONS = [pytest.param(through_pickle(p), id=f"pickle{p}") for p in PROTOCOLS] + [
    pytest.param(copy.deepcopy, id="deepcopy"),
    pytest.param(copy.copy, id="copy"),
]


def view(obj, depth=0):
    """What can be read of an object's settings: public properties and instance attributes."""
    if obj is None or isinstance(obj, (bool, int, float, str, bytes)):
        return obj
    if isinstance(obj, (list, tuple)):
        return [view(item, depth + 1) for item in obj]
    if isinstance(obj, (set, frozenset)):
        return sorted(map(repr, obj))
    if isinstance(obj, dict):
        return {key: view(value, depth + 1) for key, value in obj.items()}
    if isinstance(obj, type):
        return obj
    assert depth < 6
    out = {"class": type(obj)}
    for name in dir(type(obj)):
        if not name.startswith("_") and name != "logger" and isinstance(getattr(type(obj), name), property):
            out[name] = view(getattr(obj, name), depth + 1)
    for name, value in getattr(obj, "__dict__", {}).items():
        if name not in ("logger", "_create_datastore_instance_cached"):
            out[name] = view(value, depth + 1)
    return out


def element(text, source):
    metadata = {"source": source, "source_type": "txt", "loaded_datetime": "2024-05-06 07:08:09"}
    return {"text": text, "structure": "paragraph", "metadata": metadata}


class TaggedLoader(BaseLoader):
    """A host loader with state set before and after the base's constructor."""

    def __init__(self, tag):
        self.early = [tag]
        super().__init__()
        self.tag = tag

    def load(self, source, loaded_elements=None, **options):
        return list(loaded_elements or []) + [element(f"{self.tag}:{source}", source)]


class QuietLoader(BaseLoader):
    """A host loader whose constructor never calls the base's."""

    def __init__(self, words):
        self.words = words

    def load(self, source, loaded_elements=None, **options):
        return [element(" ".join(self.words), source)]


class ScaledPageLoader(PDFPageLoader):
    """A host subclass of a concrete loader, passing its own setting to the base."""

    def __init__(self, scale):
        super().__init__(dpi=72 * scale)
        self.scale = scale


class UpperParser(BaseParser):
    def parse(self, loaded_elements, **options):
        return [dict(element, text=element["text"].upper()) for element in loaded_elements]


class CallbackLoader(TaggedLoader):
    def __init__(self, tag, callback):
        super().__init__(tag)
        self.callback = callback


class OwnReduceLoader(BaseLoader):
    """A host loader that decides its own pickled form."""

    def __reduce__(self):
        return (str, ("own form",))

    def load(self, source, loaded_elements=None, **options):
        return []


def pipeline_loader():
    pipeline = PipelineLoader()
    pipeline.add_loader(TaggedLoader("a"))
    pipeline.add_loader(PyMuPDFLoader(fallback_to_image=False, page_dpi=99))
    return pipeline


def pipeline_parser():
    pipeline = PipelineParser()
    pipeline.add_parser(TXTParser())
    pipeline.add_parser(UpperParser())
    return pipeline


COMPONENTS = [
    pytest.param(lambda: PyMuPDFLoader(fallback_to_image=False, page_dpi=99), id="PyMuPDFLoader"),
    pytest.param(lambda: PDFPageLoader(dpi=72), id="PDFPageLoader"),
    pytest.param(lambda: DOCX2PythonLoader(duplicate_merged_cells=False), id="DOCX2PythonLoader"),
    pytest.param(lambda: TXTLoader(["text/x"]), id="TXTLoader"),
    pytest.param(lambda: AdobePDFExtractLoader(client_id="id", client_secret="secret"), id="AdobePDFExtractLoader"),
    pytest.param(AudioLoader, id="AudioLoader-with-its-default-converters"),
    pytest.param(lambda: AudioLoader([YouTubeTranscriptAudioToText(lang="de")]), id="AudioLoader"),
    pytest.param(lambda: TaggedLoader("t"), id="host-loader"),
    pytest.param(lambda: QuietLoader(["x", "y"]), id="host-loader-without-base-init"),
    pytest.param(lambda: ScaledPageLoader(2), id="host-subclass-of-native-loader"),
    pytest.param(PDFParser, id="PDFParser"),
    pytest.param(lambda: ImagePlainSmallFilterParser(min_width=9, contrast_threshold=0.5), id="ImagePlainSmallFilter"),
    pytest.param(lambda: ImageMIMENormalizationParser(target_mime_type="image/jpeg"), id="ImageMIMENormalization"),
    pytest.param(lambda: TableChunker(chunk_size=300, table_format="csv"), id="TableChunker"),
    pytest.param(
        lambda: StructuredElementChunker(
            text_splitter=RecursiveCharacterTextSplitter(chunk_size=100, chunk_overlap=5),
            table_chunker=TableChunker(chunk_size=200), enable_smart_bypass=True),
        id="StructuredElementChunker"),
    pytest.param(lambda: data_generators.ChunkRelationMetadataDataGenerator(), id="ChunkRelationMetadata"),
    pytest.param(lambda: data_generators.LLMTextRewriteDataGenerator(model_api_keys={"m": "k"}), id="LLMTextRewrite"),
    pytest.param(lambda: data_generators.MultiModelImageCaptionDataGenerator(model_api_keys={"m": "k"}),
                 id="MultiModelImageCaption"),
    pytest.param(lambda: FileSizeValidator(max_file_size=5, applicable_extensions=["pdf"]), id="FileSizeValidator"),
    pytest.param(LoaderRouter, id="LoaderRouter"),
    pytest.param(lambda: DirectFileURLDownloader(retry_config=RetryConfig(max_retries=7)), id="DirectFileURL"),
    pytest.param(lambda: RequestsDownloader(max_retries=5), id="RequestsDownloader"),
    pytest.param(lambda: PlaywrightDownloader(timeout=77, user_agent="agent"), id="PlaywrightDownloader"),
    pytest.param(HTMLDownloader, id="HTMLDownloader"),
    pytest.param(lambda: VectorDBIndexer(cache_size=7), id="VectorDBIndexer"),
    pytest.param(pipeline_loader, id="PipelineLoader"),
    pytest.param(pipeline_parser, id="PipelineParser"),
    pytest.param(lambda: PipelineValidator().add_validator(FileSizeValidator(max_file_size=3)), id="PipelineValidator"),
]


@pytest.mark.parametrize("make", COMPONENTS)
@pytest.mark.parametrize("reproduce", REPRODUCTIONS)
def test_components_come_back_with_their_settings(make, reproduce):
    original = make()
    reproduced = reproduce(original)
    assert reproduced is not original
    assert type(reproduced) is type(original)
    assert view(reproduced) == view(original)
    # A reproduction is a whole object again: it reproduces in turn.
    assert view(pickle.loads(pickle.dumps(reproduced))) == view(original)


def test_rebuilt_components_work_like_the_originals(fixtures):
    source = str(fixtures / "txt" / "mixed_endings.txt")
    loader = PipelineLoader()
    loader.add_loader(TXTLoader())
    loader.add_loader(TaggedLoader("tail"))
    parser = pipeline_parser()
    chunker = StructuredElementChunker(text_splitter=RecursiveCharacterTextSplitter(chunk_size=20, chunk_overlap=0))

    def run(loader, parser, chunker):
        elements = parser.parse(loader.load(source, original_source="notes.txt"))
        chunks = chunker.chunk(elements, file_id="f")
        for chunk in chunks:  # the load time and the chunk identities differ from run to run
            for key in ("loaded_datetime", "chunk_id", "previous_chunk", "next_chunk", "parent_chunk",
                        "children_chunk"):
                chunk["metadata"].pop(key, None)
        return chunks

    expected = run(loader, parser, chunker)
    assert len(expected) > 2 and f"TAIL:{source}".upper() in "".join(chunk["text"] for chunk in expected)
    assert run(*pickle.loads(pickle.dumps((loader, parser, chunker)))) == expected
    assert run(*copy.deepcopy((loader, parser, chunker))) == expected


@pytest.mark.parametrize(
    "make, change, read",
    [
        (lambda: FileSizeValidator(max_file_size=5), lambda v: setattr(v, "max_file_size", 9),
         lambda v: v.max_file_size),
        (lambda: FileSizeValidator(), lambda v: setattr(v, "applicable_extensions", ["pdf", "txt"]),
         lambda v: v.applicable_extensions),
        (lambda: FileSizeValidator(), lambda v: setattr(v, "stop_on_failure", False), lambda v: v.stop_on_failure),
        (CharacterCountValidator, lambda v: setattr(v, "CHUNK_SIZE_BYTES", 3), lambda v: v.CHUNK_SIZE_BYTES),
        (DOCX2PythonLoader, lambda l: setattr(l, "duplicate_merged_cells", False),
         lambda l: l.duplicate_merged_cells),
        (lambda: PyMuPDFLoader(page_dpi=99), lambda l: setattr(l, "page_dpi", 42), lambda l: l.page_dpi),
        (TXTLoader, lambda l: setattr(l, "supported_prefix_mime_types", ["text/plain"]),
         lambda l: l.supported_prefix_mime_types),
        (DirectFileURLDownloader, lambda d: setattr(d, "retry_config", RetryConfig(max_retries=2, jitter=False)),
         lambda d: d.retry_config),
        (lambda: TaggedLoader("t"), lambda l: setattr(l, "tag", "changed"), lambda l: (l.tag, l.early)),
        (lambda: AudioLoader([YouTubeTranscriptAudioToText(lang="de")]),
         lambda l: l.audio_to_text_converters.append(YouTubeTranscriptAudioToText()),
         lambda l: [type(c) for c in l.audio_to_text_converters]),
        (VectorDBIndexer, lambda i: setattr(i, "data_store_map", {"only": HybridCache}),
         lambda i: i.data_store_map),
        (pipeline_loader, lambda p: p.loaders.reverse(), lambda p: [type(l) for l in p.loaders]),
        (pipeline_loader, lambda p: setattr(p, "loaders", [QuietLoader(["q"])]), lambda p: view(p.loaders)),
        (pipeline_parser, lambda p: p.parsers.pop(0), lambda p: [type(x) for x in p.parsers]),
        (PipelineValidator, lambda p: p.validators.append(FileSizeValidator(max_file_size=1)),
         lambda p: [v.max_file_size for v in p.validators]),
    ],
)
@pytest.mark.parametrize("reproduce", [through_pickle(pickle.HIGHEST_PROTOCOL), through_pickle(0), copy.deepcopy])
def test_settings_changed_after_construction_travel(make, change, read, reproduce):
    original = make()
    before = read(original)
    change(original)
    assert read(original) != before
    assert read(reproduce(original)) == read(original)


def test_arguments_changed_by_the_caller_after_construction_do_not_travel():
    prefixes = ["text/"]
    loader = TXTLoader(prefixes)
    prefixes.append("image/")
    assert pickle.loads(pickle.dumps(loader)).supported_prefix_mime_types == ["text/"]


def test_pipeline_members_travel_as_members_of_the_current_list(fixtures):
    shared = TaggedLoader("shared")
    pipeline = PipelineLoader()
    pipeline.add_loader(shared)
    pipeline.add_loader(TaggedLoader("own"))
    pipeline.loaders.append(shared)  # the list itself is the chain
    copied = pickle.loads(pickle.dumps(pipeline))
    assert [l.tag for l in copied.loaders] == ["shared", "own", "shared"]
    assert copied.loaders[0] is copied.loaders[2] and copied.loaders[0] is not shared
    assert copied.load("s") == pipeline.load("s")
    copied.add_loader(TaggedLoader("more"))
    assert len(pipeline.loaders) == 3

    validators = PipelineValidator().add_validator(FileSizeValidator(max_file_size=1, stop_on_failure=False))
    validators.add_validator(CharacterCountValidator(max_character_length=3))
    path = fixtures / "txt" / "mixed_endings.txt"
    with ValidatorInput.from_path(str(path)) as record:
        expected = [result.model_dump() for result in validators.validate(record)]
    with ValidatorInput.from_path(str(path)) as record:
        assert [result.model_dump() for result in copy.deepcopy(validators).validate(record)] == expected
    assert [result["is_valid"] for result in expected] == [False, False]


@pytest.mark.parametrize(
    "make, owner, setting",
    [
        (lambda: HTMLBaseLoader(load_from_html_string=lambda html: html), "HTMLBaseLoader", "load_from_html_string"),
        (lambda: CallbackLoader("t", lambda: None), "CallbackLoader", "callback"),
        (lambda: PipelineLoader(cache_data_store=HybridCache(":memory:")), "PipelineLoader", "cache_data_store"),
        (lambda: FileSizeValidator(applicable_extensions=["pdf", lambda: "txt"]), "FileSizeValidator", "applicable_extensions"),
    ],
)
def test_a_setting_that_cannot_be_pickled_is_named(make, owner, setting):
    obj = make()
    for protocol in PROTOCOLS:
        with pytest.raises(TypeError) as raised:
            pickle.dumps(obj, protocol)
        assert str(raised.value).startswith(f"cannot pickle '{owner}' object: its setting '{setting}' holds")
        assert raised.value.__cause__ is not None


def test_a_default_made_natively_is_named_once_it_is_changed():
    loader = AudioLoader()
    pickle.dumps(loader)  # untouched, the default converters are made again on the other side
    loader.audio_to_text_converters.append(YouTubeTranscriptAudioToText())
    with pytest.raises(TypeError, match="cannot pickle 'AudioLoader' object: its setting 'audio_to_text_converters' "
                                        "holds a 'YouTubeTranscriptAudioToText' object that was not made by calling"):
        pickle.dumps(loader)


def subclasses(cls):
    for subclass in cls.__subclasses__():
        yield subclass
        yield from subclasses(subclass)


def test_every_component_made_with_its_defaults_pickles():
    from sorvane.chunker import BaseChunker
    from sorvane.data_generator import BaseDataGenerator
    from sorvane.downloader import BaseDownloader
    from sorvane.indexer import BaseIndexer
    from sorvane.tvr_router import BaseTVRRouter
    from sorvane.validator.base_validator import BaseValidator

    data_generators.ImageCaptionDataGenerator, data_generators.PIITextAnonymizationDataGenerator  # load the groups
    made = []
    for root in (BaseLoader, BaseParser, BaseChunker, BaseDataGenerator, BaseValidator, BaseTVRRouter,
                 BaseDownloader, BaseIndexer):
        for cls in set(subclasses(root)):
            if not cls.__module__.startswith("sorvane."):
                continue
            try:
                component = cls()
            except (TypeError, ValueError):  # required settings, or an abstract class
                continue
            assert view(pickle.loads(pickle.dumps(component))) == view(component), cls
            made.append(cls.__name__)
    assert len(made) > 40 and {"PIITextAnonymizationDataGenerator", "VectorDBIndexer", "AudioLoader"} <= set(made)


def test_a_member_that_cannot_be_pickled_names_itself():
    pipeline = PipelineParser()
    pipeline.add_parser(TXTParser())
    pipeline.parsers.append(CallbackLoader("t", lambda: None))
    with pytest.raises(TypeError, match="cannot pickle 'CallbackLoader' object: its setting 'callback'"):
        pickle.dumps(pipeline)


def test_a_host_subclass_with_its_own_reduce_keeps_it():
    for protocol in PROTOCOLS:
        assert pickle.loads(pickle.dumps(OwnReduceLoader(), protocol)) == "own form"


def test_copies_keep_values_that_only_pickling_refuses():
    callback = lambda: "called"  # noqa: E731
    loader = CallbackLoader("t", callback)
    deep = copy.deepcopy(loader)
    assert deep.callback is callback and deep.early is not loader.early and deep.early == loader.early
    shallow = copy.copy(loader)
    assert shallow.callback is callback and shallow.early is loader.early


def test_objects_holding_live_state_still_refuse():
    with pytest.raises(TypeError, match="cannot pickle 'HybridCache' object"):
        pickle.dumps(HybridCache(":memory:"))
    # The shared default table chunker was made natively, not by calling the class.
    with pytest.raises(TypeError, match="'TableChunker' object: it was not made by calling its class"):
        pickle.dumps(StructuredElementChunker.default_table_chunker)


def test_state_is_not_applied_to_a_constructed_object():
    validator = FileSizeValidator(max_file_size=5)
    _, _, state = validator.__reduce_ex__(2)
    with pytest.raises(TypeError, match="already constructed"):
        validator.__setstate__(state)
    assert validator.max_file_size == 5
    bare = FileSizeValidator.__new__(FileSizeValidator)
    with pytest.raises(TypeError, match="needs the state its pickling gave"):
        bare.__setstate__(({}, {}, {}))


def test_host_constructors_never_run_again_after_a_group_module_loads():
    # The optional groups' modules load on first use, after host classes may have been seen;
    # rebuilding a host object still runs only the library's constructor.
    script = """
import copy, pickle
from sorvane.loader import BaseLoader
class Counted(BaseLoader):
    runs = 0
    def __init__(self):
        type(self).runs += 1
        super().__init__()
    def load(self, source, loaded_elements=None, **options):
        return []
first = Counted()
import sorvane.data_generator as groups
groups.MultiModelImageCaptionDataGenerator, groups.PIITextAnonymizationDataGenerator
copy.copy(first), copy.deepcopy(first), pickle.loads(pickle.dumps(first))
print(Counted.runs)
"""
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert (run.returncode, run.stdout) == (0, "1\n"), run.stderr[-2000:]


def static_methods_of_public_classes():
    """{name: function} for every static method of a class the package's modules export (their
    __all__, else their public names)."""
    import importlib
    import pkgutil

    import sorvane

    found, seen = {}, set()
    for info in pkgutil.walk_packages(sorvane.__path__, "sorvane."):
        if any(part.startswith("_") for part in info.name.split(".")):
            continue
        try:
            module = importlib.import_module(info.name)
        except ImportError:
            continue  # an optional feature group this build leaves out
        names = getattr(module, "__all__", None)
        for export in names if names is not None else [n for n in vars(module) if not n.startswith("_")]:
            cls = getattr(module, export, None)
            if not isinstance(cls, type) or cls in seen or not cls.__module__.startswith("sorvane"):
                continue
            seen.add(cls)
            for name, entry in vars(cls).items():
                if isinstance(entry, staticmethod):
                    found[f"{cls.__module__}.{cls.__qualname__}.{name}"] = getattr(cls, name)
    return found


STATIC_METHODS = static_methods_of_public_classes()


@pytest.mark.parametrize("protocol", [0, pickle.HIGHEST_PROTOCOL])
@pytest.mark.parametrize("name", sorted(STATIC_METHODS))
def test_static_methods_pickle_as_themselves(name, protocol):
    assert len(STATIC_METHODS) > 20  # the walk reached the native classes
    function = STATIC_METHODS[name]
    assert pickle.loads(pickle.dumps(function, protocol)) is function
    assert name.endswith("." + function.__qualname__) and "." in function.__qualname__
