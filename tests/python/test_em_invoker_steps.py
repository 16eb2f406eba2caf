"""A Python embedding model derived from ours is asked for vectors by the native stores through
its `invoke`, plain or a coroutine; an answer the store cannot pair with its texts is refused
naming the step, and nothing is stored."""

import pytest

from sorvane.indexer.vector import VectorDBIndexer
from sorvane.platform.inference import BaseEMInvoker
from test_indexer_vector import chunk, local_chroma


def embedder(answer):
    class Embedder(BaseEMInvoker):
        def __init__(self, *, model_name):
            self.model_name = model_name

        def invoke(self, texts):
            return answer(texts)

    return Embedder


def index_then_read(invoker_class, collection):
    indexer = VectorDBIndexer(em_invoker_map={"local": invoker_class})
    options = local_chroma(collection)
    result = indexer.index_file_chunks([chunk(i) for i in range(3)], "f", **options)
    return result, [c["text"] for c in indexer.get_file_chunks("f", **options)["chunks"]]


async def later(value):
    return value


# (what invoke answers for the texts, words of the failure)
WRONG_VECTORS = [
    (lambda texts: "vectors", "invoke returned str, expected List[List[float]]"),
    (lambda texts: [[1.0, 2.0]], "invoke returned 1 vectors for 3 texts"),
    (lambda texts: [["x"] for _ in texts], "invoke returned list[list[str]], expected List[List[float]]"),
    (lambda texts: later(None), "invoke returned NoneType, expected List[List[float]]"),
]


@pytest.mark.parametrize("answer, words", WRONG_VECTORS)
def test_vectors_the_store_cannot_use_are_refused_naming_the_step(answer, words, request):
    result, stored = index_then_read(embedder(answer), request.node.name[-40:].replace("[", "-").strip("]"))
    assert result["success"] is False and words in result["error_message"]
    assert stored == []


@pytest.mark.parametrize("answer", [lambda texts: [[float(len(t)), 1.0] for t in texts],
                                    lambda texts: later([[float(len(t)), 1.0] for t in texts])],
                         ids=["plain", "coroutine"])
def test_the_store_embeds_through_the_replacement(answer, request):
    asked = []

    def recorded(texts):
        asked.append(list(texts))
        return answer(texts)

    result, stored = index_then_read(embedder(recorded), f"embeds-{request.node.callspec.id}")
    assert result["success"] and stored == ["text 0", "text 1", "text 2"]
    assert sorted(text for texts in asked for text in texts) == ["text 0", "text 1", "text 2"]


def test_ours_refuses_a_class_that_gives_no_service_naming_it():
    class Deferring(BaseEMInvoker):
        def invoke(self, texts):
            return super().invoke(texts)

    with pytest.raises(NotImplementedError, match="Deferring does not implement invoke"):
        Deferring().invoke(["a"])
