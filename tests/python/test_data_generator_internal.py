"""Python overrides of the steps that the data generators' `generate` runs."""

from sorvane.data_generator.chunk_relation_metadata_data_generator import ChunkRelationMetadataDataGenerator

BASE = {"source": "doc.pdf", "source_type": "pdf", "loaded_datetime": "2024-05-01 10:00:00"}


def element(text, **metadata):
    return {"text": text, "structure": "paragraph", "metadata": {**BASE, **metadata}}


def test_generate_runs_the_python_assign_step_and_returns_what_it_leaves():
    calls = []

    class Reversed(ChunkRelationMetadataDataGenerator):
        def _assign_metadata(self, elements, file_id):
            calls.append(([item.text for item in elements], file_id))
            assigned = super()._assign_metadata(elements, file_id)
            for item in assigned:
                item.metadata.order = -item.metadata.order
            return assigned[::-1]

    result = Reversed().generate([element("a"), element("b")], file_id="doc-7")
    assert calls == [(["a", "b"], "doc-7")]
    assert [item["text"] for item in result] == ["b", "a"]
    assert [item["metadata"]["order"] for item in result] == [-2.0, -1.0]
    assert result[1]["metadata"]["chunk_id"] == "doc-7-ChunkRelationMetadataDataGenerator-1"


def test_the_python_step_gets_the_generated_file_id_and_the_plain_class_is_unchanged():
    seen = []

    class Spy(ChunkRelationMetadataDataGenerator):
        def _assign_metadata(self, elements, file_id):
            seen.append(file_id)
            return super()._assign_metadata(elements, file_id)

    result = Spy().generate([element("a")])
    assert len(seen) == 1 and len(seen[0]) == 32 and result[0]["metadata"]["file_id"] == seen[0]
    plain = ChunkRelationMetadataDataGenerator().generate([element("a")], file_id="f")
    assert Spy().generate([element("a")], file_id="f") == plain
