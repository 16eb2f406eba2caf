import asyncio
import collections
import enum
import gc
import hashlib
import json
import logging
import threading
import weakref

import pytest

from sorvane.loader import BaseLoader, PipelineLoader
from sorvane.loader.html import HTMLFlatLoader, HTMLNestedLoader
from sorvane.loader.html.utils.removed_components import RemovedComponents
from sorvane.loader.pdf import PDFMinerLoader, PDFPlumberLoader
from sorvane.loader.txt import TXTLoader as NativeTXTLoader
from sorvane.model import Element, ElementMetadata
from sorvane.parser import BaseParser, PipelineParser
from sorvane.parser.document import TXTParser
from sorvane.platform.datastore import HybridCache, generate_cache_key

ACCEPTANCE_PREFIX = (
    "TXTLoader:{'supported_prefix_mime_types': '[text/,application/json]'}"
    "_{'original_source': 'a.txt', 'ttl': 60}"
)


class TXTLoader(BaseLoader):
    """A Python loader named like the plain-text loader, holding the same setting."""

    def __init__(self, supported_prefix_mime_types):
        super().__init__()
        self.logger = logging.getLogger("TXTLoader")
        self.supported_prefix_mime_types = supported_prefix_mime_types

    def load(self, source, loaded_elements=None, **options):
        return []


class RecordingLoader(BaseLoader):
    def __init__(self, name="r", **settings):
        super().__init__()
        self.name = name
        self.calls = collections.deque()  # no attribute map: its content stays out of the key
        for key, value in settings.items():
            setattr(self, key, value)

    def load(self, source, loaded_elements=None, **options):
        self.calls.append((source, loaded_elements, options))
        return list(loaded_elements or []) + [
            {"text": f"{self.name}:{source}", "structure": "uncategorized", "metadata": {"source": source}}
        ]


class SettingsLoader(BaseLoader):
    """A loader whose fields are exactly the settings given."""

    def __init__(self, **settings):
        super().__init__()
        for key, value in settings.items():
            setattr(self, key, value)

    def load(self, source, loaded_elements=None, **options):
        return []


class AsyncStore:
    """A cache store with coroutine methods, as the platform's hybrid cache offers them."""

    def __init__(self):
        self.entries = {}
        self.stored = []
        self.threads = []

    async def retrieve(self, key):
        self.threads.append(threading.get_ident())
        await asyncio.sleep(0)
        return self.entries.get(key)

    async def store(self, key, value, ttl):
        self.threads.append(threading.get_ident())
        await asyncio.sleep(0)
        self.entries[key] = value
        self.stored.append((key, value, ttl))


def test_prefix_of_the_worked_example():
    for loader in (TXTLoader(["text/", "application/json"]), NativeTXTLoader(["text/", "application/json"])):
        pipeline = PipelineLoader()
        pipeline.add_loader(loader)
        assert pipeline._get_pipeline_loader_cache_key_prefix(ttl=60, original_source="a.txt") == ACCEPTANCE_PREFIX
        assert pipeline._get_pipeline_loader_cache_key_prefix(original_source="a.txt", ttl=60) == ACCEPTANCE_PREFIX
        assert pipeline._get_pipeline_loader_cache_key_prefix(original_source="a.txt", ttl=61) != ACCEPTANCE_PREFIX
    assert PipelineLoader()._get_pipeline_loader_cache_key_prefix() == "_{}"
    assert PipelineLoader()._get_pipeline_loader_cache_key_prefix(pages=(1, 2), opt={"b": None, "a": 1.5}) == (
        "_{'opt': {'b': None, 'a': 1.5}, 'pages': (1, 2)}"
    )


def _holding_itself():
    items = [1]
    items.append(items)
    return items


class Shape(enum.Enum):
    SQUARE = 4


# Option values are written as the host's repr() writes them; each case states the text and
# checks it against repr() itself.
@pytest.mark.parametrize("value, literal", [
    ((1,), "(1,)"),
    ((), "()"),
    ([1, (2, "b")], "[1, (2, 'b')]"),
    ({1: "a", (2, 3): None}, "{1: 'a', (2, 3): None}"),
    ({"z": 1, "a": 2}, "{'z': 1, 'a': 2}"),
    (10 ** 30, "1000000000000000000000000000000"),
    (-(2 ** 64), "-18446744073709551616"),
    (1e16, "1e+16"),
    (float("nan"), "nan"),
    (True, "True"),
    ("it's", '"it\'s"'),
    ("\U0001fae8 \u0378 \xad \u2028 \ue000 caf\xe9 \U0001f600", "'\\U0001fae8 \\u0378 \\xad \\u2028 \\ue000 caf\xe9 \U0001f600'"),
    (b"a'b", "b\"a'b\""),
    (frozenset(), "frozenset()"),
    (Shape.SQUARE, "<Shape.SQUARE: 4>"),
    (_holding_itself(), "[1, [...]]"),
])
def test_option_values_are_written_as_the_host_writes_them(value, literal):
    assert repr(value) == literal
    prefix = PipelineLoader()._get_pipeline_loader_cache_key_prefix(v=value)
    assert prefix == "_{'v': " + literal + "}"


@pytest.mark.parametrize("value, literal", [
    (object(), "object"),
    (lambda: 0, "function"),
])
def test_option_values_whose_repr_shows_an_address_give_their_type_name(value, literal):
    assert PipelineLoader()._get_pipeline_loader_cache_key_prefix(v=value) == "_{'v': " + literal + "}"


def test_load_keys_the_cache_by_the_values_the_caller_passed():
    store = AsyncStore()
    loader = RecordingLoader()
    pipeline = PipelineLoader(store)
    pipeline.add_loader(loader)
    pipeline.load("a.txt", pages=(1,), big=10 ** 30, m={1: "a"})
    pipeline.load("a.txt", pages=[1], big=10 ** 30, m={1: "a"})
    prefixes = [
        pipeline._get_pipeline_loader_cache_key_prefix(pages=(1,), big=10 ** 30, m={1: "a"}),
        pipeline._get_pipeline_loader_cache_key_prefix(pages=[1], big=10 ** 30, m={1: "a"}),
    ]
    assert prefixes[0].endswith("_{'big': 1000000000000000000000000000000, 'm': {1: 'a'}, 'pages': (1,)}")
    # A tuple and a list are different settings: two entries, the loader ran for both.
    assert [key for key, _, _ in store.stored] == [generate_cache_key("a.txt", p) for p in prefixes]
    assert len(loader.calls) == 2 and loader.calls[0][2]["pages"] == (1,)


def test_the_walk_steps_are_operations_of_the_pipeline():
    pipeline = PipelineLoader()
    assert pipeline._get_loader_identifier(NativeTXTLoader(["text/", "application/json"])) == (
        "{'supported_prefix_mime_types': '[text/,application/json]'}"
    )
    assert pipeline._get_loader_identifier(SettingsLoader(a=1, logger=1)) == "{'a': '1'}"
    visited = set()
    items = [1, (2, "x")]
    assert pipeline._get_stable_value_identifier(items, visited) == "[1,[2,x]]"
    assert id(items) in visited and id(items[1]) in visited
    assert pipeline._get_stable_value_identifier(items, visited) == "<circular_ref:list>"
    assert pipeline._get_object_stable_attributes(Plain(), set()) == "size=3"
    assert pipeline._get_object_stable_attributes(Point(), set()) == "Point(x)"
    assert pipeline._get_object_stable_attributes(object(), set()) == ""
    with pytest.raises(TypeError, match="visited must be a set"):
        pipeline._get_stable_value_identifier(items, [])
    with pytest.raises(TypeError, match="loader must be a BaseLoader"):
        pipeline._get_loader_identifier(object())


class Redacting(PipelineLoader):
    """Hides texts that start with "secret" wherever the walk meets them."""

    def __init__(self, store=None):
        super().__init__(store)
        self.seen_sets = []

    def _get_stable_value_identifier(self, value, visited):
        self.seen_sets.append(visited)
        if isinstance(value, str) and value.startswith("secret"):
            return "***"
        return super()._get_stable_value_identifier(value, visited)


def test_an_overriding_walk_step_is_asked_at_every_level():
    holder = Plain()
    holder.token = "secret-2"
    shared = ["secret-3", "x"]
    pipeline = Redacting()
    pipeline.add_loader(SettingsLoader(token="secret-1", nested=shared, again=shared, holder=holder))
    assert pipeline._get_pipeline_loader_cache_key_prefix() == (
        "SettingsLoader:{'again': '<circular_ref:list>', 'holder': 'Plain(size=3,token=***)', "
        "'nested': '[***,x]', 'token': '***'}_{}"
    )
    # One identity set for the whole walk of the loader, the one the override is shown.
    assert len({id(s) for s in pipeline.seen_sets}) == 1 and id(shared) in pipeline.seen_sets[0]


def test_overriding_steps_decide_the_key_that_load_uses():
    class FixedAttributes(PipelineLoader):
        def _get_object_stable_attributes(self, obj, visited):
            return "same"

    class FixedLoaderIdentifier(PipelineLoader):
        def _get_loader_identifier(self, loader):
            return "L"

    class FixedPrefix(PipelineLoader):
        def _get_pipeline_loader_cache_key_prefix(self, **options):
            return "prefix-" + ",".join(sorted(options))

    cases = [
        (FixedAttributes, "SettingsLoader:{'holder': 'Plain(same)'}_{'ttl': 5}"),
        (FixedLoaderIdentifier, "SettingsLoader:L_{'ttl': 5}"),
        (FixedPrefix, "prefix-ttl"),
    ]
    for cls, prefix in cases:
        store = AsyncStore()
        pipeline = cls(store)
        pipeline.add_loader(SettingsLoader(holder=Plain()))
        assert pipeline._get_pipeline_loader_cache_key_prefix(ttl=5) == prefix
        pipeline.load("a.txt", ttl=5)
        assert store.stored == [(generate_cache_key("a.txt", prefix), [], 5)], cls.__name__


def test_a_pipeline_subclass_logs_under_its_own_name(caplog):
    class HostPipeline(PipelineLoader):
        pass

    pipeline = HostPipeline(AsyncStore())
    assert pipeline.logger.name == "HostPipeline" and PipelineLoader().logger.name == "PipelineLoader"
    with caplog.at_level(logging.INFO):
        pipeline.load("a.txt")
    assert [r.name for r in caplog.records] == ["HostPipeline"]
    assert caplog.records[0].getMessage().startswith("Storing cache for a.txt")


class Color(enum.StrEnum):
    RED = "red"


class Point:
    def __init__(self):
        self._x = 1

    def __str__(self):
        return "Point(x)"


class Plain:
    def __init__(self):
        self._hidden = 1
        self.logger = logging.getLogger("x")
        self.size = 3

    def area(self):
        return 0


class Slotted:
    __slots__ = ("a",)

    def __init__(self):
        self.a = 1


def _shared():
    items = [1, 2]
    return {"a": items, "b": items}


def _self_referencing():
    node = Plain()
    node.parent = node
    return {"node": node}


@pytest.mark.parametrize("settings, expected", [
    (_shared(), "{'a': '[1,2]', 'b': '<circular_ref:list>'}"),
    ({"a": [1, 2], "b": [1, 2]}, "{'a': '[1,2]', 'b': '[1,2]'}"),
    ({"a": Color.RED, "b": (Color.RED, None, True, 1.0)}, "{'a': 'red', 'b': '[<circular_ref:Color>,None,True,1.0]'}"),
    ({"m": {10: "x", 2: "y", 2.5: {"z": 1, "a": 2}}}, "{'m': '{2:y,2.5:{a:2,z:1},10:x}'}"),
    (_self_referencing(), "{'node': 'Plain(parent=<circular_ref:Plain>,size=3)'}"),
    ({"p": Point()}, "{'p': 'Point(Point(x))'}"),
    ({"o": object(), "f": len, "s": {1, 2}, "b": b"xy", "sl": Slotted()},
     "{'b': 'bytes', 'f': 'builtin_function_or_method', 'o': 'object', 's': 'set', 'sl': 'Slotted'}"),
    ({"fn": lambda: 0, "method": Plain().area}, "{'fn': 'function', 'method': 'method'}"),
    ({"cls": Plain}, "{'cls': 'type(area=function)'}"),
    ({"quote": "it's", "nested": RecordingLoader("inner")},
     "{'nested': 'RecordingLoader(calls=deque,name=inner)', 'quote': \"it's\"}"),
    ({"holder": type("Holder", (), {})()}, "{'holder': 'Holder'}"),
])
def test_loader_identifier_walk(settings, expected):
    pipeline = PipelineLoader()
    pipeline.add_loader(SettingsLoader(**settings))
    prefix = pipeline._get_pipeline_loader_cache_key_prefix()
    assert prefix == "SettingsLoader:" + expected + "_{}"


def test_underscore_fields_stay_at_the_loader_level_only():
    loader = RecordingLoader()
    loader._secret = "s"
    loader.inner = Plain()
    pipeline = PipelineLoader()
    pipeline.add_loader(loader)
    assert pipeline._get_pipeline_loader_cache_key_prefix() == (
        "RecordingLoader:{'_secret': 's', 'calls': 'deque', 'inner': 'Plain(size=3)', 'name': 'r'}_{}"
    )


def test_unorderable_map_keys_fail_before_any_loader_runs():
    store = AsyncStore()
    loader = RecordingLoader(mixed={1: "a", "b": 2})
    pipeline = PipelineLoader(store)
    pipeline.add_loader(loader)
    with pytest.raises(TypeError, match="'<' not supported between instances of 'str' and 'int'"):
        pipeline.load("a.txt")
    assert not loader.calls and store.threads == []

    # Inside a nested object the same map only hides that object's fields.
    holder = Plain()
    holder.mixed = {1: "a", "b": 2}
    nested = RecordingLoader(holder=holder)
    pipeline = PipelineLoader()
    pipeline.add_loader(nested)
    assert "'holder': 'Plain'" in pipeline._get_pipeline_loader_cache_key_prefix()


def test_nested_text_form_errors_are_absorbed_but_interruptions_pass():
    class Stop(BaseException):
        pass

    class Odd:
        def __init__(self, error):
            self._error = error

        def __str__(self):
            raise self._error

    pipeline = PipelineLoader()
    pipeline.add_loader(SettingsLoader(odd=Odd(ValueError("no text"))))
    assert pipeline._get_pipeline_loader_cache_key_prefix() == "SettingsLoader:{'odd': 'Odd'}_{}"
    pipeline.add_loader(SettingsLoader(odd=Odd(Stop())))
    with pytest.raises(Stop):
        pipeline._get_pipeline_loader_cache_key_prefix()


def test_loaders_run_in_order_with_the_previous_result_and_the_options():
    first, second = RecordingLoader("first"), RecordingLoader("second")
    pipeline = PipelineLoader()
    assert pipeline.load("x") == []
    pipeline.add_loader(first)
    pipeline.add_loader(second)
    result = pipeline.load("doc.txt", original_source="orig", ttl=5)
    assert [e["text"] for e in result] == ["first:doc.txt", "second:doc.txt"]
    assert list(first.calls) == [("doc.txt", [], {"original_source": "orig", "ttl": 5})]
    assert second.calls[0][1] == result[:1]
    assert pipeline.loaders == [first, second] and pipeline.loaders[0] is first
    assert pipeline.cache_data_store is None


def test_loaders_is_the_list_that_runs_and_keys_the_cache():
    first, second = RecordingLoader("first"), RecordingLoader("second")
    pipeline = PipelineLoader()
    pipeline.add_loader(first)
    assert pipeline.loaders is pipeline.loaders
    pipeline.loaders.append(second)
    assert [e["text"] for e in pipeline.load("a")] == ["first:a", "second:a"]
    assert pipeline._get_pipeline_loader_cache_key_prefix().count("RecordingLoader") == 2
    pipeline.loaders.remove(first)
    assert [e["text"] for e in pipeline.load("a")] == ["second:a"]
    pipeline.loaders.clear()
    assert pipeline.load("a") == [] and pipeline._get_pipeline_loader_cache_key_prefix() == "_{}"
    pipeline.loaders = [first, object()]
    with pytest.raises(TypeError, match="loaders holds a object, not a BaseLoader"):
        pipeline.load("a")


def test_python_loader_errors_reach_the_caller_unchanged():
    error = LookupError("no such page")

    class Failing(BaseLoader):
        def load(self, source, loaded_elements=None, **options):
            raise error

    later = RecordingLoader()
    store = AsyncStore()
    pipeline = PipelineLoader(store)
    pipeline.add_loader(Failing())
    pipeline.add_loader(later)
    with pytest.raises(LookupError) as raised:
        pipeline.load("a.txt")
    assert raised.value is error
    assert not later.calls and store.stored == []


def test_a_pipeline_keeps_its_python_loaders_alive():
    pipeline = PipelineLoader()
    loader = RecordingLoader("kept")
    alive = weakref.ref(loader)
    pipeline.add_loader(loader)
    del loader
    gc.collect()
    assert alive() is not None
    assert pipeline.load("a")[0]["text"] == "kept:a"
    assert pipeline.loaders[0] is alive()
    del pipeline
    gc.collect()
    assert alive() is None


def test_add_loader_refuses_what_is_no_loader():
    pipeline = PipelineLoader()
    for thing in (None, object(), "TXTLoader"):
        with pytest.raises(TypeError, match="add_loader"):
            pipeline.add_loader(thing)
    assert pipeline.loaders == []
    with pytest.raises(TypeError, match="^source must be str, bytes or os.PathLike, not int$"):
        pipeline.load(7)


def test_a_second_call_is_answered_by_an_async_store(caplog):
    store = AsyncStore()
    loader = RecordingLoader()
    pipeline = PipelineLoader(cache_data_store=store)
    pipeline.add_loader(loader)
    assert pipeline.cache_data_store is store

    with caplog.at_level(logging.DEBUG, logger="PipelineLoader"):
        first = pipeline.load("a.txt", ttl=60, password="hunter2")
        second = pipeline.load("a.txt", ttl=60, password="hunter2")
    assert second == first and len(loader.calls) == 1

    prefix = pipeline._get_pipeline_loader_cache_key_prefix(ttl=60, password="hunter2")
    key = generate_cache_key("a.txt", prefix)
    assert store.stored == [(key, first, 60)]
    assert second is not store.entries[key]  # a copy: changing it leaves the cache alone
    messages = [(r.levelno, r.getMessage()) for r in caplog.records if r.name == "PipelineLoader"]
    digest = hashlib.sha256(prefix.encode()).hexdigest()
    assert messages == [
        (logging.DEBUG, f"Cache key prefix sha256: {digest}"),
        (logging.INFO, f"Storing cache for a.txt with cache key: {key}"),
        (logging.DEBUG, f"Cache key prefix sha256: {digest}"),
        (logging.INFO, f"Cache found for a.txt with cache key: {key}"),
    ]
    assert "hunter2" not in caplog.text


def test_the_store_works_under_a_running_event_loop():
    store = AsyncStore()
    loader = RecordingLoader()
    pipeline = PipelineLoader(store)
    pipeline.add_loader(loader)

    async def host():
        return pipeline.load("a.txt", ttl=5), pipeline.load("a.txt", ttl=5)

    first, second = asyncio.run(host())
    assert first == second and len(loader.calls) == 1
    assert len(store.stored) == 1
    assert threading.get_ident() not in store.threads  # the coroutines ran beside the host's loop


@pytest.mark.parametrize("ttl", ["60", 1.5, 10 ** 30, -(2 ** 70), None, Shape.SQUARE])
def test_the_ttl_option_reaches_the_store_as_the_caller_gave_it(ttl):
    store = AsyncStore()
    pipeline = PipelineLoader(store)
    pipeline.add_loader(RecordingLoader())
    pipeline.load("a.txt", ttl=ttl)
    [(_, _, stored)] = store.stored
    assert stored == ttl and type(stored) is type(ttl)


@pytest.mark.parametrize("ttl", ["60", "x", 1.5, [60]])
def test_the_native_cache_refuses_a_ttl_that_is_no_whole_number_at_the_call(ttl):
    loader = RecordingLoader()
    pipeline = PipelineLoader(HybridCache())
    pipeline.add_loader(loader)
    with pytest.raises(TypeError, match="^ttl must be a whole number of seconds, not "):
        pipeline.load("a.txt", ttl=ttl)
    assert not loader.calls
    assert pipeline.load("a.txt", ttl=60)[0]["text"] == "r:a.txt"


@pytest.mark.parametrize("store", [5, "redis", object(), type("OnlyRetrieve", (), {"retrieve": lambda self, key: None})()])
def test_a_cache_store_without_retrieve_and_store_is_refused_when_the_pipeline_is_built(store):
    with pytest.raises(TypeError, match="^cache_data_store must be an object with a (retrieve|store) method, not "):
        PipelineLoader(store)
    with pytest.raises(TypeError, match="^cache_data_store must be"):
        PipelineLoader(cache_data_store=store)


class FailingStore(AsyncStore):
    def __init__(self, retrieve_error=None, store_error=None, answer=None):
        super().__init__()
        self.retrieve_error, self.store_error, self.answer = retrieve_error, store_error, answer

    async def retrieve(self, key):
        if self.retrieve_error:
            raise self.retrieve_error
        return self.answer

    async def store(self, key, value, ttl):
        if self.store_error:
            raise self.store_error
        await super().store(key, value, ttl)


@pytest.mark.parametrize("store, retrieve_reason, store_reason", [
    (FailingStore(retrieve_error=ConnectionError("cache down")), "cache down", None),
    (FailingStore(store_error=ValueError("disk full")), None, "disk full"),
    (FailingStore(answer="garbage"), "the cached value is a string, not an element list", None),
    (FailingStore(answer=[object()]), "Object of type object has no JSON form", None),
    (FailingStore(answer=[]), None, None),
])
def test_cache_failures_are_logged_at_info_and_ignored(caplog, store, retrieve_reason, store_reason):
    loader = RecordingLoader()
    pipeline = PipelineLoader(store)
    pipeline.add_loader(loader)
    with caplog.at_level(logging.INFO, logger="PipelineLoader"):
        result = pipeline.load("a.txt")
    assert result[0]["text"] == "r:a.txt" and len(loader.calls) == 1
    key = generate_cache_key("a.txt", pipeline._get_pipeline_loader_cache_key_prefix())
    expected = []
    if retrieve_reason:
        expected.append(f"Failed to retrieve cache for a.txt with cache key: {key} due to {retrieve_reason}")
    expected.append(f"Storing cache for a.txt with cache key: {key}")
    if store_reason:
        expected.append(f"Failed to store cache for a.txt with cache key: {key} due to {store_reason}")
    assert [r.getMessage() for r in caplog.records if r.name == "PipelineLoader"] == expected
    assert all(r.levelno == logging.INFO for r in caplog.records if r.name == "PipelineLoader")


def test_interruptions_from_the_store_are_not_absorbed():
    class Stop(BaseException):
        pass

    for store in (FailingStore(retrieve_error=Stop()), FailingStore(store_error=Stop())):
        pipeline = PipelineLoader(store)
        pipeline.add_loader(RecordingLoader())
        with pytest.raises(Stop):
            pipeline.load("a.txt")


def test_native_cache_and_native_loader(tmp_path):
    text_file = tmp_path / "notes.txt"
    text_file.write_text("one\ntwo\n")
    cache_file = tmp_path / "cache.db"
    pipeline = PipelineLoader(HybridCache(cache_file))
    pipeline.add_loader(NativeTXTLoader())
    first = pipeline.load(str(text_file), ttl=60)
    assert [e["text"] for e in first] == ["one\n", "two\n"]

    # Another cache on the same file answers without reading the (now gone) source.
    text_file.unlink()
    again = PipelineLoader(HybridCache(str(cache_file), memory_entries=1))
    again.add_loader(NativeTXTLoader())
    assert again.load(str(text_file), ttl=60) == first
    with pytest.raises(ValueError, match="File is not a text file."):
        again.load(str(text_file), ttl=61)


@pytest.mark.parametrize("loader, fixture", [
    ("sorvane.loader.pptx:PythonPPTXLoader", "pptx"),
    ("sorvane.loader.docx:DOCX2PythonLoader", "docx"),
])
def test_loaders_with_member_settings_load_through_a_cache(tmp_path, loader, fixture):
    import importlib
    import pathlib

    module, name = loader.split(":")
    loader_class = getattr(importlib.import_module(module), name)
    source = str(sorted((pathlib.Path(__file__).parents[1] / "fixtures" / fixture).glob(f"*.{fixture}"))[0])
    pipeline = PipelineLoader(HybridCache(tmp_path / "cache.db"))
    pipeline.add_loader(loader_class())
    first = pipeline.load(source, ttl=60)
    assert first == loader_class().load(source) and first
    assert pipeline.load(source, ttl=60) == first


def test_hybrid_cache_from_python(tmp_path):
    cache = HybridCache()
    value = [{"text": "a", "metadata": {"n": [1, 2]}}]
    cache.store("k", value)
    value[0]["text"] = "changed"
    got = cache.retrieve("k")
    assert got == [{"text": "a", "metadata": {"n": [1, 2]}}]
    got[0]["metadata"]["n"].append(3)
    assert cache.retrieve("k") == [{"text": "a", "metadata": {"n": [1, 2]}}]
    assert cache.retrieve("missing") is None
    cache.store("gone", [1], ttl=0)
    assert cache.retrieve("gone") is None

    HybridCache(tmp_path / "c.db").store("k", [1], 3600)
    assert HybridCache(tmp_path / "c.db").retrieve("k") == [1]
    with pytest.raises(FileNotFoundError):
        HybridCache(tmp_path / "missing" / "c.db")
    with pytest.raises(ValueError):
        HybridCache(memory_entries=0)
    assert generate_cache_key("ab", "c") != generate_cache_key("a", "bc")


def test_a_cache_file_gives_back_what_was_stored_or_refuses_it(tmp_path):
    kept = {"big": 2**80, "negative": -(2**70), "real": 0.1, "text": "é ✓ 𝄞", "nested": [[{"k": None}], True]}
    HybridCache(tmp_path / "c.db").store("k", kept)
    assert HybridCache(tmp_path / "c.db").retrieve("k") == kept
    # Values the file could not give back are refused when stored, and the old entry stays.
    for value, error, message in [({"t": "\udc80"}, ValueError, "cached value holds text that is not UTF-8"),
                                  ({"\ud800": 1}, ValueError, "cached value holds text that is not UTF-8"),
                                  ([float("nan")], ValueError, "Out of range float values"),
                                  ([object()], TypeError, "Object of type object")]:
        with pytest.raises(error, match=message):
            HybridCache(tmp_path / "c.db").store("k", value)
    assert HybridCache(tmp_path / "c.db").retrieve("k") == kept


PASS_ON = object()


class Handing(BaseLoader):
    """Returns a value given in advance (or what it was handed) and keeps what it was handed."""

    def __init__(self, result=PASS_ON):
        super().__init__()
        self.result = result
        self.received = []

    def load(self, source, loaded_elements=None, **options):
        self.received.append(loaded_elements)
        return loaded_elements if self.result is PASS_ON else self.result


def element_record(text):
    metadata = ElementMetadata(source="s.txt", source_type="txt", loaded_datetime="2024-05-06 07:08:09")
    return Element(text=text, structure="paragraph", metadata=metadata)


@pytest.mark.parametrize(
    "result",
    [
        [element_record("a"), element_record("b")],
        (element_record("a"), {"text": "b"}),
        ({"text": "a", "structure": "paragraph", "metadata": {"source": "s"}},),
        [object()],
        object(),
        None,
    ],
    ids=["element-records", "tuple", "tuple-of-dicts", "no-json-form", "object", "none"],
)
def test_python_members_get_exactly_what_their_predecessor_returned(result):
    first, second = Handing(result), Handing()
    pipeline = PipelineLoader()
    pipeline.add_loader(first)
    pipeline.add_loader(second)
    assert pipeline.load("s.txt") is result
    assert first.received == [[]] and second.received[0] is result

    # A store written in Python is handed the very result too.
    store = AsyncStore()
    cached = PipelineLoader(store)
    cached.add_loader(Handing(result))
    assert cached.load("s.txt", ttl=5) is result
    assert store.stored[0][1] is result and store.stored[0][2] == 5


def test_native_members_between_python_ones_read_the_element_form(fixtures):
    source = str(fixtures / "pdf" / "b.pdf")
    text_elements = PDFMinerLoader().load(source)
    records = [Element.from_dict(element) for element in text_elements]
    expected = PDFPlumberLoader().load(source, text_elements)
    last = Handing()
    pipeline = PipelineLoader()
    pipeline.add_loader(Handing(records))
    pipeline.add_loader(PDFPlumberLoader())
    pipeline.add_loader(last)
    result = pipeline.load(source)
    assert result == expected and last.received[0] is result


class DropsNavigation(RemovedComponents):
    def get_html_tags(self):
        return ["nav"]


@pytest.mark.parametrize("loader_class", [HTMLFlatLoader, HTMLNestedLoader])
@pytest.mark.parametrize("as_file", [False, True], ids=["page-text", "path"])
def test_a_page_loader_in_a_pipeline_loads_as_it_does_alone(tmp_path, loader_class, as_file):
    page = "<html><body><nav>Menu here</nav><p>Body text</p></body></html>"
    path = tmp_path / "page.html"
    path.write_text(page)
    source = path if as_file else page
    pipeline = PipelineLoader()
    pipeline.add_loader(loader_class())
    for options in ({}, {"removed_components": None}, {"removed_components": DropsNavigation()}):
        result = pipeline.load(source, **options)
        assert result == loader_class().load(source, **options), options
        dropped = isinstance(options.get("removed_components"), DropsNavigation)
        assert ("Menu here" in json.dumps(result)) is not dropped, options


# --- Pipelines re-entered by their members ---------------------------------------------------

class LoadsInnerFirst:
    """Loads at depth 1; at the top asks the pipeline holding it to load `inner` first."""

    def load(self, source, loaded_elements=None, **options):
        if options:
            return [f"own:{source}:{options}"]
        return [*self.pipeline.load("inner", depth=1), f"own:{source}"]


class ParsesInnerFirst:
    def parse(self, loaded_elements, **options):
        if options:
            return [f"own:{loaded_elements[0]}:{options}"]
        return [*self.pipeline.parse(["inner"], depth=1), f"own:{loaded_elements[0]}"]


class AfterLoader(BaseLoader):
    def load(self, source, loaded_elements=None, **options):
        return [*loaded_elements, f"after:{options}"]


class AfterParser(BaseParser):
    def parse(self, loaded_elements, **options):
        return [*loaded_elements, f"after:{options}"]


@pytest.mark.parametrize("pipeline_class, member_base, after_class, call", [
    (PipelineLoader, BaseLoader, AfterLoader, lambda pipeline: pipeline.load("outer")),
    (PipelineLoader, NativeTXTLoader, AfterLoader, lambda pipeline: pipeline.load("outer")),
    (PipelineParser, BaseParser, AfterParser, lambda pipeline: pipeline.parse(["outer"])),
    (PipelineParser, TXTParser, AfterParser, lambda pipeline: pipeline.parse(["outer"])),
], ids=["loader", "native-loader-subclass", "parser", "native-parser-subclass"])
def test_a_member_that_calls_its_own_pipeline_gets_the_chain_run_again(pipeline_class, member_base, after_class,
                                                                       call):
    mixin = LoadsInnerFirst if pipeline_class is PipelineLoader else ParsesInnerFirst
    member = type("Reentering", (mixin, member_base), {})()
    pipeline = pipeline_class()
    member.pipeline = pipeline
    (pipeline.loaders if pipeline_class is PipelineLoader else pipeline.parsers)[:] = [member, after_class()]
    # The nested call runs the member's own operation (never the native one) and then the rest
    # of the chain, as a call from outside does.
    assert call(pipeline) == ["own:inner:{'depth': 1}", "after:{'depth': 1}", "own:outer", "after:{}"]


class EndlessLoader(BaseLoader):
    """Calls its pipeline again until its own call number `stop`."""

    def load(self, source, loaded_elements=None, **options):
        self.calls += 1
        return [] if self.calls == self.stop else self.pipeline.load(source)


class EndlessParser(BaseParser):
    def parse(self, loaded_elements, **options):
        self.calls += 1
        return [] if self.calls == self.stop else self.pipeline.parse(loaded_elements)


@pytest.mark.parametrize("pipeline_class, member_class, call, operation", [
    (PipelineLoader, EndlessLoader, lambda pipeline: pipeline.load("a.txt"), "PipelineLoader.load()"),
    (PipelineParser, EndlessParser, lambda pipeline: pipeline.parse([]), "PipelineParser.parse()"),
])
def test_a_member_that_calls_its_pipeline_without_end_meets_a_recursion_error(pipeline_class, member_class, call,
                                                                               operation):
    pipeline, member = pipeline_class(), member_class()
    member.pipeline, member.calls, member.stop = pipeline, 0, None
    (pipeline.loaders if pipeline_class is PipelineLoader else pipeline.parsers).append(member)
    with pytest.raises(RecursionError) as raised:
        call(pipeline)
    assert str(raised.value) == (f"{operation} is nested more than 100 calls deep: a member calls a pipeline "
                                 "that runs it again without end")
    assert member.calls == 100
    # The bound is one of nesting: once the calls have returned, 100 nested calls run again.
    member.calls, member.stop = 0, 100
    assert call(pipeline) == [] and member.calls == 100
