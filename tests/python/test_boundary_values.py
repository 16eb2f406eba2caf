"""Numbers of any size where a setting is checked, identifiers made of values of any kind, and
values the components do not read (tuples, dictionaries with keys that are not text) handed back
as they came."""

import datetime
import decimal
import logging
import math
import os
import uuid

import pytest

from sorvane.chunker.structured_element import StructuredElementChunker
from sorvane.chunker.table import TableChunker
from sorvane.data_generator import ChunkRelationMetadataDataGenerator, LLMTextRewriteDataGenerator
from sorvane.downloader.html import PlaywrightDownloader
from sorvane.downloader.retryable_downloader import RetryableDownloader
from sorvane.indexer.vector import VectorDBIndexer
from sorvane.loader.pdf import PDFPlumberLoader, TabulaLoader, TextInjectPDFPlumberLoader
from sorvane.loader.pdf.pdf_loader_utils import bbox_to_coordinates
from sorvane.parser import PipelineParser
from sorvane.parser.document import DOCXParser, GoogleDocsJSONParser, PDFParser, TXTParser
from sorvane.parser.html import HTMLFlatParser, HTMLNestedParser
from sorvane.parser.image import ImagePlainSmallFilterParser
from sorvane.parser.table import TableCaptionParser
from sorvane.platform.core import RetryConfig

BASE = {"source": "s", "source_type": "pdf", "loaded_datetime": "2026-01-01 00:00:00"}
HUGE = [10**30, -10**30, 2**63, 2**64]


def element(text, structure="paragraph", **metadata):
    return {"text": text, "structure": structure, "metadata": {**BASE, **metadata}}


class Retrying(RetryableDownloader):
    def download(self, source, output, **kwargs):
        return []


# --- integers beyond 64 bits where a number is checked ----------------------------------------

RANGED = [
    ("RetryConfig.max_retries", lambda v: Retrying({"max_retries": v})),
    ("RetryConfig.max_retries", lambda v: RetryConfig(max_retries=v)),
    ("max_retries", lambda v: PlaywrightDownloader(max_retries=v)),
]


@pytest.mark.parametrize("number", HUGE)
@pytest.mark.parametrize("field, make", RANGED)
def test_a_count_outside_its_range_is_a_value_error_naming_the_field_and_the_range(field, make, number):
    with pytest.raises(ValueError) as raised:
        make(number)
    assert str(raised.value) == f"{field} must be from 0 to 1000000, got {number}"


@pytest.mark.parametrize("number", [10**400, -10**400])
def test_a_retry_delay_beyond_every_real_is_a_value_error(number):
    with pytest.raises(ValueError, match="RetryConfig.base_delay must be a finite number"):
        RetryConfig(base_delay=number)
    assert RetryConfig(max_delay=10**30).max_delay == 1e30


@pytest.mark.parametrize("bound, error", [
    (10**30, None), (2**63, None), (2**64, None), (float(2**70), None), (math.inf, None),
    (-10**30, "got -1000000000000000000000000000000"), (math.nan, "got nan"),
])
def test_a_concurrency_bound_of_any_size_is_no_bound_or_refused_for_its_sign(bound, error):
    if error:
        with pytest.raises(ValueError, match=f"max_concurrent_requests must be >= 1, {error}"):
            LLMTextRewriteDataGenerator(max_concurrent_requests=bound)
    else:
        assert LLMTextRewriteDataGenerator(max_concurrent_requests=bound).default_max_concurrent_requests == bound


def pdf_fixture(name):
    return os.path.join(os.path.dirname(__file__), "..", "fixtures", "pdf", name)


@pytest.mark.parametrize("threshold, grid", [
    (10**30, [["Giant", "gamma"], ["beta", "w1 w2 w3"]]),
    (2**64, [["Giant", "gamma"], ["beta", "w1 w2 w3"]]),
    (math.inf, [["Giant", "gamma"], ["beta", "w1 w2 w3"]]),
    (-10**30, []),
    (math.nan, []),
])
def test_a_font_size_threshold_of_any_size_is_a_number(threshold, grid):
    result = TextInjectPDFPlumberLoader().load(pdf_fixture("d.pdf"), font_size_threshold=threshold)
    assert result[0]["metadata"]["raw_table"] == grid


@pytest.mark.parametrize("entry, rounded", [
    (2.0**63, 2**63), (2.0**64, 2**64), (-2.0**63 - 4096, -2**63 - 4096), (1e30, int(1e30)),
    (10**30, 10**30), (-10**30, -10**30), (2**64, 2**64),
])
def test_a_box_rounds_to_the_exact_integer_however_large(entry, rounded):
    assert bbox_to_coordinates([entry, 0.5, 1.5, 2]) == [rounded, 2, 2, 0]
    assert type(bbox_to_coordinates([entry, 0, 1, 2])[0]) is int


@pytest.mark.parametrize("entry", [math.inf, -math.inf, math.nan])
def test_a_box_with_an_entry_that_is_no_finite_number_is_a_value_error(entry):
    with pytest.raises(ValueError, match=r"bbox\[2\] must be a finite number, got (-?inf|nan)"):
        bbox_to_coordinates([0, 1, entry, 2])


# --- identifiers made of a file id of any kind -------------------------------------------------

FILE_IDS = [uuid.UUID(int=7), 10**30, b"\x07\x00", datetime.date(2020, 1, 2), decimal.Decimal("1.50"), 2.5]


class AssignSpy(ChunkRelationMetadataDataGenerator):
    """Runs the native step from a Python override of it."""

    def _assign_metadata(self, elements, file_id):
        return super()._assign_metadata(elements, file_id)


@pytest.mark.parametrize("generator", [ChunkRelationMetadataDataGenerator, AssignSpy])
@pytest.mark.parametrize("file_id", FILE_IDS, ids=lambda value: type(value).__name__)
def test_chunk_ids_are_the_str_of_the_file_id_and_the_same_on_every_call(file_id, generator):
    def generated():
        chunks = [element("one"), element("two")]
        return [c["metadata"] for c in generator().generate(chunks, file_id=file_id)]

    first, second = generated(), generated()
    assert first == second
    base = f"{file_id}-ChunkRelationMetadataDataGenerator"
    assert [m["chunk_id"] for m in first] == [f"{base}-1", f"{base}-2"]
    assert first[0]["next_chunk"] == f"{base}-2" and first[1]["previous_chunk"] == f"{base}-1"
    assert first[0]["file_id"] == file_id and type(first[0]["file_id"]) is type(file_id)

    chunks = StructuredElementChunker().chunk([element("Some text.")], file_id=file_id)
    again = StructuredElementChunker().chunk([element("Some text.")], file_id=file_id)
    assert chunks[0]["metadata"]["chunk_id"].startswith(f"{file_id}-StructuredElementChunker-")
    assert chunks[0]["metadata"]["chunk_id"] == again[0]["metadata"]["chunk_id"]


@pytest.mark.parametrize("file_id", [uuid.UUID(int=7), decimal.Decimal("1.50"), ("doc", 7)],
                         ids=lambda v: type(v).__name__)
def test_indexer_log_lines_show_the_str_of_the_file_id(file_id, caplog):
    from test_indexer_vector import FilteringStore, PlainInvoker

    indexer = VectorDBIndexer(data_store_map={"py": FilteringStore}, em_invoker_map={"local": PlainInvoker})
    opts = {"vectorizer_kwargs": {"model": "local/m"}, "db_engine": "py", "db_config": {"name": "n"}}
    chunk = element("text", chunk_id="c1", file_id=file_id, order=1)
    caplog.set_level(logging.INFO)
    assert indexer.index_file_chunks([chunk], file_id, **opts)["success"]
    assert f"Cleaning up existing documents for file_id '{file_id}'" in caplog.messages
    assert f"Finished indexing data for file_id '{file_id}'" in caplog.messages
    assert not [m for m in caplog.messages if "object>" in m]


# --- values the components do not read come back as they came -----------------------------------

EXTRA = [{1: "a"}, (1, 2), {"k": (1, {2: 3})}, [(1, 2), {3: (4,)}], ((),), {None: 1, (1, 2): "t"}, (1.5, float("nan"))]


def pdf_element(text, top=80, size=11, **metadata):
    return element(text, font_size=size, font_family="Helvetica", coordinates=[72, 500, top + 12, top],
                   layout_width=612, layout_height=792, page_number=1, **metadata)


def html_element(text, **metadata):
    return element(text, "paragraph", tag="p", **metadata)


def html_tree(text, **metadata):
    """The nested HTML loader's tree of one paragraph; the page's metadata on its first node."""
    return [{"tag": "p", "class": None, "content": [{"tag": "text", "content": text}], "metadata": {**BASE, **metadata}}]


def pipeline_parser():
    pipeline = PipelineParser()
    pipeline.add_parser(PDFParser())
    pipeline.add_parser(HTMLFlatParser())
    return pipeline


ROADS = [
    ("PDFParser", lambda extra: PDFParser().parse([pdf_element("Title", size=18, extra=extra),
                                                   pdf_element("Body " * 30, top=200, extra=extra)])),
    ("DOCXParser", lambda extra: DOCXParser().parse([element("Heading", style_name="Heading 1", extra=extra),
                                                     element("Body", style_name="Normal", extra=extra)])),
    ("GoogleDocsJSONParser", lambda extra: GoogleDocsJSONParser().parse(
        [element("Intro", named_style_type="TITLE", extra=extra)])),
    ("TXTParser", lambda extra: TXTParser().parse([element("Some text.", extra=extra)])),
    ("HTMLFlatParser", lambda extra: HTMLFlatParser().parse([html_element("Text", extra=extra)])),
    ("HTMLNestedParser", lambda extra: HTMLNestedParser().parse(html_tree("Text", extra=extra))),
    ("TableCaptionParser", lambda extra: TableCaptionParser().parse(
        [element("Caption", extra=extra), element("a | b\n1 | 2", "table", extra=extra)])),
    ("ImagePlainSmallFilterParser", lambda extra: ImagePlainSmallFilterParser().parse([element("Text", extra=extra)])),
    ("PipelineParser", lambda extra: pipeline_parser().parse([pdf_element("Title", size=18, extra=extra),
                                                              pdf_element("Body " * 30, top=200, extra=extra)])),
    ("TableChunker", lambda extra: TableChunker().chunk([element("a | b\n1 | 2", "table", extra=extra)])),
    ("StructuredElementChunker", lambda extra: StructuredElementChunker().chunk(
        [element("Some text.", extra=extra), element("a | b\n1 | 2", "table", extra=extra)])),
    ("ChunkRelationMetadataDataGenerator", lambda extra: ChunkRelationMetadataDataGenerator().generate(
        [element("Some text.", extra=extra)], file_id="f")),
    ("LLMTextRewriteDataGenerator", lambda extra: LLMTextRewriteDataGenerator().generate(
        [element("Some text.", extra=extra)], text_rewrite_enabled=False)),
]


@pytest.mark.parametrize("extra", EXTRA, ids=repr)
@pytest.mark.parametrize("name, road", ROADS, ids=[name for name, _ in ROADS])
def test_values_a_component_does_not_read_come_back_as_they_came(name, road, extra):
    out = road(extra)
    kept = [item["metadata"]["extra"] for item in out if "extra" in item["metadata"]]
    assert kept, name
    for value in kept:
        assert value == extra and type(value) is type(extra)


@pytest.mark.parametrize("extra", EXTRA, ids=repr)
@pytest.mark.parametrize("loader", [PDFPlumberLoader, TabulaLoader, TextInjectPDFPlumberLoader])
def test_table_loaders_pass_the_earlier_elements_on_as_they_came(loader, extra):
    earlier = [pdf_element("Far below the table", top=300, extra=extra)]
    out = loader().load(pdf_fixture("b.pdf"), earlier)
    kept = [e["metadata"]["extra"] for e in out if e["text"] == "Far below the table"]
    assert kept == [extra] and type(kept[0]) is type(extra)


@pytest.mark.parametrize("lines", [3, 1500])  # a long input is chunked on a thread of its own
def test_the_structured_chunker_passes_a_tables_metadata_on_for_inputs_of_any_length(lines):
    odd = {"blob": b"x", "pair": (1, 2), "keyed": {1: 2}}
    given = [element(f"Line {i}.") for i in range(lines)] + [element("a | b\n1 | 2", "table", **odd)]
    [table] = [c for c in StructuredElementChunker().chunk(given) if c["structure"] == "table"]
    assert {key: table["metadata"][key] for key in odd} == odd
    assert table["metadata"]["keyed"] is odd["keyed"] and table["metadata"]["pair"] is odd["pair"]


def test_a_tuple_comes_back_as_a_list_only_where_a_list_of_the_input_has_its_form():
    given = [pdf_element("Title", size=18, extra=[1, 2]), pdf_element("Body " * 30, top=200, extra=(1, 2)),
             pdf_element("More " * 30, top=300, extra=(3, 4), other=[3, 4])]
    out = PDFParser().parse(given)
    # [1, 2] and (1, 2) under one key cannot be told apart on the way back: both are lists, as
    # they were before tuples were kept. (3, 4) under "extra" is the tuple, [3, 4] under
    # "other" the list.
    assert [e["metadata"]["extra"] for e in out] == [[1, 2], [1, 2], (3, 4)]
    assert [type(e["metadata"]["extra"]) for e in out] == [list, list, tuple]
    assert type(out[2]["metadata"]["other"]) is list


def test_values_a_component_reads_keep_their_checks():
    title, body = pdf_element("Title", size=18), pdf_element("Body " * 30, top=200)
    with pytest.raises(TypeError, match="page_number of the .* must be a number, not dict"):
        PDFParser().parse([title, {**body, "metadata": {**body["metadata"], "page_number": {1: 2}}}])
    # A tuple it reads is read as a list is.
    as_tuples = [{**e, "metadata": {**e["metadata"], "coordinates": tuple(e["metadata"]["coordinates"])}}
                 for e in (title, body)]
    out = PDFParser().parse(as_tuples)
    assert [e["structure"] for e in out] == [e["structure"] for e in PDFParser().parse([title, body])]
    assert [type(e["metadata"]["coordinates"]) for e in out] == [tuple, tuple]
