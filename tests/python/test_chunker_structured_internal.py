"""The stages of the structured element chunker called from Python, and the Python overrides
of the stages that `chunk` runs."""

import pytest

from sorvane.chunker.structured_element import StructuredElementChunker
from sorvane.chunker.structured_element.chunk_enricher import enrich_chunk
from sorvane.model.element import Element, ElementMetadata

BASE = {"source": "doc.pdf", "source_type": "pdf", "loaded_datetime": "2024-05-01 10:00:00"}
DEFAULT_IDS = "-StructuredElementChunker-1800-360-4000-0-markdown-True-"


def record(text, structure="paragraph", **metadata):
    return Element.from_dict({"text": text, "structure": structure, "metadata": {**BASE, **metadata}})


def item(text, structure="paragraph", **metadata):
    return {"text": text, "structure": structure, "metadata": {**BASE, **metadata}}


def document():
    return [record("Intro", "title"), record("Hello there."), record("[image_1]", "image"),
            record("Part", "heading 1"), record("More text."), record("", "table", raw_table=[["a"], ["b"]])]


@pytest.fixture
def chunker():
    return StructuredElementChunker()


# ---- the stages on their own ----------------------------------------------------------------------

@pytest.mark.parametrize("excluded, kept", [
    (None, ["title", "paragraph", "heading 1", "paragraph", "table"]),
    ([], ["title", "paragraph", "image", "heading 1", "paragraph", "table"]),
    (["paragraph", "table"], ["title", "image", "heading 1"]),
])
def test_filter_elements(chunker, excluded, kept):
    elements = document()
    result = chunker._filter_elements(elements, excluded)
    assert [element.structure for element in result] == kept
    assert all(any(element is original for original in elements) for element in result)


def test_split_by_heading_starts_a_section_at_each_heading_after_text(chunker):
    elements = [record("T", "title"), record("H", "heading 1"), record("a"), record("H2", "heading 2"),
                record("b"), record("c"), record("H3", "heading 1")]
    sections = StructuredElementChunker._split_by_heading(elements)
    assert [[element.text for element in section] for section in sections] == [["T", "H", "a"], ["H2", "b", "c"],
                                                                               ["H3"]]
    assert sections[1][0] is elements[3]


def test_original_chunk_keeps_document_order_and_passes_media_through(chunker):
    elements = document()
    chunks = chunker._original_chunk(elements, ElementMetadata(**BASE), enrich_chunk)
    assert [(chunk.text, chunk.structure) for chunk in chunks] == [
        ("# Intro\nHello there.", "uncategorized"), ("[image_1]", "image"), ("## Part\nMore text.", "uncategorized"),
        ("|    | 0   |\n|---:|:----|\n|  0 | a   |\n|  1 | b   |", "table")]
    assert chunks[1] is elements[2]
    assert chunks[0].metadata.model_dump() == BASE


def test_chunk_texts_of_an_empty_run_is_empty_and_a_run_becomes_marked_text(chunker):
    base = ElementMetadata(**BASE)
    assert chunker._chunk_texts([], base, enrich_chunk) == []
    chunks = chunker._chunk_texts([record("Head", "heading 2"), record("Body.")], base, chunk_enricher=enrich_chunk)
    assert [chunk.text for chunk in chunks] == ["### Head\nBody."]


def test_chunk_table_keeps_the_table_metadata_on_the_first_piece(chunker):
    table = record("", "table", raw_table=[["a"], ["b"]], upper_table_caption="Cap")
    chunks = chunker._chunk_table(table, ElementMetadata(**BASE), enrich_chunk)
    assert len(chunks) == 1 and chunks[0].text.startswith("Cap\n\n|")
    metadata = chunks[0].metadata.model_dump()
    assert metadata["upper_table_caption"] == "Cap" and len(metadata["table_id"]) == 64


def test_single_chunk_emit_non_text_puts_everything_in_one_chunk_then_the_media(chunker):
    elements = [record("T", "title"), record("text"), record("[image_1]", "image")]
    chunks = chunker._single_chunk_emit_non_text(elements, ElementMetadata(**BASE), enrich_chunk)
    assert [chunk.text for chunk in chunks] == ["# T\ntext\n\n[image_1]\n\n", "[image_1]"]
    assert chunks[1] is elements[2]


def test_smart_bypass_takes_a_small_document_whole():
    chunker = StructuredElementChunker(enable_smart_bypass=True, small_document_threshold_chars=1000)
    chunks = chunker._smart_bypass([record("T", "title"), record("a"), record("b")], ElementMetadata(**BASE),
                                   enrich_chunk)
    assert [chunk.text for chunk in chunks] == ["# T\na\n\nb\n\n"]


def test_heading_chunk_emit_non_text_goes_section_by_section():
    chunker = StructuredElementChunker(small_document_threshold_chars=12)
    elements = [record("A", "title"), record("short"), record("B", "heading 1"), record("a longer section text")]
    chunks = chunker._heading_chunk_emit_non_text(elements, ElementMetadata(**BASE), enrich_chunk)
    assert [chunk.text for chunk in chunks] == ["# A\nshort\n\n", "## B\na longer section text"]


def test_stages_refuse_an_unfit_enricher(chunker):
    with pytest.raises(ValueError):
        chunker._original_chunk(document(), ElementMetadata(**BASE), None)


def test_hierarchical_metadata_is_written_into_the_given_chunks(chunker):
    chunks = [record("# Intro\nHello."), record("more"), record("## Part\nText.")]
    result = chunker._add_hierarchical_element_metadata(chunks)
    assert result is chunks
    assert [chunk.text for chunk in chunks] == ["Intro\nHello.", "Intro\n\nmore", "Intro\n\nPart\nText."]
    assert chunks[1].metadata.title == "Intro"
    assert getattr(chunks[2].metadata, "heading 1") == "Part"


def test_relation_metadata_names_the_chunker_settings_and_neighbours(chunker):
    chunks = [record("a"), record("b")]
    result = chunker._add_chunks_relation_metadata(chunks, document(), file_id="F")
    assert result is chunks
    assert [chunk.metadata.chunk_id for chunk in chunks] == [f"F{DEFAULT_IDS}1", f"F{DEFAULT_IDS}2"]
    assert chunks[0].metadata.next_chunk == f"F{DEFAULT_IDS}2" and chunks[1].metadata.previous_chunk == f"F{DEFAULT_IDS}1"
    derived = chunker._add_chunks_relation_metadata([record("x")], [record("one"), record("two")])
    import hashlib
    assert derived[0].metadata.file_id == hashlib.sha256(b"one\ntwo").hexdigest()


# ---- overrides that chunk runs --------------------------------------------------------------------

def test_chunk_runs_the_python_filter():
    class KeepHeaders(StructuredElementChunker):
        def _filter_elements(self, structured_elements, excluded_structures=None):
            return [element for element in structured_elements if element.structure == "header"]

    result = KeepHeaders().chunk([item("Top", "header"), item("body")])
    assert [chunk["text"] for chunk in result] == ["Top"]


def test_chunk_runs_the_python_strategy_with_a_callable_enricher():
    seen = []

    class OneChunkPerElement(StructuredElementChunker):
        def _original_chunk(self, elements, base_metadata, chunk_enricher):
            seen.append(base_metadata.source)
            chunks = []
            for element in elements:
                chunk = Element(text=element.text.upper(), metadata=base_metadata.model_copy())
                chunks.append(chunk_enricher(chunk, [element]))
            return chunks

    result = OneChunkPerElement().chunk([item("a"), item("b")], file_id="F")
    assert seen == ["doc.pdf"]
    assert [chunk["text"] for chunk in result] == ["A", "B"]
    assert result[1]["metadata"]["chunk_id"] == f"F{DEFAULT_IDS}2"


def test_chunk_runs_the_python_bypass_only_when_the_bypass_is_on():
    class Marked(StructuredElementChunker):
        def _smart_bypass(self, elements, base_metadata, chunk_enricher):
            chunks = super()._smart_bypass(elements, base_metadata, chunk_enricher)
            for chunk in chunks:
                chunk.text = "bypass: " + chunk.text
            return chunks

    assert Marked(enable_smart_bypass=True).chunk([item("a")])[0]["text"] == "bypass: a\n\n"
    assert Marked().chunk([item("a")])[0]["text"] == "a"


def test_chunk_runs_the_python_metadata_stages():
    class Custom(StructuredElementChunker):
        def _add_hierarchical_element_metadata(self, chunked_elements):
            for chunk in chunked_elements:
                chunk.metadata.context = "custom"
            return chunked_elements

        def _add_chunks_relation_metadata(self, chunked_elements, elements, file_id=None):
            for i, chunk in enumerate(chunked_elements):
                chunk.metadata.chunk_id = f"{file_id}:{i}:{len(elements)}"
            return chunked_elements

    result = Custom().chunk([item("Title", "title"), item("text"), item("foot", "footer")], file_id="doc")
    assert [chunk["metadata"]["chunk_id"] for chunk in result] == ["doc:0:3"]
    assert result[0]["metadata"]["context"] == "custom"
    # The heading marks stay in the text: the native heading stage did not run.
    assert result[0]["text"].startswith("# Title")


def test_a_subclass_without_stage_overrides_chunks_like_the_plain_class():
    class Same(StructuredElementChunker):
        pass

    elements = [item("Intro", "title"), item("Hello."), item("", "table", raw_table=[["a"], ["b"]])]
    assert Same().chunk(elements, file_id="F") == StructuredElementChunker().chunk(elements, file_id="F")
