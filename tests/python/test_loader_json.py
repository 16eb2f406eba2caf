import json
import logging
import sys

import pytest

import sorvane.loader.json as json_package
from sorvane.loader import PipelineLoader
from sorvane.loader.exception import UnsupportedFileExtensionError
from sorvane.loader.json import JSONElementsLoader, VantiroJSONLoader
from sorvane.loader.json.json_elements_loader import JSON
from sorvane.model.element import Element


def test_package_exports_both_loaders_and_imports_their_modules():
    assert json_package.__all__ == ["JSONElementsLoader", "VantiroJSONLoader"]
    assert "sorvane.loader.json.json_elements_loader" in sys.modules
    assert "sorvane.loader.json.vantiro_json_loader" in sys.modules
    assert JSON == "json"
    assert JSONElementsLoader.__module__ == "sorvane.loader.json.json_elements_loader"
    assert VantiroJSONLoader.__module__ == "sorvane.loader.json.vantiro_json_loader"


def write(tmp_path, name, content):
    path = tmp_path / name
    path.write_bytes(content.encode() if isinstance(content, str) else content)
    return str(path)


# --- JSONElementsLoader ----------------------------------------------------------------------


@pytest.fixture
def chunked(fixtures):
    return str(fixtures / "json" / "chunked_elements.json")


def test_elements_come_back_normalised(chunked):
    stored = json.loads(open(chunked, encoding="utf-8").read())
    result = JSONElementsLoader().load(chunked, [{"text": "earlier"}])
    assert result == Element.to_list_dict(Element.from_list_dict(stored))
    assert list(result[0]) == ["text", "structure", "metadata"]
    assert list(result[0]["metadata"])[:4] == ["source", "source_type", "loaded_datetime", "order"]
    assert result[1]["structure"] == "uncategorized" and "score" not in result[1]
    assert result[3]["text"] == "Zürich – naïve café"


def test_no_file_id_leaves_the_identifiers_alone(chunked):
    for options in ({}, {"file_id": None}, {"file_id": ""}):
        result = JSONElementsLoader().load(chunked, **options)
        assert [e["metadata"].get("file_id", "absent") for e in result] == ["doc1", "doc1", "absent", None]
        assert result[0]["metadata"]["chunk_id"] == "doc1-7"


def test_file_id_rekeys_relations_of_elements_that_had_one(chunked):
    result = JSONElementsLoader().load(source=chunked, file_id="doc2", ttl=60)
    first = result[0]["metadata"]
    assert (first["file_id"], first["chunk_id"], first["next_chunk"], first["previous_chunk"],
            first["parent_chunk"], first["children_chunk"]) == ("doc2", "doc2-7", "doc2abc-1", None, "doc2doc1-2", None)
    assert list(first) == list(JSONElementsLoader().load(chunked)[0]["metadata"])  # key order kept
    assert first["order"] == 0 and first["page_number"] == 1
    second = result[1]["metadata"]
    assert (second["chunk_id"], second["previous_chunk"], second["next_chunk"], second["parent_chunk"]) == (
        "doc2-8", "doc2-7", None, "")
    # Without an old identifier (absent or null) only file_id changes; an absent one is added last.
    third = result[2]["metadata"]
    assert (third["chunk_id"], third["next_chunk"], list(third)[-1], third["file_id"]) == ("old-3", "old-4", "file_id", "doc2")
    assert result[3]["metadata"]["chunk_id"] == "doc1-9" and result[3]["metadata"]["file_id"] == "doc2"


def test_rekeying_step_is_reachable_and_a_subclass_replaces_it(chunked):
    meta = {"source": "s", "source_type": "json", "loaded_datetime": "d"}
    records = [
        Element.from_dict({"text": "a", "metadata": {**meta, "file_id": "doc1", "chunk_id": "doc1-7",
                                                      "next_chunk": "x-1", "previous_chunk": None}}),
        Element.from_dict({"text": "b", "metadata": {**meta, "chunk_id": "old-3"}}),
    ]
    assert JSONElementsLoader()._update_elements_file_id(records, "doc2") is records
    first, second = (record.metadata for record in records)
    assert (first.file_id, first.chunk_id, first.next_chunk, first.previous_chunk) == ("doc2", "doc2-7", "doc2x-1", None)
    assert (second.file_id, second.chunk_id) == ("doc2", "old-3")

    class Tagged(JSONElementsLoader):
        def _update_elements_file_id(self, elements, new_file_id):
            for element in super()._update_elements_file_id(elements, new_file_id):
                element.metadata.chunk_id = new_file_id + "-tagged"
            return elements

    assert {e["metadata"]["chunk_id"] for e in Tagged().load(chunked, file_id="doc2")} == {"doc2-tagged"}
    assert Tagged().load(chunked)[0]["metadata"]["chunk_id"] == "doc1-7"  # no file_id: the step does not run


def test_file_id_must_be_text(chunked):
    with pytest.raises(TypeError, match="file_id"):
        JSONElementsLoader().load(chunked, file_id=7)


def test_rekeying_refuses_relation_values_that_are_not_text(tmp_path):
    meta = {"source": "s", "source_type": "pdf", "loaded_datetime": "d", "file_id": "doc1"}
    path = write(tmp_path, "kids.json", json.dumps([{"text": "t", "metadata": {**meta, "children_chunk": ["doc1-2"]}}]))
    with pytest.raises(AttributeError):
        JSONElementsLoader().load(path, file_id="doc2")
    path = write(tmp_path, "num.json", json.dumps([{"text": "t", "metadata": {**meta, "file_id": 5, "chunk_id": "5-1"}}]))
    with pytest.raises(TypeError):
        JSONElementsLoader().load(path, file_id="doc2")


@pytest.mark.parametrize("loader, name", [(JSONElementsLoader, "JSON Elements Loader"),
                                          (VantiroJSONLoader, "Vantiro JSON Loader")])
def test_extension_is_checked_first(tmp_path, loader, name):
    with pytest.raises(UnsupportedFileExtensionError) as raised:
        loader().load(str(tmp_path / "missing.jsonl"))
    assert raised.value.message == f"File extension 'jsonl' is not supported for '{name}'"
    assert loader().load(write(tmp_path, "upper.JSON", "[]" if loader is JSONElementsLoader else "{}")) == []
    with pytest.raises(KeyError) as missing:
        loader().load()
    assert missing.value.args == ("source",)


@pytest.mark.parametrize("loader", [JSONElementsLoader, VantiroJSONLoader])
def test_file_level_failures(tmp_path, loader):
    with pytest.raises(FileNotFoundError):
        loader().load(str(tmp_path / "missing.json"))
    with pytest.raises(UnicodeDecodeError) as decode:
        loader().load(write(tmp_path, "latin1.json", b'{"data": ["caf\xe9"]}'))
    assert (decode.value.encoding, decode.value.start, decode.value.reason) == ("utf-8", 14, "invalid continuation byte")
    with pytest.raises(ValueError, match=r"line 2 column 5 \(char 13\)$"):
        loader().load(write(tmp_path, "broken.json", '{"data":\n [1,]}'))
    with pytest.raises(ValueError, match="^JSON nested deeper than 500 levels"):
        loader().load(write(tmp_path, "deep.json", "[" * 100000))
    with pytest.raises(ValueError, match="^Unexpected UTF-8 BOM"):
        loader().load(write(tmp_path, "bom.json", b"\xef\xbb\xbf[]"))
    with pytest.raises(ValueError, match=r"^Unexpected NUL character: line 1 column 3 \(char 2\)$"):
        loader().load(write(tmp_path, "nul.json", b'[]\0[{"text": "t", "structure": "x", "metadata": {}}]'))


@pytest.mark.parametrize("content, error", [
    ('{"a": 1}', TypeError),
    ("[1]", TypeError),
    ('[{"metadata": {}}]', KeyError),
    ('[{"text": "t"}]', KeyError),
    ('[{"text": "t", "metadata": {"source": "s"}}]', ValueError),
    ('[{"text": "t", "structure": null, "metadata": {"source": "s", "source_type": "x", "loaded_datetime": "d"}}]',
     ValueError),
])
def test_documents_that_are_not_element_lists(tmp_path, content, error):
    with pytest.raises(error):
        JSONElementsLoader().load(write(tmp_path, "bad.json", content))


def test_a_list_of_over_a_million_elements_is_not_refused_by_their_count(tmp_path):
    # Items that are no elements: the list is read, and its first item refused as no element.
    path = write(tmp_path, "many.json", '[{"text": "a, [b]"}, ' + "{}, " * 999_999 + "{}]")
    with pytest.raises(KeyError):
        JSONElementsLoader().load(path)


def test_an_element_with_200_000_metadata_members_comes_back_whole_and_in_order(tmp_path):
    # Values of every kind, keys of several scripts, and two keys given twice, which keep their
    # first place and take their last value, as json.load reads them.
    metadata = {"source": "s", "source_type": "json", "loaded_datetime": "d"}
    kinds = [lambda i: i, lambda i: f"text {i}", lambda i: i / 8, lambda i: [i, None, True],
             lambda i: {"at": i}, lambda i: 10**30 + i, lambda i: None, lambda i: "é" * (i % 5)]
    for i in range(200_000):
        metadata[f"clé {i}" if i % 3 == 0 else f"key{i:06d}"] = kinds[i % len(kinds)](i)
    text = json.dumps([{"text": "t", "structure": "paragraph", "metadata": metadata}])
    text = text[:-3] + ', "key000001": "again", "clé 3": "and again"}}]'
    expected = json.loads(text)[0]["metadata"]

    result = JSONElementsLoader().load(write(tmp_path, "wide.json", text))

    assert len(result) == 1
    assert list(result[0]["metadata"]) == list(expected)
    assert result[0]["metadata"] == expected
    assert expected["key000001"] == "again" and list(expected).index("key000001") == 4


# --- VantiroJSONLoader -----------------------------------------------------------------------


@pytest.fixture
def records(fixtures):
    return str(fixtures / "json" / "crawl_records.json")


@pytest.mark.parametrize("value, text", [
    (None, ""),
    ("  as is\n", "  as is\n"),
    (True, "True"),
    (False, "False"),
    (-12, "-12"),
    (1e-05, "1e-05"),
    (100.0, "100.0"),
    (1e16, "1e+16"),
    (0.1, "0.1"),
    (["x", "y"], '["x", "y"]'),
    ([True, None, {"k": 1.0}], '[true, null, {"k": 1.0}]'),
    ({"city": "Zürich", "q": 'a"b\n'}, '{"city": "Zürich", "q": "a\\"b\\n"}'),
])
def test_value_rule(value, text):
    assert VantiroJSONLoader()._normalize_value(value) == text
    if isinstance(value, (list, dict)):
        assert text == json.dumps(value, ensure_ascii=False)


def test_column_rule():
    rows = [{"a": 1, "b": 2}, {"b": 3, "c": 4}]
    loader = VantiroJSONLoader()
    assert loader._resolve_columns(rows, None) == ["a", "b", "c"]
    assert loader._resolve_columns(rows, ["c", "c", " "]) == ["c", "c", " "]
    for schema in ([], "a", 3):
        with pytest.raises(ValueError) as raised:
            loader._resolve_columns(rows, schema)
        assert str(raised.value) == "Invalid schema: must be a non-empty list of strings"
    for schema in (["a", ""], ["a", 1]):
        with pytest.raises(ValueError) as raised:
            loader._resolve_columns(rows, schema)
        assert str(raised.value) == "Invalid schema: all keys must be non-empty strings"


def test_one_table_element_per_record(records, caplog):
    caplog.set_level(logging.INFO, logger="VantiroJSONLoader")
    result = VantiroJSONLoader().load(records, [{"text": "earlier"}], ttl=30)
    assert len(result) == 2
    first, second = result
    assert first["structure"] == "table"
    lines = first["text"].split("\n")
    assert lines[:9] == ["source_url: https://example.org/a", "title: Zürich office", "score: 1e-05", "views: 100.0",
                         "reach: 1e+16", "ratio: 0.1", "count: 3", "active: True", 'tags: ["x", "y"]']
    assert lines[-2:] == ["missing: ", "extra: "]
    meta = first["metadata"]
    assert list(meta) == ["source", "source_type", "loaded_datetime", "source_url", "raw_table"]
    assert (meta["source"], meta["source_type"], meta["source_url"]) == ("crawl_records.json", "vantiro",
                                                                        "https://example.org/a")
    columns = ["source_url", "title", "score", "views", "reach", "ratio", "count", "active", "tags", "meta",
               "missing", "extra"]
    assert meta["raw_table"][0] == columns and meta["raw_table"][1][6] == "3"
    assert second["text"].startswith("source_url: \ntitle: Second\nline\n") and second["text"].endswith("extra: -7")
    assert second["metadata"]["source_url"] is None
    assert second["metadata"]["loaded_datetime"] == meta["loaded_datetime"]
    assert [(r.name, r.levelname, r.getMessage()) for r in caplog.records] == [
        ("VantiroJSONLoader", "INFO", f"Loading Vantiro JSON from source: {records}"),
        ("VantiroJSONLoader", "INFO", f"Loaded 2 elements from source: {records}"),
    ]


def test_numbers_beyond_a_double_are_values_like_any_other(tmp_path):
    digits = "9" * 400
    path = write(tmp_path, "huge.json", f'{{"data": [{{"a": 1e400, "b": [-1e999], "c": {digits}}}]}}')
    [element] = VantiroJSONLoader().load(path)
    assert element["text"] == f"a: inf\nb: [-Infinity]\nc: {digits}"


def test_schema_and_original_source(records):
    result = VantiroJSONLoader().load(records, schema=["title", "nowhere"], original_source="https://crawl/x")
    assert [e["text"] for e in result] == ["title: Zürich office\nnowhere: ", "title: Second\nline\nnowhere: "]
    assert result[0]["metadata"]["source"] == "https://crawl/x"
    assert result[0]["metadata"]["source_url"] == "https://example.org/a"
    assert result[1]["metadata"]["raw_table"] == [["title", "nowhere"], ["Second\nline", ""]]
    assert VantiroJSONLoader().load(records, original_source="", schema=None)[0]["metadata"]["source"] == \
        "crawl_records.json"
    with pytest.raises(ValueError, match="^Invalid schema: must be a non-empty list of strings$"):
        VantiroJSONLoader().load(records, schema=[])
    with pytest.raises(ValueError, match="^Invalid schema: all keys must be non-empty strings$"):
        VantiroJSONLoader().load(records, schema=["title", ""])


@pytest.mark.parametrize("content", ['{"data": []}', '{"other": 1}', '{"data": ["a", 1, null, [{}]]}',
                                     '{"data": "text"}', '{"data": {"a": {}}}'])
def test_files_without_records(tmp_path, caplog, content):
    caplog.set_level(logging.INFO, logger="VantiroJSONLoader")
    path = write(tmp_path, "empty.json", content)
    assert VantiroJSONLoader().load(path, schema=[""]) == []
    assert caplog.records[-1].getMessage() == f"No valid rows found in source: {path}"


@pytest.mark.parametrize("content, error", [
    ("[]", AttributeError), ('"data"', AttributeError), ("null", AttributeError),
    ('{"data": null}', TypeError), ('{"data": 3}', TypeError), ('{"data": true}', TypeError),
])
def test_payloads_that_cannot_hold_records(tmp_path, content, error):
    with pytest.raises(error):
        VantiroJSONLoader().load(write(tmp_path, "bad.json", content))


def test_loaders_run_in_a_pipeline(records):
    pipeline = PipelineLoader()
    pipeline.add_loader(VantiroJSONLoader())
    result = pipeline.load(records, ttl=5, schema=["count"])
    assert [e["text"] for e in result] == ["count: 3", "count: "]
    assert pipeline._get_pipeline_loader_cache_key_prefix() == "VantiroJSONLoader:{}_{}"
