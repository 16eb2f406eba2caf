"""The stores that keep files open let go of them on close() and at the end of a with-block, as
sqlite3 connections do; a closed store refuses further use in words of its own."""

import os
import pickle

import pytest

from sorvane.platform.core import Chunk
from sorvane.platform.datastore import ChromaDataStore, HybridCache


class LengthEmbedder:
    def invoke(self, texts):
        return [[float(len(text)), 1.0] for text in texts]


def files_open_under(folder):
    """The descriptors of this process that point at files under `folder`."""
    prefix = os.path.realpath(folder) + os.sep
    found = []
    for name in os.listdir("/proc/self/fd"):
        try:
            target = os.readlink(f"/proc/self/fd/{name}")
        except OSError:
            continue  # closed while the folder was read (the listing's own descriptor)
        if target.startswith(prefix):
            found.append(target)
    return found


def open_cache(folder):
    cache = HybridCache(folder / "cache.sqlite")
    cache.store("key", {"value": 1})
    return cache, lambda: cache.retrieve("key")


def open_chroma(folder):
    store = ChromaDataStore(collection_name="docs", persist_directory=str(folder / "chroma"),
                            em_invoker=LengthEmbedder())
    store.with_vector()
    store.vector.create([Chunk(id="1", content="text")])
    return store, lambda: store.get_size()


STORES = {"HybridCache": open_cache, "ChromaDataStore": open_chroma}


@pytest.mark.parametrize("name", STORES)
def test_close_releases_the_files_and_a_closed_store_refuses_use(tmp_path, name):
    store, use = STORES[name](tmp_path)
    use()
    assert files_open_under(tmp_path)
    store.close()
    assert files_open_under(tmp_path) == []
    with pytest.raises(ValueError, match=f"^{name} is closed$") as refused:
        use()
    assert pickle.loads(pickle.dumps(refused.value)).args == refused.value.args
    store.close()  # closing again is harmless
    assert files_open_under(tmp_path) == []


@pytest.mark.parametrize("name", STORES)
@pytest.mark.parametrize("raises", [False, True], ids=["ends", "raises"])
def test_leaving_a_with_block_closes_the_store(tmp_path, name, raises):
    store, use = STORES[name](tmp_path)

    class Stop(Exception):
        pass

    try:
        with store as entered:
            assert entered is store
            use()
            assert files_open_under(tmp_path)
            if raises:
                raise Stop
    except Stop:
        pass  # the block's own error goes on past the store
    else:
        assert not raises
    assert files_open_under(tmp_path) == []
    with pytest.raises(ValueError, match="is closed"):
        use()


def test_what_a_closed_cache_stored_in_its_file_is_found_again(tmp_path):
    with HybridCache(tmp_path / "cache.sqlite") as cache:
        cache.store("key", [1, "two"])
    with HybridCache(tmp_path / "cache.sqlite", memory_entries=0) as again:
        assert again.retrieve("key") == [1, "two"]


def test_a_closed_chroma_store_refuses_its_capabilities_too(tmp_path):
    store, _ = open_chroma(tmp_path)
    vector = store.vector
    store.close()
    with pytest.raises(ValueError, match="^ChromaDataStore is closed$"):
        vector.delete(filters=None)
