import concurrent.futures
import contextvars
import hashlib
import sys
import json
import threading

import pytest

import sorvane.chunker as chunker_package
import sorvane.chunker.structured_element as structured_package
from sorvane.chunker import BaseChunker
from sorvane.chunker.structured_element import StructuredElementChunker
from sorvane.chunker.structured_element.chunk_enricher import enrich_audio_chunk, enrich_chunk, enrich_pdf_chunk
from sorvane.chunker.structured_element.structured_element_chunker import (
    BOUNDARY_STRUCTURES,
    NON_TEXT_STRUCTURE,
    default_text_splitter,
)
from sorvane.chunker.table import TableChunker
from sorvane.model import ValidationError
from sorvane.model.element import Element
from sorvane.platform.text_splitter import RecursiveCharacterTextSplitter

BASE = {"source": "doc.docx", "source_type": "docx", "loaded_datetime": "2024-05-01 10:00:00"}


def el(text, structure="paragraph", **metadata):
    return {"text": text, "structure": structure, "metadata": {**BASE, **metadata}}


def sha256(text):
    return hashlib.sha256(text.encode()).hexdigest()


def paragraph(i, length=400):
    return (f"Paragraph {i} " + "lorem ipsum dolor " * 40)[:length - 1] + "."


HEADING_KEYS = {"title", "heading 1", "heading 2", "heading 3", "heading 4", "heading 5", "heading 6"}


# ---------------------------------------------------------------------------------------------
# Contract and packages.

def test_base_chunker_is_abstract_and_packages_export_their_classes():
    class Incomplete(BaseChunker):
        pass

    for cls in (BaseChunker, Incomplete):
        with pytest.raises(TypeError):
            cls()
    assert chunker_package.__all__ == ["BaseChunker"]
    assert structured_package.__all__ == ["StructuredElementChunker"]
    assert StructuredElementChunker.__module__ == "sorvane.chunker.structured_element.structured_element_chunker"
    assert NON_TEXT_STRUCTURE == {"table", "audio", "image", "video", "page"}
    assert len(BOUNDARY_STRUCTURES) == 8 and "heading 6" in BOUNDARY_STRUCTURES


def test_defaults_are_shared_and_settings_kept():
    a, b = StructuredElementChunker(), StructuredElementChunker()
    assert a.text_splitter is b.text_splitter is StructuredElementChunker.default_text_splitter
    assert a.table_chunker is b.table_chunker is StructuredElementChunker.default_table_chunker
    assert (a.text_splitter._chunk_size, a.text_splitter._chunk_overlap) == (1800, 360)
    assert a.text_splitter._separators == ["\n#", "\n\n", "\n", ". ", "! ", "? ", ", ", " ", ""]
    assert default_text_splitter() is not default_text_splitter()
    c = StructuredElementChunker(enable_smart_bypass=True, small_document_threshold_chars=10,
                                 medium_document_threshold_chars=5)
    assert (c.enable_smart_bypass, c.small_document_threshold_chars, c.medium_document_threshold_chars) == (True, 10, 5)


@pytest.mark.parametrize("settings, named", [
    ((500,), "text_splitter"),
    ({"text_splitter": "split"}, "text_splitter"),
    ({"text_splitter": type("NoSplit", (), {"split_text": 5})()}, "text_splitter"),
    ({"table_chunker": 5}, "table_chunker"),
    ((None, RecursiveCharacterTextSplitter()), "table_chunker"),
])
def test_a_splitter_or_table_chunker_that_cannot_work_is_refused_when_the_chunker_is_built(settings, named):
    args, kwargs = (settings, {}) if isinstance(settings, tuple) else ((), settings)
    with pytest.raises(TypeError, match=f"^{named} must be an object with a (split_text|chunk) method, not "):
        StructuredElementChunker(*args, **kwargs)


def test_truth_values_are_taken_for_the_switches():
    chunker = StructuredElementChunker(is_parent_structure_info_included=0, enable_smart_bypass=1)
    assert (chunker.is_parent_structure_info_included, chunker.enable_smart_bypass) == (False, True)
    assert chunker.chunk([el("Some text.")])[0]["text"].strip() == "Some text."


# ---------------------------------------------------------------------------------------------
# The whole road: heading context, tables in place, identifiers.

def test_report_with_heading_paragraphs_table_and_tail():
    table = el("", "table", raw_table=[["k", "v"], ["a", "1"]])
    elements = ([el("Report", "title"), el("Scope", "heading 1")] + [el(paragraph(i)) for i in range(12)]
                + [table, el("Closing words.")])
    chunks = StructuredElementChunker().chunk(elements)
    texts = [c["text"] for c in chunks]
    assert not any(line.startswith("#") for t in texts for line in t.split("\n"))
    table_at = [c["structure"] for c in chunks].index("table")
    assert 2 <= table_at < len(chunks) - 1
    assert len(chunks[table_at]["metadata"]["table_id"]) == 64
    # The title stands alone before the long section; the heading opens the next chunk.
    assert chunks[0]["text"] == "Report" and chunks[0]["metadata"]["title"] == "Report"
    assert "heading 1" not in chunks[0]["metadata"]
    assert chunks[1]["text"].startswith("Report\n\nScope\nParagraph 0")
    for chunk in chunks[1:]:
        assert chunk["metadata"]["title"] == "Report" and chunk["metadata"]["heading 1"] == "Scope"
    for chunk in chunks[2:]:
        assert chunk["text"].startswith("Report\nScope\n\n")
    file_id = sha256("\n".join(e["text"] for e in elements))
    base = f"{file_id}-StructuredElementChunker-1800-360-4000-0-markdown-True"
    assert [c["metadata"]["chunk_id"] for c in chunks] == [f"{base}-{n}" for n in range(1, len(chunks) + 1)]
    assert chunks[0]["metadata"]["previous_chunk"] is None and chunks[-1]["metadata"]["next_chunk"] is None
    assert chunks[1]["metadata"]["previous_chunk"] == chunks[0]["metadata"]["chunk_id"]
    # Every paragraph's text survives, in order, across the text chunks before the table.
    body = "".join(texts[:table_at])
    for i in range(12):
        assert paragraph(i)[:60] in body
    assert texts[-1].endswith("Closing words.")


def test_table_pieces_take_table_metadata_then_base():
    rows = [["id", "text"]] + [[str(i), "cell text " * 3] for i in range(60)]
    table = el("", "table", raw_table=rows, page_number=4)
    chunks = StructuredElementChunker(table_chunker=TableChunker(chunk_size=500)).chunk([table])
    assert len(chunks) > 2
    assert chunks[0]["structure"] == "table" and chunks[0]["metadata"]["page_number"] == 4
    assert chunks[0]["metadata"]["raw_table"][0] == ["id", "text"]
    assert all(c["structure"] == "uncategorized" and "page_number" not in c["metadata"] for c in chunks[1:])
    assert len({c["metadata"]["table_id"] for c in chunks}) == 1
    assert chunks[0]["metadata"]["chunk_id"].endswith("-StructuredElementChunker-1800-360-500-0-markdown-True-1")


def test_filtering_and_pass_through():
    elements = [el("Page head", "header", source="other.docx"), el("Intro"),
                el("[image_0123456789abcdef]", "image"), el("After"), el("Foot", "footer")]
    default = StructuredElementChunker().chunk(elements)
    assert [c["text"] for c in default] == ["Intro\n\nAfter"]
    assert default[0]["metadata"]["source"] == "doc.docx"
    everything = StructuredElementChunker().chunk(elements, excluded_structures=[])
    assert [c["structure"] for c in everything] == ["uncategorized", "image", "uncategorized"]
    assert everything[1]["text"] == "[image_0123456789abcdef]"
    assert everything[0]["text"] == "Page head\n\nIntro"
    assert StructuredElementChunker().chunk([]) == []
    # Nothing left after filtering: even an unfit enricher is not looked at.
    assert StructuredElementChunker().chunk([el("x", "footer")], enrich_chunk=None) == []


def test_dropped_elements_still_enter_the_file_identifier_and_file_id_option():
    a = StructuredElementChunker().chunk([el("Head", "header"), el("Body")])
    b = StructuredElementChunker().chunk([el("Other", "header"), el("Body")])
    assert a[0]["metadata"]["file_id"] != b[0]["metadata"]["file_id"]
    given = StructuredElementChunker().chunk([el("Body")], file_id=7)
    assert given[0]["metadata"]["file_id"] == 7
    assert given[0]["metadata"]["chunk_id"].startswith("7-StructuredElementChunker-")
    empty = StructuredElementChunker().chunk([el("Body")], file_id="")
    assert empty[0]["metadata"]["chunk_id"].startswith("-StructuredElementChunker-")


# ---------------------------------------------------------------------------------------------
# Heading context.

def small_splitter(size=60, overlap=0):
    return RecursiveCharacterTextSplitter(separators=["\n#", "\n\n", "\n", ". ", " ", ""], chunk_size=size,
                                          chunk_overlap=overlap)


@pytest.mark.parametrize("structures, expected", [
    # A heading drops only deeper levels; a title drops every heading.
    (["heading 2", "heading 1"], {"heading 1": "B"}),
    (["heading 1", "title"], {"title": "B"}),
    (["title", "heading 1"], {"title": "A", "heading 1": "B"}),
    (["heading 1", "heading 2"], {"heading 1": "A", "heading 2": "B"}),
    (["heading", "heading 3"], {"title": "A", "heading 3": "B"}),
])
def test_context_after_two_headings(structures, expected):
    elements = [el("A", structures[0]), el("text " * 20), el("B", structures[1]), el("more " * 20),
                el("tail " * 20)]
    chunks = StructuredElementChunker(text_splitter=small_splitter()).chunk(elements)
    last = chunks[-1]["metadata"]
    assert {k: last[k] for k in HEADING_KEYS if k in last} == expected
    assert chunks[-1]["text"].startswith("".join(v + "\n" for v in expected.values()) + "\n")


def test_heading_lines_and_prefix_setting():
    elements = [el("Intro text"), el("Part", "heading 1"), el("word " * 30)]
    chunks = StructuredElementChunker(text_splitter=small_splitter(40)).chunk(elements)
    assert HEADING_KEYS.isdisjoint(chunks[0]["metadata"])
    with_heading = next(c for c in chunks if "Part" in c["text"].split("\n"))
    assert with_heading["metadata"]["heading 1"] == "Part"
    assert not with_heading["text"].startswith("Part\n\n")  # its own heading is not repeated
    later = chunks[-1]
    assert later["text"].startswith("Part\n\n")
    bare = StructuredElementChunker(text_splitter=small_splitter(40), is_parent_structure_info_included=False)
    bare_chunks = bare.chunk(elements)
    assert bare_chunks[-1]["metadata"]["heading 1"] == "Part"
    assert not bare_chunks[-1]["text"].startswith("Part")
    assert bare_chunks[-1]["metadata"]["chunk_id"].endswith("-40-0-4000-0-markdown-False-%d" % len(bare_chunks))


def test_marks_without_a_visible_heading_stay():
    elements = [el("", "title"), el(" spaced", "heading 1"), el("#### body line read as heading"),
                el("######## eight marks")]
    [chunk] = StructuredElementChunker().chunk(elements)
    # A paragraph's own line of the heading form is body text: it keeps its marks.
    assert chunk["text"] == "# \n##  spaced\n#### body line read as heading\n\n######## eight marks"
    assert HEADING_KEYS.isdisjoint(chunk["metadata"])


CONFIG = "# cache size in MB\ncache = 10\n# log level\nlevel = info"


class Paragraphs:
    def split_text(self, text):
        return [piece for piece in text.split("\n\n") if piece]


def prefix_a_line(chunk: Element, elements: list[Element]) -> Element:
    chunk.text = "# added by the enricher\n" + chunk.text
    return chunk


# Every way a run of text elements becomes chunks: read as it goes, read whole, another splitter,
# small pieces (the body lines are split points then), one chunk by the bypass, an enricher that
# changes the text, and the audio enricher that drops blank lines.
HEADING_PATHS = {
    "streamed": (lambda: StructuredElementChunker(), lambda e: e, {}),
    "records": (lambda: StructuredElementChunker(), lambda e: [Element.from_dict(x) for x in e], {}),
    "other splitter": (lambda: StructuredElementChunker(text_splitter=Paragraphs()), lambda e: e, {}),
    "small pieces": (lambda: StructuredElementChunker(text_splitter=small_splitter(30)), lambda e: e, {}),
    "bypass": (lambda: StructuredElementChunker(enable_smart_bypass=True), lambda e: e, {}),
    "enricher": (lambda: StructuredElementChunker(), lambda e: e, {"enrich_chunk": prefix_a_line}),
    "audio": (lambda: StructuredElementChunker(),
              lambda e: [dict(x, metadata={**x["metadata"], "source_type": "audio", "start_time": 0.0,
                                           "end_time": 1.0}) for x in e], {}),
}


@pytest.mark.parametrize("path", HEADING_PATHS)
def test_body_lines_of_the_heading_form_are_text_and_set_no_context(path):
    make, shape, options = HEADING_PATHS[path]
    elements = [el("Setup", "title"), el("Edit the file:"), el(CONFIG), el("Usage\n# second line", "heading 1"),
                el("Run it."), el("# Notes", "heading 2"), el("# a note\nend")]
    chunks = make().chunk(shape(elements), **options)
    lines = [line for c in chunks for line in c["text"].split("\n")]
    # The body lines keep their marks and never become a title or heading.
    for line in ("# cache size in MB", "# log level", "# second line", "# a note"):
        assert line in lines
    values = {c["metadata"].get(k) for c in chunks for k in HEADING_KEYS}
    assert values <= {None, "Setup", "Usage", "# Notes"}
    # The title and headings set the context; a heading's own text may begin with "# ".
    config = next(c for c in chunks if "cache = 10" in c["text"])
    assert config["metadata"]["title"] == "Setup"
    last = chunks[-1]["metadata"]
    assert {k: last[k] for k in HEADING_KEYS if k in last} == {"title": "Setup", "heading 1": "Usage",
                                                               "heading 2": "# Notes"}
    assert "# Notes" in lines and "## # Notes" not in lines
    assert not any(line.startswith(("# Setup", "## Usage")) for line in lines)
    if path == "enricher":
        assert lines.count("# added by the enricher") == len(chunks)


@pytest.mark.parametrize("path", HEADING_PATHS)
def test_a_document_without_headings_keeps_its_text(path):
    make, shape, options = HEADING_PATHS[path]
    elements = [el("Edit the file:"), el(CONFIG)]
    chunks = make().chunk(shape(elements), **options)
    assert all(HEADING_KEYS.isdisjoint(c["metadata"]) for c in chunks)
    whole = {"streamed": "Edit the file:\n\n" + CONFIG, "records": "Edit the file:\n\n" + CONFIG,
             "bypass": "Edit the file:\n\n" + CONFIG + "\n\n"}
    if path in whole:
        assert [c["text"] for c in chunks] == [whole[path]]
    else:
        assert all(line in [x for c in chunks for x in c["text"].split("\n")] for line in CONFIG.split("\n"))


def test_closing_mark_moves_to_previous_chunk():
    text = "First sentence is here and long enough. Second sentence follows it closely. Third one ends."
    chunks = StructuredElementChunker(
        text_splitter=RecursiveCharacterTextSplitter(separators=[". ", " ", ""], chunk_size=45, chunk_overlap=0)
    ).chunk([el(text)])
    assert len(chunks) > 1
    assert chunks[0]["text"].endswith(".")
    assert not any(c["text"].startswith(". ") for c in chunks)
    assert "".join(c["text"].replace(".", ". ") for c in chunks).replace("  ", " ").strip().startswith("First")


# ---------------------------------------------------------------------------------------------
# Mapping back and the enricher.

def load_pdf_elements(fixtures):
    return json.loads((fixtures / "chunker" / "pdf_elements.json").read_text())


def test_pdf_chunks_get_positions_of_their_own_elements_and_media_once(fixtures):
    elements = load_pdf_elements(fixtures)
    splitter = RecursiveCharacterTextSplitter(separators=["\n\n", " ", ""], chunk_size=660, chunk_overlap=340)
    chunks = StructuredElementChunker(text_splitter=splitter).chunk(elements)
    spanning = [c for c in chunks if "Beta" in c["text"] and "Gamma" in c["text"]]
    assert spanning, [c["text"][:40] for c in chunks]
    for chunk in spanning:
        assert chunk["metadata"]["position"] == [
            {"coordinates": elements[2]["metadata"]["coordinates"], "page_number": 1},
            {"coordinates": elements[3]["metadata"]["coordinates"], "page_number": 2}]
        assert chunk["metadata"]["media"] == elements[2]["metadata"]["media"]
    first = chunks[0]
    assert "Alpha" in first["text"] and "Gamma" not in first["text"]
    assert first["metadata"]["position"][:2] == [
        {"coordinates": e["metadata"]["coordinates"], "page_number": 1} for e in elements[:2]]
    tail = chunks[-1]
    assert "A note without a position" in tail["text"]
    assert all(p["page_number"] in (1, 2) for p in tail["metadata"].get("position", []))


def test_repeated_text_maps_to_its_own_place():
    # Identical paragraphs: each chunk is found where it was cut, not at the first copy.
    elements = [el("same words here", page_number=i, coordinates=[0, 1, 2, 3], source_type="pdf")
                for i in range(1, 5)]
    for e in elements:
        e["metadata"]["source_type"] = "pdf"
    splitter = RecursiveCharacterTextSplitter(separators=["\n\n", ""], chunk_size=20, chunk_overlap=0)
    chunks = StructuredElementChunker(text_splitter=splitter).chunk(elements)
    assert [c["metadata"]["position"][0]["page_number"] for c in chunks] == [1, 2, 3, 4]


def test_custom_splitter_and_table_chunker_objects():
    class Words:
        _chunk_size = 5

        def split_text(self, text):
            return text.split()

    class Whole(BaseChunker):
        chunk_size = 1
        table_format = "custom"

        def chunk(self, elements, **kwargs):
            return [{"text": "T", "structure": "table", "metadata": {**elements[0]["metadata"], "file_id": "tid"}}]

    chunks = StructuredElementChunker(text_splitter=Words(), table_chunker=Whole()).chunk(
        [el("alpha beta"), el("", "table")])
    assert [c["text"] for c in chunks] == ["alpha", "beta", "T"]
    assert chunks[2]["metadata"]["table_id"] == "tid"
    assert chunks[0]["metadata"]["chunk_id"].endswith("-StructuredElementChunker-5-0-1-0-custom-True-1")

    class Stray:
        def split_text(self, text):
            return ["not there"]

    with pytest.raises(ValueError, match=r"^Chunk 'not there' not found in the provided elements\.$"):
        StructuredElementChunker(text_splitter=Stray()).chunk([el("alpha")])


class _Recording(RecursiveCharacterTextSplitter):
    def __init__(self, **settings):
        super().__init__(**settings)
        self.texts = []

    def split_text(self, text):
        self.texts.append(text)
        return super().split_text(text)


class _Shouting(RecursiveCharacterTextSplitter):
    def split_text(self, text):
        return [piece.upper() for piece in super().split_text(text)]


class _Plain(RecursiveCharacterTextSplitter):
    pass


@pytest.mark.parametrize("splitter_class, asked", [(_Recording, True), (_Plain, False)])
def test_a_splitter_subclass_is_asked_for_its_pieces_when_it_splits_for_itself(splitter_class, asked):
    splitter = splitter_class(separators=[" "], chunk_size=5, chunk_overlap=0)
    chunks = StructuredElementChunker(text_splitter=splitter).chunk([el("alpha beta")])
    assert [c["text"] for c in chunks] == ["alpha", "beta"]
    assert bool(getattr(splitter, "texts", [])) == asked


def test_pieces_a_splitter_subclass_makes_up_are_refused():
    splitter = _Shouting(separators=[" "], chunk_size=5, chunk_overlap=0)
    with pytest.raises(ValueError, match=r"^Chunk 'ALPHA' not found in the provided elements\.$"):
        StructuredElementChunker(text_splitter=splitter).chunk([el("alpha beta")])


def test_custom_enricher_sees_chunk_and_sources():
    seen = []

    def mine(chunk: Element, elements: list[Element]) -> Element:
        seen.append((chunk.text, [e.text for e in elements]))
        chunk.metadata.mark = "mine"
        return chunk

    chunks = StructuredElementChunker().chunk([el("one"), el("two")], enrich_chunk=mine)
    assert seen == [("one\n\ntwo", ["one", "two"])]
    assert chunks[0]["metadata"]["mark"] == "mine"
    pdf = StructuredElementChunker().chunk([el("x", coordinates=[1, 2, 3, 4], page_number=1)],
                                           enrich_chunk=enrich_pdf_chunk)
    assert pdf[0]["metadata"]["position"] == [{"coordinates": [1, 2, 3, 4], "page_number": 1}]


def test_unfit_enrichers_are_refused_with_their_messages():
    def untyped(chunk, elements):
        return chunk

    def three(chunk: Element, elements: list[Element], extra=None) -> Element:
        return chunk

    def no_return(chunk: Element, elements: list[Element]):
        return chunk

    def wrong_second(chunk: Element, elements: list) -> Element:
        return chunk

    cases = [
        (None, "enrich_chunk must be a callable function."),
        ("text", "enrich_chunk must be a callable function."),
        (three, "enrich_chunk must have 2 parameters (chunk, elements)."),
        (untyped, "The first parameter of enrich_chunk must be Element."),
        (wrong_second, "The second parameter of enrich_chunk must be list[Element]."),
        (no_return, "The return type of enrich_chunk must be Element."),
    ]
    for enricher, message in cases:
        with pytest.raises(ValueError) as error:
            StructuredElementChunker().chunk([el("text")], enrich_chunk=enricher)
        assert str(error.value) == message


def test_module_enrichers_change_the_chunk_in_place():
    media = {"media_type": "image", "media_content": "abc", "media_content_type": "base64", "media_id": "image_x"}
    chunk = Element(text="a\n\n\nb", structure="uncategorized", metadata={**BASE, "source_type": "audio"})
    sources = [Element.from_dict(el("s1", start_time=0.0, end_time=1.5, media=[media])),
               Element.from_dict(el("s2", start_time=1.5, end_time=3.0, lang_id="en", media=[media]))]
    result = enrich_chunk(chunk, sources)
    assert result is chunk
    assert chunk.text == "a\n\nb"
    assert chunk.metadata.media == [media]
    assert chunk.metadata.transcripts == [
        {"text": "s1", "start_time": 0.0, "end_time": 1.5, "lang_id": None},
        {"text": "s2", "start_time": 1.5, "end_time": 3.0, "lang_id": "en"}]
    with pytest.raises(KeyError):
        enrich_audio_chunk(chunk, [Element.from_dict(el("no times"))])


# ---------------------------------------------------------------------------------------------
# Small-document bypass.

def test_bypass_small_document_is_one_chunk_then_its_table():
    table = el("| k |", "table", raw_table=[["k"]])
    first = el("x" * (4999 - len(table["text"])))
    chunks = StructuredElementChunker(enable_smart_bypass=True).chunk([first, table])
    assert [c["structure"] for c in chunks] == ["uncategorized", "table"]
    assert chunks[0]["text"] == first["text"] + "\n\n| k |\n\n"
    assert chunks[1]["text"] == "| k |" and chunks[1]["metadata"]["raw_table"] == [["k"]]


def test_bypass_medium_document_goes_by_section():
    elements = [el("One", "heading 1"), el("a" * 2400), el("Two", "heading 1"), el("b" * 2594)]
    assert sum(len(e["text"]) for e in elements) == 5000
    chunks = StructuredElementChunker(enable_smart_bypass=True).chunk(elements)
    assert [c["metadata"]["heading 1"] for c in chunks] == ["One", "Two"]
    assert chunks[0]["text"] == "One\n" + "a" * 2400 + "\n\n"
    assert chunks[1]["text"] == "Two\n" + "b" * 2594 + "\n\n"
    # Without headings the same size goes through the splitter.
    plain = StructuredElementChunker(enable_smart_bypass=True).chunk([el("a " * 2500)])
    assert len(plain) > 1


def test_bypass_sections_and_long_sections():
    chunker = StructuredElementChunker(enable_smart_bypass=True, small_document_threshold_chars=100,
                                       medium_document_threshold_chars=10000)
    elements = [el("Lead in"), el("T", "title"), el("H", "heading 1"), el("body " * 5),
                el("Long", "heading 2"), el("word " * 400)]
    chunks = chunker.chunk(elements)
    assert chunks[0]["text"] == "Lead in\n\n"
    assert chunks[1]["text"].startswith("T\nH\nbody")
    assert len(chunks) > 3
    assert all(c["metadata"]["heading 2"] == "Long" for c in chunks[2:])


def test_table_chunker_subclass_override_is_used():
    class Marked(TableChunker):
        def chunk(self, elements, **kwargs):
            chunks = super().chunk(elements, **kwargs)
            for chunk in chunks:
                chunk["text"] = "marked " + chunk["text"]
            return chunks

    chunks = StructuredElementChunker(table_chunker=Marked(chunk_size=50)).chunk(
        [el("", "table", raw_table=[["a", "b"], ["c", "d"]])])
    assert chunks[0]["text"].startswith("marked ")
    assert chunks[0]["metadata"]["chunk_id"].endswith("-50-0-markdown-True-1")


class NoKind:
    """A value of no kind a chunk answers."""


@pytest.mark.parametrize("answer", [NoKind(), [NoKind()], [{"text": "t", "structure": "table", "metadata": NoKind()}]],
                         ids=["object", "list-of-objects", "metadata-object"])
def test_a_table_chunkers_wrong_answer_is_refused_naming_chunk(answer):
    class Lying(TableChunker):
        def chunk(self, elements, **kwargs):
            return answer

    with pytest.raises(TypeError, match=r"^chunk\b"):
        StructuredElementChunker(table_chunker=Lying()).chunk([el("", "table", raw_table=[["a", "b"]])])


def test_repeated_pieces_of_another_splitter_map_to_their_own_copies():
    class Words:
        def split_text(self, text):
            return text.split()

    seen = []

    def record(chunk: Element, elements: list[Element]) -> Element:
        seen.append([e.metadata.page_number for e in elements])
        return chunk

    elements = [el("same", page_number=n) for n in (1, 2, 3)]
    StructuredElementChunker(text_splitter=Words()).chunk(elements, enrich_chunk=record)
    assert seen == [[1], [2], [3]]


def test_internal_helpers_reachable_from_python():
    marked = StructuredElementChunker._combine_elements_text_with_marking(
        [Element.from_dict(el("Report", "title")), Element.from_dict(el("Scope", "heading 1")),
         Element.from_dict(el("A."))])
    assert marked == "# Report\n## Scope\nA.\n\n"
    StructuredElementChunker._validate_chunk_enricher(enrich_chunk)
    with pytest.raises(ValueError, match="callable"):
        StructuredElementChunker._validate_chunk_enricher(None)


# ---------------------------------------------------------------------------------------------
# The returned chunks.


def test_chunks_share_texts_they_repeat_but_no_container():
    elements = [el("Guide", "heading 1")] + [
        el(paragraph(i, 200), coordinates=[10, 20, 30 + i, 40], page_number=1 + i // 5, links=["https://example.org"])
        for i in range(60)]
    for element in elements:
        element["metadata"]["source_type"] = "pdf"
    chunks = StructuredElementChunker().chunk(elements)
    assert len(chunks) > 5
    first, second = chunks[1]["metadata"], chunks[2]["metadata"]
    # One str for a text every chunk repeats, and a chunk's identifier is its neighbours' link.
    for key in ("source", "loaded_datetime", "heading 1", "file_id"):
        assert first[key] is second[key]
    assert first["next_chunk"] is second["chunk_id"] and second["previous_chunk"] is first["chunk_id"]
    # Lists and dictionaries are each chunk's own: changing one changes no other chunk and no input.
    positions = [c["metadata"]["position"] for c in chunks]
    shared_element = next(p for p in positions[2] if p in positions[1])
    positions[1][positions[1].index(shared_element)]["coordinates"].append(99)
    assert all(99 not in p["coordinates"] for p in positions[2])
    assert all(99 not in e["metadata"].get("coordinates", []) for e in elements)
    assert json.loads(json.dumps(chunks[3])) == chunks[3]


def test_file_identifier_takes_the_texts_as_chunking_left_them():
    # An element passed through as a chunk gets its heading context, and an enricher may rewrite
    # its source elements: the file identifier digests the texts as they then stand.
    elements = [el("Intro", "title"), el("Body"), el("[image_1]", "image"), el("Tail")]

    def shout(chunk: Element, sources: list[Element]) -> Element:
        for source in sources:
            source.text = source.text.upper()
        return chunk

    chunks = StructuredElementChunker().chunk(elements, excluded_structures=[], enrich_chunk=shout)
    texts = [c["text"] for c in chunks]
    assert texts == ["Intro\nBody", "Intro\n\n[image_1]", "Intro\n\nTail"]
    assert chunks[0]["metadata"]["file_id"] == sha256("\n".join(["INTRO", "BODY", "Intro\n\n[image_1]", "TAIL"]))


# ---------------------------------------------------------------------------------------------
# Large inputs: read element by element as the pass goes.


def test_input_texts_come_back_exactly_and_keep_no_utf8_copy():
    texts = ["Überschrift", "naïve café " * 30, "日本語のテキスト。" * 20, "bad \ud800 half", "astral 🙂𝄞 " * 9,
             "plain ascii " * 40]
    # One character beyond ASCII before, at and after the end of a run of sixteen, in strs of
    # each width.
    placed = ["a" * run + odd + "b" * 20 for odd in ("é", "—", "🙂", "\udc80") for run in (15, 16, 17, 31)]
    texts += placed
    elements = [el(texts[0], "heading 1")] + [el(t) for t in texts[1:]]
    sizes = [sys.getsizeof(e["text"]) for e in elements]
    splitter = RecursiveCharacterTextSplitter(separators=["\n#", "\n\n", " ", ""], chunk_size=60, chunk_overlap=10)
    chunks = StructuredElementChunker(text_splitter=splitter, is_parent_structure_info_included=False).chunk(elements)
    joined = " ".join(c["text"] for c in chunks)
    assert "\ud800" in joined and "日本語のテキスト。" in joined and "naïve café" in joined and "🙂𝄞" in joined
    assert [text for text in placed if text not in joined] == []
    assert chunks[0]["metadata"]["heading 1"] == "Überschrift"
    # A str converted for the call keeps its size: no UTF-8 form stays cached beside the input.
    assert [sys.getsizeof(e["text"]) for e in elements] == sizes


# A long input is chunked on a thread of its own; a short one on the caller's. The longest makes
# batches of chunks enough to be converted on the call's Python thread while the pass goes on.
@pytest.mark.parametrize("paragraphs", [300, 1500, 6000])
def test_input_read_as_it_goes_chunks_as_whole_records_do(paragraphs):
    elements = [el("Guide", "title")]
    for i in range(paragraphs):
        elements.append(el(paragraph(i, 150 + (i * 37) % 500), coordinates=[1, 2, 3, i], page_number=1 + i // 9,
                           font_size=10, links=[]))
        if i % 40 == 7:
            elements.append(el("Part %d" % i, "heading 2"))
        if i % 75 == 30:
            elements.append(el("", "table", raw_table=[["a", "b"], [str(i), "x"]]))
        if i % 50 == 20:
            elements.append(el("running head", "header"))
    for element in elements:
        element["metadata"]["source_type"] = "pdf"
    # Element records among the dictionaries are read whole; the chunks are the same.
    records = [Element.from_dict(e) if i % 17 == 3 else e for i, e in enumerate(elements)]
    for options in ({}, {"excluded_structures": []}, {"file_id": "F"}):
        plain = StructuredElementChunker().chunk(elements, **options)
        assert len(plain) > 20
        assert StructuredElementChunker().chunk(records, **options) == plain
        assert StructuredElementChunker().chunk(tuple(elements), **options) == plain


class KeyName(str):
    pass


# Keys that are no str are refused alike by a short input read whole and a long one read as the
# pass goes; a key of a str subclass is read as its value in both.
@pytest.mark.parametrize("where", ["element", "metadata"])
def test_keys_of_elements_are_checked_in_long_inputs_as_in_short_ones(where):
    def elements(paragraphs, key):
        made = [el("Guide", "title")] + [el(paragraph(i, 150)) for i in range(paragraphs)]
        (made[paragraphs // 2] if where == "element" else made[paragraphs // 2]["metadata"])[key] = "x"
        return made

    failures = []
    for paragraphs in (40, 1500):
        with pytest.raises(TypeError) as refused:
            StructuredElementChunker().chunk(elements(paragraphs, 7))
        failures.append(str(refused.value))
        plain = StructuredElementChunker().chunk(elements(paragraphs, "extra"))
        assert StructuredElementChunker().chunk(elements(paragraphs, KeyName("extra"))) == plain
    assert failures[0] == failures[1]


class MetadataMapping(dict):
    # Not an exact dict: an element holding one is read through the general conversion.
    pass


# A long input is read record by record into the blocks of records read before it; when the
# metadata keys and the kinds of their values change from one record to the next, the chunks are
# still those of the same records read through the general conversion.
def test_records_of_changing_metadata_chunk_as_records_read_whole_do():
    shapes = [dict(coordinates=[1, 2, 3, 4], page_number=1),
              dict(coordinates=[[1, 2], [3, 4]], page_number=2),
              dict(page_number=3),
              dict(coordinates=[5, 6, 7, 8, 9, 10], page_number=2 ** 70),
              dict(coordinates=[1, 2, 3, 4], media=[{"id": "m", "type": "image"}], lang_id="de"),
              dict(),
              dict(coordinates=[], start_time=1.25, end_time=2),
              dict(coordinates=list(range(17)), page_number=4)]
    elements = [el("Guide", "title", page_number=1)]
    for i in range(1500):
        elements.append(el(paragraph(i, 150 + (i * 37) % 500), **shapes[(i * i) % len(shapes)]))
        if i % 40 == 7:
            elements.append(el("Part %d" % i, "heading 2", **shapes[i % len(shapes)]))
        if i % 50 == 20:
            elements.append(el("running head", "header", coordinates=[0, 0, 1, 1]))
    for element in elements:
        element["metadata"]["source_type"] = "pdf"
    read_whole = [{**e, "metadata": MetadataMapping(e["metadata"])} for e in elements]
    chunks = StructuredElementChunker().chunk(elements)
    assert len(chunks) > 20
    assert chunks == StructuredElementChunker().chunk(read_whole)


class LoudText(str):
    # Its own str() differs from its value: the chunker reads the value, as for any str.
    def __str__(self):
        return "LOUD"


class Labelled:
    # Not a str, though it has a str() of its own.
    def __init__(self, value):
        self.value = value

    def __str__(self):
        return self.value


def wrapped_input(paragraphs, wrap, where):
    elements = [el("Guide", "title")] + [el(paragraph(i, 120 + i % 90), page_number=1 + i // 9)
                                        for i in range(paragraphs)]
    for element in elements:
        if where in ("text", "structure"):
            element[where] = wrap(element[where])
        else:
            element["metadata"][where] = wrap(element["metadata"][where])
    return elements


# A short input is read whole, a long one record by record as the pass goes: both read a str
# subclass's value and refuse an object that only has a str().
@pytest.mark.parametrize("paragraphs", [40, 1500])
@pytest.mark.parametrize("where", ["text", "structure", "source", "source_type", "loaded_datetime"])
def test_field_values_of_a_str_subclass_chunk_as_their_value(paragraphs, where):
    plain = StructuredElementChunker().chunk(wrapped_input(paragraphs, str, where))
    elements = wrapped_input(paragraphs, LoudText, where)
    held = [(e["text"], e["structure"], e["metadata"]["source"]) for e in elements]
    assert StructuredElementChunker().chunk(elements) == plain
    assert [(e["text"], e["structure"], e["metadata"]["source"]) for e in elements] == held
    assert all(type(e[where] if where in e else e["metadata"][where]) is LoudText for e in elements)
    with pytest.raises(ValidationError, match="valid string"):
        StructuredElementChunker().chunk(wrapped_input(paragraphs, Labelled, where))


def test_chunks_after_the_first_batches_hold_only_their_own_text():
    # Long and short paragraphs in turn: past the first batches, a chunk's text is built where a
    # converted chunk's text was, often a longer one.
    texts = [(f"P{i} " + "word " * (330 if i % 3 == 0 else 12)).rstrip() + "." for i in range(3600)]
    chunks = StructuredElementChunker().chunk([el(text) for text in texts])
    assert len(chunks) > 1100
    document = "\n\n".join(texts)
    strays = [c["text"][:40] for c in chunks if c["text"] not in document]
    assert strays == []
    starts = {text.split(" ", 1)[0] for c in chunks for text in c["text"].split("\n\n")}
    assert starts >= {f"P{i}" for i in range(3600)}


def test_each_pdf_chunk_gets_only_the_positions_and_media_of_its_own_elements():
    # Elements with a position or media are scattered among elements without, over thousands of
    # records: keys of an element read earlier must never show on a later one.
    pdf = {**BASE, "source_type": "pdf"}

    def record(i):
        metadata = dict(pdf)
        if i % 7 == 0:
            metadata.update(coordinates=[i, i + 1, i + 2, i + 3], page_number=i)
        if i % 11 == 0:
            metadata["media"] = [{"media_type": "image", "media_id": f"image_{i}"}]
        return {"text": f"E{i} " + "lorem ipsum " * (3 + i % 9), "structure": "paragraph", "metadata": metadata}

    chunks = StructuredElementChunker().chunk([record(i) for i in range(3000)])
    seen_positions, seen_media = set(), set()
    for chunk in chunks:
        own = {int(word[1:]) for word in chunk["text"].split() if word[0] == "E" and word[1:].isdigit()}
        positions = [p["page_number"] for p in chunk["metadata"].get("position", [])]
        assert all(p["coordinates"] == [p["page_number"] + k for k in range(4)]
                   for p in chunk["metadata"].get("position", []))
        assert set(positions) == {i for i in own if i % 7 == 0}, chunk["text"][:60]
        media = {m["media_id"] for m in chunk["metadata"].get("media", [])}
        assert media == {f"image_{i}" for i in own if i % 11 == 0}, chunk["text"][:60]
        seen_positions.update(positions)
        seen_media.update(media)
    assert seen_positions == set(range(0, 3000, 7))
    assert len(seen_media) == len(range(0, 3000, 11))


@pytest.mark.parametrize("coordinates, page_number", [
    ([1, 2, 3, 4], 7),
    ([-5, 0, 2**63 - 1, -2**63], 2**40),
    ([2**64, 2**70, -2**70, 1], 2**65),
    ([True, False, 1, 0], True),
    ([1.5, 2.0, float("inf"), -0.0], 3.25),
    ([[1, 2], {"x": 3}, None, "4"], "7"),
    ((1, 2, 3, 4), None),
    (list(range(40)), 0),
    ([], 1),
])
def test_positions_keep_the_values_of_each_kind_their_elements_hold(coordinates, page_number):
    # The values a chunk's positions are made of come back as given, whatever their kind: ints
    # past 64 bits, bools, floats, nested values, tuples and long lists alike.
    pdf = {**BASE, "source_type": "pdf"}
    elements = [{"text": f"E{i} " + "lorem ipsum " * 20, "structure": "paragraph",
                 "metadata": {**pdf, "font": "Serif", "coordinates": coordinates, "page_number": page_number}}
                for i in range(1500)]
    expected = {"coordinates": list(coordinates) if isinstance(coordinates, tuple) else coordinates,
                "page_number": page_number}
    chunks = StructuredElementChunker().chunk(elements)
    assert chunks
    for chunk in chunks:
        positions = chunk["metadata"]["position"]
        assert positions and all(json.dumps(p) == json.dumps(expected) for p in positions)
        assert all(type(a) is type(b) for p in positions for a, b in zip(p["coordinates"], expected["coordinates"]))


def test_positions_of_one_chunk_keep_each_elements_own_values_when_their_kinds_differ():
    # Plain int positions beside floats, big ints, tuples and missing keys within one chunk: each
    # position is its own element's, in order, whatever the others hold.
    pdf = {**BASE, "source_type": "pdf"}
    kinds = [([1, 2, 3, 4], 1), ([1.5, 2, 3, 4], 2), ([5, 6, 7, 8], 2**70), ((9, 10), 3), None, ([11, -12], 4)]
    elements = []
    for i in range(3000):
        metadata = dict(pdf)
        kind = kinds[i % len(kinds)]
        if kind:
            metadata.update(coordinates=kind[0], page_number=kind[1])
        elements.append({"text": f"E{i} " + "lorem ipsum " * 12, "structure": "paragraph", "metadata": metadata})
    chunks = StructuredElementChunker().chunk(elements)
    assert chunks
    for chunk in chunks:
        own = [int(word[1:]) for word in chunk["text"].split() if word[0] == "E" and word[1:].isdigit()]
        expected = [{"coordinates": list(kinds[i % len(kinds)][0]), "page_number": kinds[i % len(kinds)][1]}
                    for i in own if kinds[i % len(kinds)]]
        assert json.dumps(chunk["metadata"].get("position", [])) == json.dumps(expected), chunk["text"][:60]


# Few short records, many records, few long ones: the last two are cut on a thread of their own.
@pytest.mark.parametrize("count, length, refused", [(100, 400, 90), (3000, 400, 2990), (8, 200_000, 5)])
def test_a_value_refused_during_the_pass_raises_and_the_next_call_chunks(count, length, refused):
    deep = []
    for _ in range(5000):
        deep = [deep]
    elements = [el(paragraph(i) * (length // 400)) for i in range(count)]
    elements[refused]["metadata"]["coordinates"] = deep
    with pytest.raises(ValueError, match="nested too deep"):
        StructuredElementChunker().chunk(elements)
    del elements[refused]["metadata"]["coordinates"]
    chunks = StructuredElementChunker().chunk(elements)
    assert chunks and all(c["text"] for c in chunks)


def test_a_python_table_chunker_of_a_long_input_runs_on_the_callers_thread():
    # Its thread-local data and context variables are the caller's.
    seen = []
    tag = contextvars.ContextVar("tag")

    class Watched(TableChunker):
        def chunk(self, elements, **kwargs):
            seen.append((threading.get_ident(), tag.get(None)))
            return super().chunk(elements, **kwargs)

    elements = [el(paragraph(i)) for i in range(3000)]
    elements[1500:1500] = [el("", "table", raw_table=[["a", "b"], ["1", "2"]])]
    tag.set("caller")
    chunks = StructuredElementChunker(table_chunker=Watched()).chunk(elements)
    assert seen == [(threading.get_ident(), "caller")]
    assert chunks == StructuredElementChunker().chunk(elements)


def test_a_few_long_elements_chunk_alike_on_either_thread():
    # A Python table chunker keeps the pass on the caller's thread; without one, this long an
    # input is cut on a thread of its own.
    elements = [el(" ".join(paragraph(i * 1000 + j) for j in range(1000)), "heading 2" if i == 1 else "paragraph")
                for i in range(4)]
    elements.insert(2, el("", "table", raw_table=[["a", "b"], ["1", "2"]]))

    class Python(TableChunker):
        pass

    chunks = StructuredElementChunker().chunk(elements)
    assert len(chunks) > 1000
    assert chunks == StructuredElementChunker(table_chunker=Python()).chunk(elements)


def long_document(seed, paragraphs=4000):
    """A document of its own for each seed: its texts, headings, tables and pages differ."""
    elements = [el(f"Guide {seed}", "title")]
    for i in range(paragraphs):
        text = paragraph(i * 7 + seed, 120 + (i * 53 + seed * 31) % 600)
        if (i + seed) % 11 == 0:
            text += f" naïve café {seed} 日本語 🙂"
        elements.append(el(text, coordinates=[seed, i % 700, 3, i], page_number=1 + i // (8 + seed), links=[]))
        if i % (30 + seed) == 5:
            elements.append(el(f"Part {seed}.{i}", f"heading {2 + (i + seed) % 3}"))
        if i % (90 + seed) == 40:
            elements.append(el("", "table", raw_table=[["a", "b"], [str(i), str(seed)]]))
        if i % 45 == 20:
            elements.append(el(f"running head {seed}", "header"))
    return elements


# Calls on four threads at once each read their input, cut it and convert their chunks while the
# others do: every one must give what it gives alone, whichever thread reads or converts what
# when. The documents are long enough to be cut on threads of their own, read in several batches
# and converted in several.
@pytest.mark.parametrize("options", [{}, {"excluded_structures": ["header"]}, {"file_id": "shared"}],
                         ids=["default", "excluded", "file-id"])
def test_four_threads_chunking_different_documents_at_once_each_get_their_own_chunks(options):
    documents = [long_document(seed) for seed in range(4)]
    chunker = StructuredElementChunker()
    alone = [chunker.chunk(document, **options) for document in documents]
    assert all(len(chunks) > 1100 for chunks in alone)
    assert len({json.dumps(chunks, ensure_ascii=False) for chunks in alone}) == 4
    started = threading.Barrier(4)

    def chunk_twice(seed):
        started.wait()
        return [chunker.chunk(documents[seed], **options) for _ in range(2)]

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        together = list(pool.map(chunk_twice, range(4)))
    for seed, results in enumerate(together):
        assert results == [alone[seed], alone[seed]], f"document {seed}"


def test_a_bad_record_anywhere_is_reported_before_any_chunking():
    calls = []

    class Watched(TableChunker):
        def chunk(self, elements, **kwargs):
            calls.append(1)
            return super().chunk(elements, **kwargs)

    elements = [el("Intro"), el("", "table", raw_table=[["a"], ["b"]])] + [el(paragraph(i)) for i in range(50)]
    elements.append({"text": 5, "metadata": BASE})
    with pytest.raises(ValueError, match="text"):
        StructuredElementChunker(table_chunker=Watched()).chunk(elements)
    assert calls == []


@pytest.mark.parametrize("file_id", [(1, 2), ("a",), (), [1, (2, "b")], {"k": (1, 2.5)}, frozenset({3})],
                         ids=["tuple", "one-tuple", "empty-tuple", "nested", "dict", "frozenset"])
def test_a_file_id_with_parts_names_chunks_by_its_str_and_comes_back_itself(file_id):
    chunks = StructuredElementChunker().chunk([el("One " * 600), el("Two " * 600)], file_id=file_id)
    assert len(chunks) > 1
    for position, chunk in enumerate(chunks, 1):
        assert chunk["metadata"]["file_id"] is file_id
        assert chunk["metadata"]["chunk_id"].startswith(f"{file_id}-StructuredElementChunker-")
        assert chunk["metadata"]["chunk_id"].endswith(f"-{position}")
    records = [Element(text="x", metadata=BASE), Element(text="y", metadata=BASE)]
    related = StructuredElementChunker()._add_chunks_relation_metadata(records, [el("x")], file_id=file_id)
    assert [r.metadata.chunk_id.split("-StructuredElementChunker-")[0] for r in related] == [str(file_id)] * 2


def test_a_file_id_beyond_64_bits_names_chunks_as_its_text_form_does():
    def first_chunk_id(file_id):
        element = {"text": "Hello world", "structure": "paragraph",
                   "metadata": {"file_id": file_id, "source": "s", "source_type": "txt", "loaded_datetime": "d"}}
        return StructuredElementChunker().chunk([element])[0]["metadata"]["chunk_id"]

    assert first_chunk_id(2**80) == first_chunk_id(str(2**80))
    assert first_chunk_id(-(2**70)) == first_chunk_id(str(-(2**70)))


# A text of one, two or four bytes a unit that is not ASCII, of lines of words, whose first
# separator ("\n#") is met only where a multiple of 2**14 units falls (and beside it): the run is
# cut at that separator, as the splitter cuts the whole text, and no chunk reaches across it.
@pytest.mark.parametrize("letter", ["é", "ā", "😀"], ids=["latin1", "two_bytes", "four_bytes"])
@pytest.mark.parametrize("newline_at", [2 ** 14 - 2, 2 ** 14 - 1, 2 ** 14, 2 * 2 ** 14 - 1])
def test_a_long_element_is_cut_at_the_first_separator_wherever_it_stands(letter, newline_at):
    words = ((letter * 9 + " ") * 7 + letter * 9 + "\n") * (newline_at // 80 + 1)
    text = words[:newline_at] + "\n#x " + words[: 3 * 2 ** 14]
    elements = [el(text)]
    chunks = StructuredElementChunker().chunk(elements)
    splitter = RecursiveCharacterTextSplitter(separators=["\n#", "\n\n", "\n", ". ", "! ", "? ", ", ", " ", ""],
                                              chunk_size=1800, chunk_overlap=360)
    assert [chunk["text"] for chunk in chunks] == splitter.split_text(text + "\n\n")
    assert any(chunk["text"].startswith("#x ") for chunk in chunks)
