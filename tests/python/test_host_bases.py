"""The base classes a host implements: every one subclasses in Python as a Python base would, and
the library takes the subclass wherever it takes one of its own."""

import asyncio
import base64
import gc
import importlib
import inspect
import pkgutil
import weakref

import pytest

import sorvane
from sorvane.chunker import BaseChunker
from sorvane.converter import BaseConverter
from sorvane.data_generator import BaseDataGenerator, ImageCaptionDataGenerator
from sorvane.downloader import BaseDownloader
from sorvane.housekeeping import BaseHouseKeeping
from sorvane.indexer import BaseIndexer
from sorvane.indexer.graph.graph_rag_indexer import BaseGraphRAGIndexer
from sorvane.indexer.vector import VectorDBIndexer
from sorvane.loader import BaseLoader
from sorvane.parser import BaseParser
from sorvane.platform.datastore import BaseDataStore, BaseVectorCapability
from sorvane.platform.inference import (
    BaseEMInvoker,
    BaseLMInvoker,
    LMOutput,
    LMRequestProcessor,
    OpenAIEMInvoker,
    PromptBuilder,
)
from sorvane.platform.multimodal import BaseAudioToText, BaseImageToCaption, BaseVideoToCaption, LMBasedImageToCaption
from sorvane.request_handler import BaseRequestHandler
from sorvane.response_handler import BaseResponseHandler
from sorvane.tvr_router import BaseTVRRouter
from sorvane.validator.base_validator import BaseValidator

INDEXER_OPERATIONS = ["delete_chunk", "delete_file_chunks", "get_chunk", "get_file_chunks", "index_chunk",
                      "index_chunks", "index_file_chunks", "update_chunk", "update_chunk_metadata"]

# Every exported base class, with the operations a host must give (a class without any is
# instantiable itself). A new base class is added here, or the walk below fails.
ABSTRACT_OPERATIONS = {
    BaseAudioToText: ["convert"],
    BaseChunker: ["chunk"],
    BaseConverter: ["convert"],
    BaseDataGenerator: ["generate"],
    BaseDataStore: [],
    BaseDownloader: ["download"],
    BaseEMInvoker: ["invoke"],
    BaseGraphRAGIndexer: INDEXER_OPERATIONS + ["resolve_entities"],
    BaseHouseKeeping: ["housekeeping"],
    BaseImageToCaption: ["convert"],
    BaseIndexer: INDEXER_OPERATIONS,
    BaseLMInvoker: ["invoke"],
    BaseLoader: ["load"],
    BaseParser: ["parse"],
    BaseRequestHandler: ["handle_request"],
    BaseResponseHandler: ["handle_success_response", "handle_deleted_response", "handle_failed_response"],
    BaseTVRRouter: ["route"],
    BaseValidator: ["_validate"],
    BaseVectorCapability: ["create", "delete", "update"],
    BaseVideoToCaption: ["convert"],
}


def exported_base_classes():
    found = set()
    for module_info in pkgutil.walk_packages(sorvane.__path__, "sorvane."):
        module = importlib.import_module(module_info.name)
        for name, value in vars(module).items():
            if (name.startswith("Base") and inspect.isclass(value) and not issubclass(value, BaseException)
                    and value.__module__.startswith("sorvane.")):
                found.add(value)
    return found


def test_the_walk_finds_exactly_the_base_classes_of_the_table():
    assert {cls.__name__ for cls in exported_base_classes()} == {cls.__name__ for cls in ABSTRACT_OPERATIONS}
    assert exported_base_classes() == set(ABSTRACT_OPERATIONS)


def stubs(names):
    return {name: lambda self, *args, **kwargs: None for name in names}


@pytest.mark.parametrize("base", list(ABSTRACT_OPERATIONS), ids=lambda cls: cls.__name__)
def test_a_base_class_is_abstract_as_abc_makes_it(base):
    operations = ABSTRACT_OPERATIONS[base]
    if not operations:
        assert isinstance(base(), base)
        return
    with pytest.raises(TypeError, match=f"Can't instantiate abstract class {base.__name__} with abstract method"):
        base()
    # A subclass lacking one operation (the others given) is refused, naming the one it lacks.
    lacking = type("Lacking", (base,), stubs(operations[1:]))
    with pytest.raises(TypeError, match=f"Can't instantiate abstract class Lacking with abstract method "
                                        f"{operations[0]}$"):
        lacking()


@pytest.mark.parametrize("calls_super", [True, False], ids=["super-init", "own-init-only"])
@pytest.mark.parametrize("base", list(ABSTRACT_OPERATIONS), ids=lambda cls: cls.__name__)
def test_a_subclass_with_its_operations_is_instantiated_with_or_without_the_base_init(base, calls_super):
    def __init__(self, setting):
        if calls_super:
            super(implementation, self).__init__()
        self.setting = setting

    implementation = type("Implementation", (base,), {"__init__": __init__, **stubs(ABSTRACT_OPERATIONS[base])})
    instance = implementation(setting=[1, 2])
    assert isinstance(instance, base) and instance.setting == [1, 2]
    assert vars(instance)["setting"] == [1, 2]


def test_a_subclass_of_two_native_bases_calls_both_inits_or_is_refused_in_our_words():
    from sorvane.validator import FileSizeValidator, PageCountValidator

    class Both(FileSizeValidator, PageCountValidator):
        def __init__(self):
            FileSizeValidator.__init__(self, max_file_size=5)
            PageCountValidator.__init__(self)

    assert Both().max_file_size == 5

    class Skipping(FileSizeValidator, PageCountValidator):
        def __init__(self):
            FileSizeValidator.__init__(self)

    with pytest.raises(TypeError) as refused:
        Skipping()
    assert str(refused.value) == ("Skipping.__init__ must call the __init__ of each of its library bases "
                                  "(FileSizeValidator, PageCountValidator): with more than one, none is called for it")


@pytest.mark.parametrize("base, call", [
    (BaseEMInvoker, lambda instance: instance.invoke(["text"])),
    (BaseLMInvoker, lambda instance: instance.invoke("system", "user")),
    (BaseVectorCapability, lambda instance: instance.create([])),
    (BaseVectorCapability, lambda instance: instance.delete()),
    (BaseVectorCapability, lambda instance: instance.update(update_values={})),
    (BaseDataStore, lambda instance: instance.get_size()),
    (BaseDataStore, lambda instance: instance.vector),
    (BaseDataStore, lambda instance: instance.fulltext),
    (BaseImageToCaption, lambda instance: instance.convert("image.png")),
    (BaseAudioToText, lambda instance: instance.convert("talk.wav")),
    (BaseVideoToCaption, lambda instance: instance.convert("clip.mp4")),
])
def test_the_native_bases_own_operations_tell_a_host_class_what_it_lacks(base, call):
    # Reached through super(), the base's own operation has no native service behind it.
    def deferred(name):
        return lambda self, *args, **kwargs: getattr(super(deferring, self), name)(*args, **kwargs)

    deferring = type("Deferring", (base,), {name: deferred(name) for name in ABSTRACT_OPERATIONS[base]})
    instance = deferring()
    with pytest.raises(NotImplementedError, match="^Deferring does not implement "):
        call(instance)


# --- Embedding invokers ---------------------------------------------------------------------

EMBEDDED = []  # (invoker class, model name, texts) of every invoke


class CountingEmbedder(BaseEMInvoker):
    """An embedding model in Python; its constructor does not call the base's."""

    def __init__(self, *, model_name):
        self.model_name = model_name

    async def invoke(self, texts):
        EMBEDDED.append((type(self), self.model_name, texts))
        return [[float(len(text)), 1.0] for text in texts]


class LocalOpenAIEmbedder(OpenAIEMInvoker):
    """One of ours with its own invoke: the service it names is never asked."""

    def __init__(self, *, model_name):
        super().__init__(model_name=model_name, base_url="http://127.0.0.1:9/v1")

    def invoke(self, texts):
        EMBEDDED.append((type(self), self.model_name, texts))
        return [[float(len(text)), 1.0] for text in texts]


def chunk(i, file_id="f"):
    metadata = {"source": "s.txt", "source_type": "txt", "loaded_datetime": "2026-01-01", "chunk_id": f"c{i}",
                "file_id": file_id, "order": i}
    return {"text": f"text {i}", "structure": "paragraph", "metadata": metadata}


@pytest.mark.parametrize("embedder", [CountingEmbedder, LocalOpenAIEmbedder])
def test_an_embedding_invoker_subclass_embeds_for_a_native_store(embedder):
    EMBEDDED.clear()
    indexer = VectorDBIndexer(em_invoker_map={"local": embedder})
    options = {"vectorizer_kwargs": {"model": "local/m"}, "db_engine": "chroma",
               "db_config": {"collection_name": f"host-{embedder.__name__}"}}
    assert indexer.index_file_chunks([chunk(i) for i in range(3)], "f", **options)["success"]
    assert EMBEDDED == [(embedder, "m", ["text 0", "text 1", "text 2"])]
    assert [c["text"] for c in indexer.get_file_chunks("f", **options)["chunks"]] == ["text 0", "text 1", "text 2"]


# --- Data stores and their vector capability ------------------------------------------------

def value_at(chunk, dotted):
    value = {"id": chunk.id, "content": chunk.content, "metadata": chunk.metadata}
    for part in dotted.split("."):
        value = value.get(part) if isinstance(value, dict) else None
    return value


def matches(chunk, clause):
    if clause is None:
        return True
    if clause.op == "and":
        return all(matches(chunk, condition) for condition in clause.conditions)
    return value_at(chunk, clause.field) == clause.value


class MemoryCapability(BaseVectorCapability):
    """Keeps chunk records in a dict: the vector capability and the full-text one in one."""

    def __init__(self, em_invoker):
        super().__init__()
        self.em_invoker, self.records = em_invoker, {}

    async def create(self, chunks):
        for record in chunks if isinstance(chunks, list) else [chunks]:
            self.records[record.id] = record

    def delete(self, filters=None, conflicts=None):
        gone = [key for key, record in self.records.items() if matches(record, filters)]
        for key in gone:
            del self.records[key]
        return {"deleted": len(gone)}

    def update(self, update_values, filters=None):
        for record in self.records.values():
            if matches(record, filters):
                record.metadata.update(update_values["metadata"])

    def retrieve(self, filters=None, options=None):
        found = [record for record in self.records.values() if matches(record, filters)]
        return sorted(found, key=lambda record: record.metadata.get("order", 0))


class MemoryStore(BaseDataStore):
    """A store written in Python: its capabilities are set when they are switched on."""

    def __init__(self, *, em_invoker, name):
        self.em_invoker, self.name = em_invoker, name

    def with_vector(self, *, em_invoker=None):
        self.vector = MemoryCapability(self.em_invoker)

    def with_fulltext(self):
        self.fulltext = self.vector

    def get_size(self, filters=None):
        return len(self.vector.retrieve(filters))


def test_a_data_store_subclass_with_a_capability_subclass_keeps_an_indexers_chunks():
    indexer = VectorDBIndexer(data_store_map={"memory": MemoryStore}, em_invoker_map={"local": CountingEmbedder})
    options = {"vectorizer_kwargs": {"model": "local/m"}, "db_engine": "memory", "db_config": {"name": "n"}}
    assert indexer.index_file_chunks([chunk(i) for i in range(3)] + [chunk(9, "g")], "f", **options)["success"]
    assert indexer.index_file_chunks([chunk(0), chunk(1)], "f", **options)["success"]
    store = indexer._get_or_create_datastore_instance(options["vectorizer_kwargs"], "memory", options["db_config"])
    assert isinstance(store, BaseDataStore) and isinstance(store.vector, BaseVectorCapability)
    assert store.fulltext is store.vector and store.name == "n"
    assert sorted(store.vector.records) == ["c0", "c1", "c9"]
    assert indexer.update_chunk_metadata("c1", "f", {"k": 1}, **options)["success"]
    page = indexer.get_file_chunks("f", **options)
    assert [(c["text"], c["metadata"].get("k")) for c in page["chunks"]] == [("text 0", None), ("text 1", 1)]
    assert page["pagination"]["total_chunks"] == 2


# --- Language-model invokers ----------------------------------------------------------------

PNG = base64.b64encode(b"\x89PNG\r\n\x1a\n" + bytes(16)).decode()


class ScriptedModel(BaseLMInvoker):
    """Answers from its prompts; with images it answers text, without them an LMOutput."""

    def __init__(self):
        super().__init__()
        self.model_id = "local/scripted"
        self.calls = []

    async def invoke(self, system_prompt, user_prompt, attachments=None):
        self.calls.append((system_prompt, user_prompt, [item.kind for item in attachments or []]))
        if attachments:
            return f"caption of {len(attachments)} image(s)\nsecond caption"
        return LMOutput(text=f"{system_prompt}|{user_prompt}")


def test_a_language_model_subclass_answers_for_the_request_processor():
    model = ScriptedModel()
    alive = weakref.ref(model)
    processor = LMRequestProcessor(prompt_builder=PromptBuilder(system_template="S", user_template="U: {text}"),
                                   lm_invoker=model)
    del model
    gc.collect()  # the processor keeps the model, with its Python state, alive
    output = asyncio.run(processor.process(text="hello"))
    assert isinstance(output, LMOutput) and output.text == "S|U: hello"
    assert processor.lm_invoker is alive() and alive().model_id == "local/scripted"
    assert alive().calls == [("S", "U: hello", [])]


def test_a_language_model_subclass_captions_images_for_a_data_generator():
    model = ScriptedModel()
    converter = LMBasedImageToCaption.from_lm_components(
        prompt_builder=PromptBuilder(system_template="s", user_template="describe"), lm_invoker=model)
    media = {"media_type": "image", "media_content": PNG, "media_content_type": "base64", "media_id": "image_1"}
    element = {"text": "[img]", "structure": "image",
               "metadata": {"source": "s", "source_type": "image", "loaded_datetime": "d", "media": [media]}}
    (captioned,) = ImageCaptionDataGenerator(converter).generate([element])
    assert model.calls == [("s", "describe", ["base64"])]
    assert captioned["metadata"]["media"][0]["captions"] == ["caption of 1 image(s)", "second caption"]


@pytest.mark.parametrize("answer, message", [
    (7, "Wrong.invoke() must answer an LMOutput or a str, not int"),
    (None, "Wrong.invoke() must answer an LMOutput or a str, not NoneType"),
])
def test_a_language_model_answer_of_another_kind_is_refused_in_our_words(answer, message):
    class Wrong(BaseLMInvoker):
        def invoke(self, system_prompt, user_prompt, attachments=None):
            return answer

    processor = LMRequestProcessor(prompt_builder=PromptBuilder(), lm_invoker=Wrong())
    with pytest.raises(TypeError) as raised:
        asyncio.run(processor.process())
    assert str(raised.value) == message
    with pytest.raises(TypeError, match="^lm_invoker must be a BaseLMInvoker, not str$"):
        LMRequestProcessor(prompt_builder=PromptBuilder(), lm_invoker="openai/gpt")
