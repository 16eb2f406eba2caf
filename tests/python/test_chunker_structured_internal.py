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


# ---- the operations inside the fused stages ------------------------------------------------------

RUN = [record("Alpha beta."), record("Gamma delta."), record("Epsilon zeta.")]


@pytest.mark.parametrize("elements, chunk, window, found", [
    # In the previous window: the end stays, the start is the element holding the text.
    (RUN, "Alpha beta.", (0, 0), (0, 0)),
    (RUN, "Alpha", (0, 2), (0, 2)),
    # Across a paragraph break: the end moves to the element that completes the chunk.
    (RUN, "beta.\n\nGamma", (0, 0), (0, 1)),
    # Overlap with the chunk before: the start search begins at its start.
    (RUN, "Gamma delta.\n\nEpsilon", (0, 1), (1, 2)),
    (RUN, "Epsilon zeta.", (0, 0), (2, 2)),
    # Repeated text inside the previous window maps there, to its latest occurrence.
    ([record("Same."), record("Other."), record("Same."), record("Tail.")], "Same.", (0, 2), (2, 2)),
    ([record("Same."), record("Other."), record("Same.")], "Same.", (0, 1), (0, 1)),
    # Marks are part of the searched text.
    ([record("Intro", "title"), record("Body text.")], "# Intro\nBody", (0, 0), (0, 1)),
])
def test_find_chunk_indices(chunker, elements, chunk, window, found):
    assert chunker._find_chunk_indices(chunk, elements, *window) == found
    assert StructuredElementChunker._find_chunk_indices(chunk=chunk, elements=elements, start_idx=window[0],
                                                        end_idx=window[1]) == found


@pytest.mark.parametrize("chunk, window, message", [
    # The window never moves back: text before its start is not searched.
    ("Alpha", (1, 1), "Chunk 'Alpha' not found in the provided elements."),
    ("missing", (0, 0), "Chunk 'missing' not found in the provided elements."),
    ("it's\n\\", (0, 0), "Chunk \"it's\\n\\\\\" not found in the provided elements."),
])
def test_find_chunk_indices_reports_a_chunk_not_found(chunker, chunk, window, message):
    with pytest.raises(ValueError) as error:
        chunker._find_chunk_indices(chunk, RUN, *window)
    assert str(error.value) == message


@pytest.mark.parametrize("context, structure, kept", [
    ({"title": "T", "heading 1": "A", "heading 2": "B"}, "heading 1", [("title", "T"), ("heading 1", "A")]),
    ({"title": "T", "heading 1": "A", "heading 2": "B"}, "title", [("title", "T")]),
    ({"title": "T", "heading 1": "A"}, "heading 3", [("title", "T"), ("heading 1", "A")]),
    # By position, not by level: a title after a heading stays behind it.
    ({"heading 1": "A", "title": "T"}, "heading 1", [("heading 1", "A")]),
    ({}, "title", []),
])
def test_generate_parent_structure_metadata(chunker, context, structure, kept):
    given = dict(context)
    result = chunker._generate_parent_structure_metadata(given, structure)
    assert list(result.items()) == kept
    assert given == context and result is not given


@pytest.mark.parametrize("included, chunk, context, excluded, text", [
    (True, "Body", {"title": "Annual report", "heading 1": "Revenue"}, [], "Annual report\nRevenue\n\nBody"),
    (True, "Revenue\nBody", {"title": "Annual report", "heading 1": "Revenue"}, ["heading 1"],
     "Annual report\n\nRevenue\nBody"),
    (True, "Annual report\nBody", {"title": "Annual report"}, ["title"], "Annual report\nBody"),
    (True, "Body", {}, [], "Body"),
    (False, "Body", {"title": "Annual report"}, [], "Body"),
])
def test_add_parent_structure_info_to_chunk_text(included, chunk, context, excluded, text):
    chunker = StructuredElementChunker(is_parent_structure_info_included=included)
    assert chunker._add_parent_structure_info_to_chunk_text(chunk, context, excluded) == text


def test_add_element_metadata_sets_the_entries_on_the_same_element(chunker):
    element = record("Body", title="Old", page_number=3)
    result = chunker._add_element_metadata(element, {"title": "New", "heading 1": "Part"})
    assert result is element
    assert element.metadata.title == "New" and getattr(element.metadata, "heading 1") == "Part"
    assert element.metadata.page_number == 3 and element.metadata.source == "doc.pdf"


def test_single_text_chunk_is_the_enricher_result_for_the_marked_text(chunker):
    elements = [record("Intro", "title"), record("Hello."), record("[image_1]", "image")]
    base = ElementMetadata(**BASE)
    seen = []

    def tag(chunk: Element, sources: list[Element]) -> Element:
        seen.append((chunk.structure, chunk.metadata.source, [source.text for source in sources]))
        chunk.text = "tagged: " + chunk.text
        return chunk

    chunk = chunker._single_text_chunk(elements, base, tag)
    assert chunk.text == "tagged: # Intro\nHello.\n\n[image_1]\n\n"
    assert chunk.structure == "uncategorized"
    assert seen == [("uncategorized", "doc.pdf", ["Intro", "Hello.", "[image_1]"])]
    plain = chunker._single_text_chunk(elements=elements, base_metadata=base, chunk_enricher=enrich_chunk)
    assert plain.text == "# Intro\nHello.\n\n[image_1]\n\n" and plain.metadata.source == "doc.pdf"
    with pytest.raises(ValueError):
        chunker._single_text_chunk(elements, base, None)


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


# ---- overrides that only defer to the class's own stage ---------------------------------------------

class DeferFilter(StructuredElementChunker):
    def _filter_elements(self, structured_elements, excluded_structures=None):
        return super()._filter_elements(structured_elements, excluded_structures)


class DeferOriginal(StructuredElementChunker):
    def _original_chunk(self, elements, base_metadata, chunk_enricher):
        return super()._original_chunk(elements, base_metadata, chunk_enricher)


class DeferBypass(StructuredElementChunker):
    def _smart_bypass(self, elements, base_metadata, chunk_enricher):
        return super()._smart_bypass(elements, base_metadata, chunk_enricher)


class DeferHierarchy(StructuredElementChunker):
    def _add_hierarchical_element_metadata(self, chunked_elements):
        return super()._add_hierarchical_element_metadata(chunked_elements)


class DeferRelations(StructuredElementChunker):
    def _add_chunks_relation_metadata(self, chunked_elements, elements, file_id=None):
        return super()._add_chunks_relation_metadata(chunked_elements, elements, file_id)


LONG = " ".join(f"Sentence {i} of the body says a little more." for i in range(60))

DEFERRING_DOCUMENTS = {
    "body line of the heading form": [
        item("Setup", "title"), item("# config comment\nkey = value"), item("More body."),
    ],
    "headings, tables and long text": [
        item("Guide", "title"), item(LONG), item("Install", "heading 1"), item("# not a heading either"),
        item("", "table", raw_table=[["name", "value"], ["# a", "1"], ["b", "2"]]),
        item("Details", "heading 2"), item(LONG + "\n# inside long text\n" + LONG), item("Next", "heading 1"),
        item("Tail."),
    ],
    "excluded and passed-through structures": [
        item("# running header", "header"), item("Report", "title"), item("# image caption", "image"),
        item("Body text."), item("# footer line", "footer"), item("Section", "heading 1"), item("# page 2", "page"),
        item("Closing words."),
    ],
}


@pytest.mark.parametrize("subclass", [DeferFilter, DeferOriginal, DeferBypass, DeferHierarchy, DeferRelations])
@pytest.mark.parametrize("bypass", [False, True])
@pytest.mark.parametrize("name", list(DEFERRING_DOCUMENTS))
def test_a_subclass_deferring_to_the_class_at_any_stage_chunks_like_the_class(subclass, bypass, name):
    elements = DEFERRING_DOCUMENTS[name]
    expected = StructuredElementChunker(enable_smart_bypass=bypass).chunk(elements)
    assert subclass(enable_smart_bypass=bypass).chunk(elements) == expected
    assert subclass(enable_smart_bypass=bypass).chunk(elements, file_id="F") == \
        StructuredElementChunker(enable_smart_bypass=bypass).chunk(elements, file_id="F")


def test_a_body_line_of_the_heading_form_stays_body_text_through_the_stages():
    chunks = DeferFilter().chunk(DEFERRING_DOCUMENTS["body line of the heading form"])
    assert chunks[0]["text"] == "Setup\n# config comment\nkey = value\n\nMore body."
    assert chunks[0]["metadata"]["title"] == "Setup"
