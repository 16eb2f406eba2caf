"""The data store factory and the configuration keys of the vector indexer."""

import importlib
import importlib.util
import logging

import pytest

import sorvane.indexer.vector.utils as utils_package
from sorvane.indexer.vector.utils import create_datastore_instance, dict_to_hashable, hashable_to_dict
from sorvane.indexer.vector.utils.vector_db_utils import (
    _analyze_signature,
    _filter_kwargs_by_signature,
    _get_required_params,
    _get_signature_and_valid_params,
)
from sorvane.platform.datastore import ChromaDataStore, ElasticsearchDataStore
from sorvane.platform.inference import OpenAIEMInvoker


def test_package_exports():
    assert utils_package.__all__ == ["create_datastore_instance", "dict_to_hashable", "hashable_to_dict"]


def test_freezing_ignores_entry_order_but_not_list_order():
    a = {"a": 1, "b": {"x": [1, {"y": 2}], "z": None}}
    b = {"b": {"z": None, "x": [1, {"y": 2}]}, "a": 1}
    assert dict_to_hashable(a) == dict_to_hashable(b)
    assert hash(dict_to_hashable(a)) == hash(dict_to_hashable(b))
    assert dict_to_hashable({"l": [1, 2]}) != dict_to_hashable({"l": [2, 1]})
    assert hashable_to_dict(dict_to_hashable(a)) == a
    assert dict_to_hashable({}) == frozenset() and hashable_to_dict(frozenset()) == {}
    assert hashable_to_dict(dict_to_hashable({"t": (1, 2), "e": []})) == {"t": [1, 2], "e": []}
    assert dict_to_hashable(None) is None and hashable_to_dict(None) is None


@pytest.mark.parametrize("bad", [{"s": {1}}, {1: 0, "a": 0}, {"deep": {"x": [{"s": {1}}]}}, {"t": ({"a": 1},)}])
def test_unhashable_or_unorderable_configurations_are_type_errors(bad):
    with pytest.raises(TypeError):
        dict_to_hashable(bad)


def test_thaw_refuses_malformed_pairs():
    with pytest.raises(ValueError):
        hashable_to_dict(frozenset({(1, 2, 3)}))


class S:
    def __init__(self, em_invoker, url, *, idx):
        self.em_invoker, self.url, self.idx = em_invoker, url, idx

    def with_vector(self, url, dims=None):
        self.vector_url, self.dims = url, dims

    def with_fulltext(self):
        self.fulltext_on = True


class Invoker:
    def __init__(self, *, model_name, dimensions=None):
        self.model_name, self.dimensions = model_name, dimensions


def test_one_option_reaches_every_receiver_that_names_it():
    given = object()
    config = {"url": "http://x", "idx": "i", "dims": 3, "em_invoker": given}
    store = create_datastore_instance({"model_name": "m"}, config, Invoker, S)
    assert (store.url, store.vector_url, store.idx, store.dims, store.fulltext_on) == ("http://x", "http://x", "i", 3, True)
    assert isinstance(store.em_invoker, Invoker) and store.em_invoker.model_name == "m"
    assert config["em_invoker"] is given and list(config) == ["url", "idx", "dims", "em_invoker"]


@pytest.mark.parametrize(
    "vectorizer, config, message",
    [
        ({"model_name": "m"}, {"url": "u"}, "Missing required parameters: {'idx'}. Required parameters: "),
        ({"model_name": "m"}, {"url": "u", "idx": "i", "foo": 1}, "Invalid parameters for S or with_vector(): {'foo'}"),
        ({"model_name": "m", "bar": 1}, {"url": "u", "idx": "i"}, "Invalid parameters for Invoker: {'bar'}"),
        ({}, {"url": "u", "idx": "i"}, "Missing required parameters: {'model_name'}. Required parameters: {'model_name'}, Provided: set()"),
    ],
)
def test_refusals(vectorizer, config, message):
    with pytest.raises(ValueError) as raised:
        create_datastore_instance(vectorizer, config, Invoker, S)
    assert str(raised.value).startswith(message)


def test_store_without_with_vector_and_open_signatures(caplog):
    class NoVector:
        def __init__(self, **kwargs):
            pass

    with pytest.raises(ValueError, match="NoVector must have a 'with_vector' method") as raised:
        create_datastore_instance({"model_name": "m"}, {}, Invoker, NoVector)
    assert raised.value.__cause__ is None

    class Open:
        def __init__(self, *, em_invoker, **kwargs):
            self.kwargs = kwargs

        def with_vector(self):
            pass

    caplog.set_level(logging.DEBUG)
    with pytest.raises(AttributeError):
        create_datastore_instance({"model_name": "m"}, {"x": 1}, Invoker, type("Bare", (Open,), {}))
    assert "Data store class Bare or with_vector() method accepts **kwargs" in caplog.messages


def test_parameter_lists_of_native_and_host_targets():
    accepts, valid = _analyze_signature(ElasticsearchDataStore)
    assert not accepts and {"em_invoker", "url", "index_name"} <= valid and "self" not in valid
    signature, valid = _get_signature_and_valid_params(ChromaDataStore)
    assert _get_required_params(signature, valid) == {"em_invoker", "collection_name"}
    assert _analyze_signature(ChromaDataStore.with_vector) == (False, {"em_invoker"})
    assert _filter_kwargs_by_signature(OpenAIEMInvoker, {"model_name": "m", "zzz": 1}) == {"model_name": "m"}
    bound = S(None, "u", idx="i").with_vector
    assert _get_signature_and_valid_params(bound)[1] == {"url", "dims"}
    assert _get_signature_and_valid_params(S.with_vector)[1] == {"self", "url", "dims"}


def test_native_parameter_lists_outlast_the_loading_of_the_optional_groups():
    # A group's module, loaded later, presents the classes of every module of the package; the
    # store's own functions stay the ones whose parameters native code registered.
    groups = [name for name in ("sorvane._native_image", "sorvane._native_pii") if importlib.util.find_spec(name)]
    assert [importlib.import_module(name).__name__ for name in groups] == groups
    assert _analyze_signature(ChromaDataStore.with_vector) == (False, {"em_invoker"})


def test_variadic_keywords_switch_the_name_check_off_but_pass_nothing(caplog):
    class OpenInvoker:
        def __init__(self, **kwargs):
            self.received = kwargs

    caplog.set_level(logging.DEBUG)
    store = create_datastore_instance({"model_name": "m", "kwargs": 1}, {"url": "u", "idx": "i"}, OpenInvoker, S)
    assert "Embedding class OpenInvoker accepts **kwargs" in caplog.messages
    assert store.em_invoker.received == {"kwargs": 1}
