"""The data generator contract, the chunk relation generator and the package's deferred loading."""

import copy
import importlib
import logging
import re
import subprocess
import sys
import textwrap

import pytest

import sorvane.data_generator as data_generator
from sorvane.data_generator import BaseDataGenerator, ChunkRelationMetadataDataGenerator
from sorvane.data_generator.chunk_relation_metadata_data_generator import _CHUNK_RELATION_FIELDS

RELATION_KEYS = ["file_id", "chunk_id", "previous_chunk", "next_chunk", "parent_chunk", "children_chunk"]


def element(text, **extra):
    metadata = {"source": "doc.pdf", "source_type": "pdf", "loaded_datetime": "2026-01-01 00:00:00"}
    metadata.update(extra)
    return {"text": text, "structure": "paragraph", "metadata": metadata}


# ---- contract -------------------------------------------------------------------------------


def test_generator_without_generate_cannot_be_made():
    class Incomplete(BaseDataGenerator):
        pass

    with pytest.raises(TypeError, match="abstract method generate"):
        Incomplete()
    with pytest.raises(TypeError):
        BaseDataGenerator()

    class Upper(BaseDataGenerator):
        def generate(self, elements, **kwargs):
            return [dict(e, text=e["text"].upper()) for e in elements]

    assert Upper().generate([element("a")], anything=1)[0]["text"] == "A"
    assert isinstance(Upper(), BaseDataGenerator)
    assert BaseDataGenerator.__module__ == "sorvane.data_generator.base_data_generator"


# ---- chunk relations ------------------------------------------------------------------------


def test_three_elements_get_ids_links_and_order():
    elements = [element("one", page_number=1), element("two"), element("three")]
    before = copy.deepcopy(elements)
    out = ChunkRelationMetadataDataGenerator().generate(elements, file_id="f1", unrelated=object())
    assert elements == before
    base = "f1-ChunkRelationMetadataDataGenerator-"
    ids = [base + "1", base + "2", base + "3"]
    for i, item in enumerate(out):
        meta = item["metadata"]
        assert list(meta)[:3] == ["source", "source_type", "loaded_datetime"]
        assert list(meta)[-7:] == RELATION_KEYS + ["order"]
        assert meta["file_id"] == "f1"
        assert meta["chunk_id"] == ids[i]
        assert meta["previous_chunk"] == (ids[i - 1] if i else None)
        assert meta["next_chunk"] == (ids[i + 1] if i < 2 else None)
        assert meta["parent_chunk"] is None and meta["children_chunk"] is None
        assert meta["order"] == float(i + 1) and isinstance(meta["order"], float)
    assert out[0]["metadata"]["page_number"] == 1
    assert list(out[0]["metadata"]).index("page_number") == 3


def test_first_element_with_all_six_keys_passes_through_untouched(caplog):
    caplog.set_level(logging.INFO)
    elements = [element("a", **{k: None for k in RELATION_KEYS}), element("b")]
    assert ChunkRelationMetadataDataGenerator().generate(elements, file_id="x") is elements
    assert "order" not in elements[0]["metadata"]
    assert "Chunk relation metadata already exists. Skipping assignment." in caplog.messages


@pytest.mark.parametrize("elements", [[], None])
def test_empty_or_absent_list_comes_back_itself(elements, caplog):
    caplog.set_level(logging.INFO)
    assert ChunkRelationMetadataDataGenerator().generate(elements) is elements
    assert caplog.messages == [
        "Starting chunk relation metadata data generator.",
        "Input elements are empty. Skipping chunk relation metadata assignment.",
    ]


def test_missing_one_key_rewrites_all_and_existing_keys_keep_their_place():
    first = element("a", chunk_id="old", file_id="other", previous_chunk="p", next_chunk="n", parent_chunk="q")
    out = ChunkRelationMetadataDataGenerator().generate([first, element("b", file_id="zzz")], file_id="F")
    meta = out[0]["metadata"]
    assert list(meta)[3:] == ["chunk_id", "file_id", "previous_chunk", "next_chunk", "parent_chunk",
                              "children_chunk", "order"]
    assert meta["chunk_id"] == "F-ChunkRelationMetadataDataGenerator-1"
    assert out[1]["metadata"]["file_id"] == "F"


@pytest.mark.parametrize(
    "option, stored, expected_prefix",
    [
        ("", "abc", "abc-"),         # empty option: the first element's file id
        (None, "abc", "abc-"),
        (None, "", "-"),             # stored empty text is used as it is
        ("opt", "abc", "opt-"),
        (None, 7, "7-"),             # non-text ids in their text form
    ],
)
def test_file_id_resolution(option, stored, expected_prefix):
    kwargs = {} if option is None else {"file_id": option}
    out = ChunkRelationMetadataDataGenerator().generate([element("a", file_id=stored)], **kwargs)
    assert out[0]["metadata"]["chunk_id"] == expected_prefix + "ChunkRelationMetadataDataGenerator-1"


@pytest.mark.parametrize("file_id", [(1, 2), ("a", 3.5), [1, 2], {"a": 1}])
@pytest.mark.parametrize("call", ["generate", "_assign_metadata"])
def test_a_file_id_with_parts_names_the_chunks_as_written_and_comes_back_itself(call, file_id):
    generator = ChunkRelationMetadataDataGenerator()
    if call == "generate":
        metadata = [e["metadata"] for e in generator.generate([element("a"), element("b")], file_id=file_id)]
    else:
        from sorvane.model.element import Element

        records = generator._assign_metadata(Element.from_list_dict([element("a"), element("b")]), file_id)
        metadata = [{key: getattr(r.metadata, key) for key in RELATION_KEYS} for r in records]
    base = f"{file_id}-ChunkRelationMetadataDataGenerator-"
    assert [m["chunk_id"] for m in metadata] == [base + "1", base + "2"]
    assert metadata[1]["previous_chunk"] == base + "1"
    assert all(m["file_id"] is file_id for m in metadata)


def test_generated_file_id_is_logged_and_new_each_call(caplog):
    caplog.set_level(logging.INFO)
    generator = ChunkRelationMetadataDataGenerator()
    first = generator.generate([element("a")])[0]["metadata"]
    second = generator.generate([element("a")])[0]["metadata"]
    assert re.fullmatch(r"[0-9a-f]{32}", first["file_id"])
    assert first["file_id"] != second["file_id"]
    assert first["chunk_id"] == first["file_id"] + "-ChunkRelationMetadataDataGenerator-1"
    assert first["previous_chunk"] is None and first["next_chunk"] is None and first["order"] == 1.0
    assert f"No file_id provided. Generated UUID: {first['file_id']}" in caplog.messages
    assert "Successfully assigned chunk relation metadata to 1 elements." in caplog.messages
    assert {r.name for r in caplog.records} == {"ChunkRelationMetadataDataGenerator"}


@pytest.mark.parametrize(
    "bad, error",
    [
        ({"metadata": {"source": "s", "source_type": "t", "loaded_datetime": "d"}}, KeyError),
        ({"text": "a"}, KeyError),
        ({"text": "a", "metadata": {"source": "s"}}, ValueError),
    ],
)
def test_bad_elements_raise_before_anything_is_written(bad, error):
    good = element("a")
    with pytest.raises(error):
        ChunkRelationMetadataDataGenerator().generate([good, bad])
    assert "chunk_id" not in good["metadata"]


def test_subclass_logger_and_assign_metadata_in_place():
    class Mine(ChunkRelationMetadataDataGenerator):
        pass

    generator = Mine()
    assert generator.logger.name == "Mine"
    from sorvane.model.element import Element

    records = Element.from_list_dict([element("a"), element("b")])
    assert generator._assign_metadata(records, "f") is records
    assert records[1].metadata.previous_chunk == "f-ChunkRelationMetadataDataGenerator-1"
    assert records[1].metadata.order == 2.0
    assert _CHUNK_RELATION_FIELDS == tuple(RELATION_KEYS)


def test_a_generator_made_while_another_converts_its_arguments_keeps_its_own_class():
    from sorvane.data_generator.text_rewrite_data_generator.llm_text_rewrite_data_generator import (
        LLMTextRewriteDataGenerator,
    )

    class Inner(LLMTextRewriteDataGenerator):
        pass

    class Outer(LLMTextRewriteDataGenerator):
        pass

    made = []

    class Hyperparameters(dict):
        """Makes another generator while the outer constructor reads it."""

        def items(self):
            made.append(Inner())
            return super().items()

        def keys(self):
            made.append(Inner())
            return super().keys()

        def __iter__(self):
            made.append(Inner())
            return super().__iter__()

    outer = Outer(default_hyperparameters=Hyperparameters(temperature=0))
    assert made
    assert [m.logger.name for m in made] == ["Inner"] * len(made)
    assert outer.logger.name == "Outer"
    assert outer.model_api_keys == {} and made[0].model_api_keys == {}


# ---- package --------------------------------------------------------------------------------


def run_python(code):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True)


def test_package_exports_and_unknown_names():
    assert data_generator.__all__ == [
        "BaseDataGenerator", "ChunkRelationMetadataDataGenerator", "ImageCaptionDataGenerator",
        "LLMTextRewriteDataGenerator", "MultiModelImageCaptionDataGenerator", "PIITextAnonymizationDataGenerator",
    ]
    assert list(data_generator._OPTIONAL_IMPORTS) == [
        "ImageCaptionDataGenerator", "MultiModelImageCaptionDataGenerator", "PIITextAnonymizationDataGenerator"]
    for name in ["Foo", "imagecaptiondatagenerator"]:
        with pytest.raises(AttributeError) as raised:
            getattr(data_generator, name)
        assert str(raised.value) == f"module 'sorvane.data_generator' has no attribute '{name}'"


@pytest.mark.parametrize(
    "blocked, name, group",
    [
        ("sorvane._native_image", "ImageCaptionDataGenerator", "image"),
        ("sorvane._native_image", "MultiModelImageCaptionDataGenerator", "image"),
        ("sorvane._native_pii", "PIITextAnonymizationDataGenerator", "pii"),
    ],
)
def test_missing_group_names_class_and_group(blocked, name, group):
    result = run_python(f"""
        import sys
        sys.modules[{blocked!r}] = None
        import sorvane.data_generator as dg
        for attempt in range(2):
            try:
                getattr(dg, {name!r})
            except ImportError as error:
                assert isinstance(error.__cause__, ImportError), error.__cause__
                assert {name!r} not in vars(dg)
                print(str(error))
        dg.ChunkRelationMetadataDataGenerator().generate([])
        dg.LLMTextRewriteDataGenerator().generate([], text_rewrite_enabled=False)
        """)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert len(lines) == 2
    assert re.fullmatch(f"'{name}' requires the '{group}' extra. Install it with: `[^`]*{group}`", lines[0])


def test_optional_classes_resolve_once_and_load_nothing_more():
    result = run_python("""
        import sys
        import sorvane.data_generator as dg
        assert "sorvane._native_image" not in sys.modules
        assert "ImageCaptionDataGenerator" not in vars(dg)
        first = dg.ImageCaptionDataGenerator
        loaded = set(sys.modules)
        multi = dg.MultiModelImageCaptionDataGenerator
        assert set(sys.modules) == loaded
        assert vars(dg)["ImageCaptionDataGenerator"] is first and dg.ImageCaptionDataGenerator is first
        from sorvane.data_generator.image_data_generator import MultiModelImageCaptionDataGenerator
        assert multi is MultiModelImageCaptionDataGenerator
        assert first.__module__ == "sorvane.data_generator.image_data_generator.image_caption_data_generator"
        assert issubclass(first, dg.BaseDataGenerator)
        print("ok")
        """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ok"
