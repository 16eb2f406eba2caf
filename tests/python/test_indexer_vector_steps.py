"""A subclass of the vector indexer that replaces one of its steps is called by every operation
that uses the step, and a replacement's wrong answer is refused naming the step, never stored."""

import pytest

from sorvane.indexer.vector import VectorDBIndexer
from test_indexer_vector import FilteringStore, PlainInvoker, chunk

OPTIONS = {"vectorizer_kwargs": {"model": "local/m"}, "db_engine": "py", "db_config": {"name": "n"}}


class IdStore(FilteringStore):
    """A store written in Python that keeps one record per id, as the search engines do."""

    async def create(self, chunks):
        for c in chunks:
            self.records[c.id] = c

    async def delete(self, filters=None):
        for c in self._select(filters):
            del self.records[c.id]
        return {"deleted": 1}


def made(cls):
    return cls(data_store_map={"py": IdStore}, em_invoker_map={"local": PlainInvoker})


def store_of(indexer):
    return indexer._get_or_create_datastore_instance(OPTIONS["vectorizer_kwargs"], "py", OPTIONS["db_config"])


def held(indexer):
    """What the indexer's store holds: sorted (chunk id, file id, text) of each record."""
    return sorted((record.id, record.metadata["file_id"], record.content)
                  for record in store_of(indexer).records.values())


def filled(cls):
    """An indexer of `cls` whose store holds chunks c0..c3 of file "f" and c9 of file "g", written by ours."""
    ours = made(VectorDBIndexer)
    assert ours.index_file_chunks([chunk(i) for i in range(4)], "f", **OPTIONS)["success"]
    assert ours.index_chunk(chunk(9, file_id="g"), **OPTIONS)["success"]
    indexer = made(cls)
    indexer._create_datastore_instance_cached = ours._create_datastore_instance_cached  # the same store
    return indexer


OPERATIONS = {
    "index_file_chunks": lambda ix: ix.index_file_chunks([chunk(i, "f") for i in range(5)], "f", batch_size=2,
                                                         **OPTIONS),
    "index_chunks": lambda ix: ix.index_chunks([chunk(i, "h") for i in range(3)], batch_size=2, **OPTIONS),
    "index_chunk": lambda ix: ix.index_chunk(chunk(7), **OPTIONS),
    "get_chunk": lambda ix: ix.get_chunk("c1", "f", **OPTIONS),
    "get_file_chunks": lambda ix: ix.get_file_chunks("f", size=3, **OPTIONS),
    "update_chunk": lambda ix: ix.update_chunk(chunk(2, extra="new"), **OPTIONS),
    "update_chunk_metadata": lambda ix: ix.update_chunk_metadata("c2", "f", {"more": 1}, **OPTIONS),
    "delete_chunk": lambda ix: ix.delete_chunk("c3", "f", **OPTIONS),
    "delete_file_chunks": lambda ix: ix.delete_file_chunks("g", **OPTIONS),
}

# Each step, with the operations that must call a replacement of it.
STEP_USERS = [
    ("_validate_index_params", ["index_file_chunks", "index_chunks"]),
    ("_convert_elements_to_chunks", ["index_file_chunks", "index_chunks"]),
    ("_convert_element_to_chunk", ["index_file_chunks", "index_chunks", "index_chunk", "update_chunk"]),
    ("_split_into_batches", ["index_file_chunks", "index_chunks"]),
    ("_process_batches", ["index_file_chunks", "index_chunks"]),
    ("_convert_chunks_to_elements", ["get_chunk", "get_file_chunks", "update_chunk", "update_chunk_metadata"]),
    ("_vector_delete_by_filter", ["delete_chunk", "delete_file_chunks"]),
]


def recording(step, calls):
    def replacement(self, *args, **kwargs):
        calls.append(step)
        return getattr(super(Recording, self), step)(*args, **kwargs)

    Recording = type("Recording", (VectorDBIndexer,), {step: replacement})
    return Recording


@pytest.mark.parametrize("step, users", STEP_USERS, ids=[step for step, _ in STEP_USERS])
def test_each_operation_calls_a_replaced_step_and_answers_as_the_base_does(step, users):
    for name, operation in OPERATIONS.items():
        calls = []
        replaced = filled(recording(step, calls))
        base = filled(VectorDBIndexer)
        calls.clear()
        answered = operation(replaced)
        assert (step in calls) == (name in users), name
        assert answered == operation(base), name
        assert held(replaced) == held(base), name


def lose_the_last(self, full_list, batch_size):
    return super(type(self), self)._split_into_batches(full_list, batch_size)[:-1]


def repeat_the_first(self, full_list, batch_size):
    batches = super(type(self), self)._split_into_batches(full_list, batch_size)
    return [batches[0]] + batches


def swap_two(self, full_list, batch_size):
    return [[full_list[1], full_list[0], *full_list[2:]]]


def one_chunk_short(self, elements):
    return super(type(self), self)._convert_elements_to_chunks(elements)[1:]


def no_elements(self, chunks):
    return []


SPLIT_REFUSAL = "_split_into_batches returned batches that do not hold the 5 records given, each once and in order"

# (step, replacement, operation, words of the failure result's error_message)
WRONG_ANSWERS = [
    ("_split_into_batches", lose_the_last, "index_file_chunks", SPLIT_REFUSAL),
    ("_split_into_batches", repeat_the_first, "index_file_chunks", SPLIT_REFUSAL),
    ("_split_into_batches", swap_two, "index_file_chunks", SPLIT_REFUSAL),
    ("_split_into_batches", lambda self, full_list, batch_size: "batches", "index_file_chunks",
     "_split_into_batches returned str, expected"),
    ("_split_into_batches", lambda self, full_list, batch_size: [["c1"]], "index_chunks",
     "_split_into_batches returned list[list[str]], expected List[List[sorvane.platform.core.Chunk]]"),
    ("_convert_element_to_chunk", lambda self, element: element.text, "index_chunk",
     "_convert_element_to_chunk returned str, expected sorvane.platform.core.Chunk"),
    ("_convert_element_to_chunk", lambda self, element: None, "index_file_chunks",
     "_convert_element_to_chunk returned NoneType, expected sorvane.platform.core.Chunk"),
    ("_convert_elements_to_chunks", one_chunk_short, "index_file_chunks",
     "_convert_elements_to_chunks returned 4 chunks for 5 elements"),
    ("_vector_delete_by_filter", lambda self, capability, engine, filters: None, "delete_chunk",
     "_vector_delete_by_filter returned NoneType, expected dict"),
]


@pytest.mark.parametrize("step, replacement, operation, words", WRONG_ANSWERS)
def test_a_wrong_answer_is_refused_naming_the_step_and_nothing_is_written(step, replacement, operation, words):
    indexer = filled(type("Lying", (VectorDBIndexer,), {step: replacement}))
    before = held(indexer)
    result = OPERATIONS[operation](indexer)
    assert result["success"] is False and words in result["error_message"]
    assert held(indexer) == before


# Reads raise what they meet: a wrong answer of the chunk step reaches the caller.
WRONG_READS = [
    (no_elements, "get_chunk", ValueError, "_convert_chunks_to_elements returned 0 elements for 1 chunks"),
    (no_elements, "get_file_chunks", ValueError, "_convert_chunks_to_elements returned 0 elements for 3 chunks"),
    (lambda self, chunks: "elements", "get_chunk", TypeError, "_convert_chunks_to_elements returned str"),
    (lambda self, chunks: [1] * len(chunks), "get_file_chunks", TypeError,
     "_convert_chunks_to_elements returned list[int], expected List[Element]"),
]


@pytest.mark.parametrize("replacement, operation, error, words", WRONG_READS)
def test_a_wrong_answer_of_the_chunk_step_is_raised_naming_it(replacement, operation, error, words):
    indexer = filled(type("Lying", (VectorDBIndexer,), {"_convert_chunks_to_elements": replacement}))
    with pytest.raises(error, match=words.replace("[", "\\[")):
        OPERATIONS[operation](indexer)


def test_a_check_that_lets_a_bad_batch_size_through_still_leaves_nothing_to_split():
    indexer = filled(type("Lenient", (VectorDBIndexer,), {"_validate_index_params": lambda self, b, m: None}))
    with pytest.raises(ValueError, match="batch_size must be greater than 0"):
        indexer.index_chunks([chunk(1)], batch_size=0, **OPTIONS)


def test_a_replaced_batch_writer_that_fails_part_way_leaves_the_files_old_chunks():
    def first_batch_then_fail(self, batches, vector_capability, max_retries=3):
        super(type(self), self)._process_batches(batches[:1], vector_capability, max_retries)
        raise RuntimeError("store went away")

    indexer = filled(type("Failing", (VectorDBIndexer,), {"_process_batches": first_batch_then_fail}))
    before = held(indexer)
    result = indexer.index_file_chunks([chunk(i, extra="new") | {"text": f"new {i}"} for i in range(6)], "f",
                                       batch_size=2, **OPTIONS)
    assert result == {"success": False, "error_message": "store went away", "total": 0}
    assert held(indexer) == before


def test_the_steps_run_ours_when_called_directly():
    indexer = filled(VectorDBIndexer)
    records = indexer._convert_elements_to_chunks([])
    assert records == [] and indexer._split_into_batches([], 3) == []
    element = indexer._convert_chunks_to_elements([store_of(indexer).records["c1"]])[0]
    assert element.text == "text 1" and element.structure == "uncategorized"
    with pytest.raises(ValueError, match="batch_size must be greater than 0"):
        indexer._validate_index_params(0, 1)


class Capabilities:
    """Something with a store's capabilities but none of its switches: no store the factory makes."""

    def __init__(self, store):
        self.vector = self.fulltext = store


# (step, replacement answering no data store, words of the type it answered)
WRONG_STORES = [
    ("_get_or_create_datastore_instance", lambda self, vectorizer_kwargs, db_engine, db_config: None, "NoneType"),
    ("_get_or_create_datastore_instance",
     lambda self, vectorizer_kwargs, db_engine, db_config: Capabilities(store_of(made(VectorDBIndexer))),
     "Capabilities"),
    ("_create_datastore_instance_cached", lambda self, vectorizer, config, provider, engine: "store", "str"),
]


@pytest.mark.parametrize("operation", ["index_file_chunks", "get_chunk", "delete_file_chunks", "update_chunk"])
@pytest.mark.parametrize("step, replacement, answered", WRONG_STORES)
def test_a_store_step_answering_no_data_store_is_refused_naming_it(step, replacement, answered, operation):
    indexer = made(type("Lying", (VectorDBIndexer,), {step: replacement}))
    with pytest.raises(TypeError, match=f"^{step} returned {answered}, expected sorvane.platform.datastore.BaseDataStore$"):
        OPERATIONS[operation](indexer)


def test_a_store_step_answering_a_store_of_its_own_is_used():
    other = made(VectorDBIndexer)
    indexer = made(type("Elsewhere", (VectorDBIndexer,), {
        "_get_or_create_datastore_instance": lambda self, vectorizer_kwargs, db_engine, db_config: store_of(other)}))
    assert indexer.index_chunk(chunk(4), **OPTIONS)["success"]
    assert held(other) == [("c4", "f", "text 4")]
