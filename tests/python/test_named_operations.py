"""Every named operation of the catalogue is called through the object when the catalogue says
so: a subclass that replaces it, records the call and defers to super() is called by the public
operation, and the public operation's answer is the base class's answer."""

import inspect
import json
import logging
import pathlib
import re

import pytest

from data.named_operations import NAMED_OPERATIONS
from sorvane.validator.model.validator_input import ValidatorInput
from test_chunker_structured_element import small_splitter
from test_loader_google import every_step_document
from test_parser_html_nested import whole_page
from test_step_replacements import fresh_folder
from test_step_replacements import (  # noqa: F401,F811 (address, context and services are fixtures)
    CAPTIONED, FIXTURES, IMAGES, LONG_TABLE, MERGED_CELLS, PDFS, address, anonymized_texts, azure_coordinates,
    multi_model_captions,
    azure_layout, adobe_result, build, caption_elements, caption_texts, context, crawl,
    downloaded, drive_download, element, rendered, scraped, first_table_row, kept_images, ocr_result, outcome, own_download, page,
    fetched_pages, page_media, rewritten, services, stored_content, table_element, transcript_texts,
    video_transcript_texts)

# Rows whose replacement the public operation does not call yet. Taking a row off this set is
# part of making its operation replaceable: a row on it whose replacement is called fails.
NOT_YET_REPLACEABLE = {
    "RetryableDownloader._build_retry_executor",
}

# Rows whose replacement is called but whose deferring to super() changes the public answer.
SUPER_CHANGES_THE_ANSWER = set()

# Rows no test here can reach: the operation runs only where the tests may not go.
UNREACHABLE = {
    "WebScraperExecutor._is_connected_to_internet": "the probe asks a public web site, and the tests stay on loopback",
    "WebScraperExecutor._create_crawl_process": "runs only after the probe of a public web site",
    "WebScraperExecutor._crawler_results": "runs only after the probe of a public web site",
    "DirectFileURLDownloader._cleanup_file_on_error": "no input here makes the save of a download fail yet",
    "VantiroDownloader._cleanup_file_on_error": "no input here makes the save of a download fail yet",
    "LumeqDownloader._cleanup_file_on_error": "no input here makes the save of a download fail yet",
}


def without_load_times(value):
    """`value` with every load time left out: two loads a second apart are the same load."""
    if isinstance(value, dict):
        return {k: without_load_times(v) for k, v in value.items() if k != "loaded_datetime"}
    if isinstance(value, (list, tuple)):
        return type(value)(without_load_times(v) for v in value)
    return value


def imported(row):
    module = __import__(row.module, fromlist=[row.class_name])
    return getattr(module, row.class_name)


def recording(cls, name, calls):
    """A subclass of `cls`, of the same name, whose `name` records its call and defers to super()."""
    if isinstance(inspect.getattr_static(cls, name), staticmethod):
        def replacement(*args, **kwargs):
            calls.append(name)
            return getattr(cls, name)(*args, **kwargs)
        replacement = staticmethod(replacement)
    else:
        def replacement(self, *args, **kwargs):
            calls.append(name)
            return getattr(super(subclass, self), name)(*args, **kwargs)
    subclass = type(cls.__name__, (cls,), {name: replacement, "__module__": __name__})
    return subclass


# ---- one input per class: (class, context) -> what its public operations answered ----

def run_loader(path, **options):
    return lambda cls, ctx: build(cls, ctx).load(str(path), **options)


def txt_load(cls, ctx):
    path = ctx["tmp_path"] / "notes.md"
    path.write_text("a\n\nb")
    return build(cls, ctx).load(str(path))


def json_elements_load(cls, ctx):
    return build(cls, ctx).load(str(FIXTURES / "json" / "chunked_elements.json"), file_id="renamed")


def cached_load(cls, ctx):
    from test_step_replacements import cache_keys
    return cache_keys(build(cls, ctx), ctx)


def page_loader_load(cls, ctx):
    return page_media(build(cls, ctx), ctx)


def docx_table_load(cls, ctx):
    return first_table_row(MERGED_CELLS)(build(cls, ctx), ctx)


def pdf_parse(cls, ctx):
    from sorvane.loader.pdf import PDFMinerLoader
    loaded = PDFMinerLoader().load(str(PDFS / "repeated_header.pdf"))
    styled = PDFMinerLoader().load(str(PDFS / "styles.pdf"))
    roles = [element("x", role="title", coordinates=[0, 10, 10, 0], page_number=1, layout_height=800)]
    # A small line low on each page: a footnote on the first, cancelled by body text below it on the second.
    notes = [element(text, font_size=size, font_family="Times", coordinates=[72, 500, bottom, top], page_number=page,
                     layout_height=800)
             for page, lines in ((1, (("Body text " * 9, 11, 300, 290), ("1 A note.", 8, 710, 700))),
                                 (2, (("2 Another.", 8, 710, 700), ("Body text below " * 5, 11, 760, 750))))
             for text, size, bottom, top in lines]
    return [build(cls, ctx).parse(doc) for doc in (loaded, styled, roles, notes)]


def empty_dropping_parse(cls, ctx):
    return build(cls, ctx).parse([element("one", "paragraph"), element(" ", "paragraph"),
                                  element("three", "paragraph", named_style_type="HEADING_1")])


def google_docs_parse(cls, ctx):
    return build(cls, ctx).parse([element("t", named_style_type="TITLE"), element(" ")])


def xlsx_parse(cls, ctx):
    sheet = element("x", "table", raw_table=[["", ""], ["h", ""]], sheet_name="Sales")
    return build(cls, ctx).parse([sheet])


SECTION = "A sentence of the section that repeats. " * 8


def structured_chunks(cls, ctx):
    document = [element("Intro", "title"), element(SECTION, "paragraph"), element("", "table", raw_table=[["a"], ["b"]]),
                element("Part two", "heading 1"), element("short words", "paragraph"),
                element("Part three", "heading 2"), element(SECTION * 3, "paragraph")]
    recursive = cls(text_splitter=small_splitter(120)).chunk(document, file_id="f")
    small = cls(enable_smart_bypass=True).chunk(document, file_id="f")
    medium = cls(text_splitter=small_splitter(120), enable_smart_bypass=True, small_document_threshold_chars=100,
                 medium_document_threshold_chars=100000).chunk(document, file_id="f")
    return recursive, small, medium


def table_chunks(cls, ctx):
    small = cls().chunk([table_element([["a"], ["b"]])], is_table_need_index=False)
    long = cls(chunk_size=60).chunk([table_element(LONG_TABLE)])
    as_yaml = cls(table_format="yaml").chunk([table_element(LONG_TABLE)])
    return small, long, as_yaml


def removal_rules(cls, ctx):
    rules = build(cls, ctx)
    return [cls.is_removed_component(tag, class_, rules) for tag, class_ in
            (("script", None), ("div", "menu nav"), ("div", "plain"))]


def nested_walk(cls, ctx):
    return [(item.text, item.structure) for item in build(cls, ctx).process_item(whole_page())]


def image_normalized(cls, ctx):
    parser = build(cls, ctx)
    return [stored_content(parser, IMAGES / name) for name in ("three_frames.gif", "drawing.emf")]


def image_filtered(cls, ctx):
    return [kept_images(IMAGES / name, [0, 300, 300, 0])(build(cls, ctx), ctx)
            for name in ("picture.png", "flat_grey.png")]


def captions_parsed(cls, ctx):
    parser = build(cls, ctx)
    return parser.parse(CAPTIONED), parser.parse(CAPTIONED, lower_element_is_caption=True)


def images_loaded(cls, ctx):
    loader = build(cls, ctx)
    return [loader.load(str(IMAGES / name)) for name in ("picture.png", "three_frames.gif")]


def video_captions_loaded(cls, ctx):
    return caption_elements(False)(cls(None), ctx), caption_elements(True)(cls(None), ctx)


def downloader_routes(cls, ctx):
    router = build(cls, ctx)
    return [router.route(source) for source in
            ("https://www.youtube.com/watch?v=abc", "https://drive.google.com/file/d/1AbC/view", ctx["url"])]


def loader_routes(cls, ctx):
    router = build(cls, ctx)
    folder = ctx["tmp_path"]
    (folder / "notes.txt").write_text("plain words\n")
    (folder / "elements.json").write_text(json.dumps([element("a")]))
    (folder / "doc.json").write_text(json.dumps({"documentId": "d", "body": {"content": []}}))
    (folder / "page.json").write_text(json.dumps({"element_metadata": {"source_type": "html"}}))
    sources = ["https://www.youtube.com/watch?v=abc"] + [str(folder / name) for name in
                                                          ("notes.txt", "elements.json", "doc.json", "page.json")]
    return [router.route(source) for source in sources]


def direct_downloads(cls, ctx):
    downloader = build(cls, ctx)
    flaky = f"/flaky{ctx['service'].calls}"
    return [told(lambda: downloaded(downloader, ctx, path)) for path in ("/file.pdf", "/blob", flaky)]


def told(call):
    """What `call` gives, or the kind and words of its error, its numbers left out: the loopback
    port and the names made from the call's number differ between two runs of the same input."""
    try:
        return call()
    except Exception as error:  # noqa: BLE001 (the error is the outcome compared)
        return type(error).__name__, re.sub(r"\d+", "#", str(error))


def saved_json(paths):
    """What the one file a download wrote holds."""
    [path] = paths
    return json.loads(pathlib.Path(path).read_text(encoding="utf-8"))


def saved_by(downloader, source, ctx, **options):
    """What a download of `source` into a new folder wrote, or how it failed (see `told`)."""
    return told(lambda: saved_json(downloader.download(source, str(fresh_folder(ctx)), **options)))


def retried_downloads(cls, ctx):
    return own_download(build(cls, ctx), ctx)


def drive_downloads(cls, ctx):
    return drive_download(build(cls, ctx), ctx)


def crawl_downloads(cls, ctx):
    downloader = build(cls, ctx)
    return [saved_by(downloader, f"{name}{ctx['service'].calls}.example", ctx, start_date="2024-01-01",
                     end_date="2024-01-02") for name in ("site", "gone")]


def page_downloads(cls, ctx):
    downloader = build(cls, ctx)
    return [saved_by(downloader, f"site{ctx['service'].calls}", ctx, schema=["title"]),
            saved_by(downloader, f"gone{ctx['service'].calls}", ctx)]


def firecrawl_downloads(cls, ctx):
    downloader = build(cls, ctx)
    return [saved_by(downloader, "https://example.test/p", ctx, **options)
            for options in ({}, {"formats": ["rawHtml"]}, {"formats": ["markdown"]})]


def requests_downloads(cls, ctx):
    """A page fetched, then a page refused once fetched with no retry (a new session for it)."""
    downloader = build(cls, ctx)
    return (saved_by(downloader, ctx["base"] + "/page", ctx),
            saved_by(downloader, ctx["base"] + f"/flaky{ctx['service'].calls}", ctx, max_retries=0))


def scraped_pages(cls, ctx):
    """A page crawled in a child process and saved with its markdown; the probe of the way out
    asks the loopback service."""
    from sorvane.downloader.html.scraper import web_scraper_executor
    ctx["monkeypatch"].setattr(web_scraper_executor, "CONNECTIVITY_CHECK_URL", ctx["base"] + "/probe")
    ctx["service"].calls += 1
    [path] = cls().download(ctx["base"] + "/page.html", str(ctx["tmp_path"] / f"pages{ctx['service'].calls}"),
                            include_markdown=True)
    with open(path, encoding="utf-8") as saved:
        return json.load(saved)


def relation_generated(cls, ctx):
    return build(cls, ctx).generate([element("a", chunk_id="1"), element("b", chunk_id="2")], file_id="f")


def google_docs_load(cls, ctx):
    path = ctx["tmp_path"] / "steps.json"
    path.write_text(json.dumps(every_step_document(ctx["base"])), encoding="utf-8")
    return build(cls, ctx).load(str(path))


def validated(path, **settings):
    def validate(cls, ctx):
        with ValidatorInput.from_path(str(path)) as given:
            result = cls(**settings).validate(given)
        return result.is_valid, result.source_validator, result.message, result.params
    return validate


def vector_indexed(cls, ctx):
    """Every operation of a vector indexer over a store written in Python."""
    from test_indexer_vector import FilteringStore, PlainInvoker, chunk
    indexer = cls(data_store_map={"py": FilteringStore}, em_invoker_map={"local": PlainInvoker})
    opts = {"vectorizer_kwargs": {"model": "local/m"}, "db_engine": "py", "db_config": {"name": "n"}}
    return [indexer.index_file_chunks([chunk(i) for i in range(5)], "f", batch_size=2, **opts),
            indexer.index_chunks([chunk(i, file_id="g") for i in range(3)], batch_size=2, **opts),
            indexer.index_chunk(chunk(9), **opts), indexer.get_chunk("c9", "f", **opts),
            indexer.get_file_chunks("f", size=4, **opts), indexer.update_chunk(chunk(9, extra="x"), **opts),
            indexer.update_chunk_metadata("c9", "f", {"more": 1}, **opts), indexer.delete_chunk("c9", "f", **opts),
            indexer.delete_file_chunks("g", **opts), indexer.get_file_chunks("g", **opts)]


def graphiti_indexed(cls, ctx):
    """The Graphiti indexer's three indexing operations over a store that records its calls."""
    from test_indexer_graph_graphiti import RecordingStore
    store = RecordingStore()
    indexer = cls(store)
    answers = [indexer.index_file_chunks([element("a", chunk_id="1"), element("b", chunk_id="2")], "f"),
               indexer.index_chunks([element("c", chunk_id="3", file_id="g")]),
               indexer.index_chunk(element("d", chunk_id="4", file_id="h"))]
    return answers, store.calls


class TripletModel:
    """A language model that finds one relation in every text."""

    def complete(self, prompt):
        return json.dumps([{"subject": {"name": "Ann", "type": "Person"}, "relation": "KNOWS",
                            "object": {"name": "Bo", "type": "Person"}}])


def graph_indexed(cls, ctx):
    """A LlamaIndex graph indexer built with its own extractors, indexing a file into a store in memory."""
    from sorvane.platform.datastore import LlamaIndexGraphRAGDataStore
    store = LlamaIndexGraphRAGDataStore(lm_invoker=TripletModel())
    indexer = cls(store)
    answer = indexer.index_file_chunks([element("a", chunk_id="1"), element("b", chunk_id="2")], "f")
    return answer, sorted(node["text"] for node in store.get_nodes()), store.get_triplets()


def both(*operations):
    return lambda cls, ctx: [operation(cls, ctx) for operation in operations]


OPERATIONS = {
    "PipelineLoader": cached_load,
    "PandasLoader": run_loader(FIXTURES / "csv" / "semicolon.csv"),
    "TXTLoader": txt_load,
    "OpenpyxlLoader": both(run_loader(FIXTURES / "xlsx" / "sales.xlsx"), run_loader(FIXTURES / "xlsx" / "workbook.xlsx")),
    "JSONElementsLoader": json_elements_load,
    "VantiroJSONLoader": run_loader(FIXTURES / "json" / "crawl_records.json"),
    "PDFMinerLoader": run_loader(PDFS / "styles.pdf"),
    "PDFPlumberLoader": run_loader(PDFS / "b.pdf"),
    "PDFMinerWordLoader": run_loader(PDFS / "styles.pdf"),
    "TabulaLoader": run_loader(PDFS / "b.pdf"),
    "TextInjectPDFPlumberLoader": run_loader(PDFS / "d.pdf"),
    "PDFParser": pdf_parse,
    "DOCXParser": empty_dropping_parse,
    "GoogleDocsJSONParser": google_docs_parse,
    "PPTXParser": empty_dropping_parse,
    "XLSXParser": xlsx_parse,
    "StructuredElementChunker": structured_chunks,
    "TableChunker": table_chunks,
    "PyMuPDFLoader": run_loader(PDFS / "pymupdf_blocks.pdf"),
    "PyMuPDFSpanLoader": run_loader(PDFS / "pymupdf_blocks.pdf"),
    "PDFPageLoader": page_loader_load,
    "DOCX2PythonLoader": run_loader(FIXTURES / "docx" / "content.docx"),
    "PythonDOCXLoader": run_loader(FIXTURES / "docx" / "content.docx"),
    "PythonDOCXTableLoader": docx_table_load,
    "PythonPPTXLoader": run_loader(FIXTURES / "pptx" / "deck.pptx"),
    "RemovedComponents": removal_rules,
    "HTMLJsonProcessor": nested_walk,
    "ImageMIMENormalizationParser": image_normalized,
    "ImagePlainSmallFilterParser": image_filtered,
    "TableCaptionParser": captions_parsed,
    "AudioLoader": lambda cls, ctx: transcript_texts(build(cls, ctx), ctx),
    "ImageLoader": images_loaded,
    "VideoCaptionLoader": video_captions_loaded,
    "VideoTranscriptLoader": lambda cls, ctx: video_transcript_texts(build(cls, ctx), ctx),
    "DownloaderRouter": downloader_routes,
    "LoaderRouter": loader_routes,
    "RetryableDownloader": retried_downloads,
    "DirectFileURLDownloader": direct_downloads,
    "GoogleDriveDownloader": drive_downloads,
    "VantiroDownloader": crawl_downloads,
    "LumeqDownloader": page_downloads,
    "HTMLFirecrawlDownloader": firecrawl_downloads,
    "PlaywrightDownloader": lambda cls, ctx: rendered(build(cls, ctx), ctx),
    "HTMLDownloader": scraped_pages,
    "RequestsDownloader": requests_downloads,
    "ChunkRelationMetadataDataGenerator": relation_generated,
    "ImageCaptionDataGenerator": lambda cls, ctx: caption_texts(build(cls, ctx), ctx),
    "PIITextAnonymizationDataGenerator": lambda cls, ctx: anonymized_texts(build(cls, ctx), ctx),
    "LLMTextRewriteDataGenerator": lambda cls, ctx: rewritten(build(cls, ctx), ctx),
    "MultiModelImageCaptionDataGenerator": lambda cls, ctx: multi_model_captions(build(cls, ctx), ctx),
    "FileSizeValidator": validated(FIXTURES / "csv" / "semicolon.csv", max_file_size=1),
    "PageCountValidator": validated(PDFS / "a.pdf", max_pages=1),
    "CharacterCountValidator": validated(FIXTURES / "csv" / "semicolon.csv", max_character_length=5),
    "MediaDurationValidator": validated(FIXTURES / "audio" / "hello.wav", max_duration_seconds=1),
    "GoogleDocsJSONLoader": google_docs_load,
    "VectorDBIndexer": vector_indexed,
    "GraphitiGraphRAGIndexer": graphiti_indexed,
    "LlamaIndexGraphRAGIndexer": graph_indexed,
    "AdobePDFExtractLoader": lambda cls, ctx: adobe_result(build(cls, ctx), ctx),
    "AzureAIDocumentIntelligenceLoader": both(lambda cls, ctx: azure_layout(build(cls, ctx), ctx),
                                              lambda cls, ctx: azure_coordinates(build(cls, ctx), ctx)),
    "UmbrixVisionOCRLoader": lambda cls, ctx: ocr_result(build(cls, ctx), ctx),
}


def marked(row):
    key = row.key
    marks = []
    if key in NOT_YET_REPLACEABLE:
        marks.append(pytest.mark.xfail(strict=True, reason="the public operation does not call a replacement yet"))
    if key in SUPER_CHANGES_THE_ANSWER:
        marks.append(pytest.mark.xfail(strict=True, reason="deferring to super() changes the public answer"))
    return pytest.param(row, id=key, marks=marks)


INSTANCE_ROWS = [marked(row) for row in NAMED_OPERATIONS if row.kind == "instance"]
BY_CLASS_ROWS = [pytest.param(row, id=row.key) for row in NAMED_OPERATIONS if row.kind == "by_class"]


def test_the_catalogue_names_each_operation_once_with_a_known_kind():
    keys = [row.key for row in NAMED_OPERATIONS]
    assert len(keys) == len(set(keys))
    assert {row.kind for row in NAMED_OPERATIONS} <= {"instance", "by_class"}
    instance_rows = {row.key for row in NAMED_OPERATIONS if row.kind == "instance"}
    assert NOT_YET_REPLACEABLE | SUPER_CHANGES_THE_ANSWER | set(UNREACHABLE) <= instance_rows


@pytest.mark.parametrize("row", INSTANCE_ROWS)
def test_a_replacement_is_called_and_super_gives_the_base_answer(row, context):
    if row.key in UNREACHABLE:
        pytest.skip(UNREACHABLE[row.key])
    cls = imported(row)
    assert callable(getattr(cls, row.name)), f"{row.key} does not exist"
    operation = OPERATIONS.get(row.class_name)
    if operation is None:
        pytest.skip(f"no input reaches {row.class_name} here yet")
    expected = without_load_times(operation(cls, context))
    calls = []
    answered = without_load_times(operation(recording(cls, row.name, calls), context))
    assert calls, f"{row.key} was not called"
    assert answered == expected


@pytest.mark.parametrize("row", BY_CLASS_ROWS)
def test_an_operation_called_through_the_class_exists(row):
    assert callable(getattr(imported(row), row.name))


class WrongAnswer:
    """An answer no step can use: no number, text, list, mapping or record, and no JSON form."""

    def __repr__(self):
        return "WrongAnswer()"


def answering(cls, name, answer, calls):
    """A subclass of `cls`, of the same name, whose `name` records its call and answers `answer`."""
    def give(*args, **kwargs):
        calls.append(name)
        return answer
    if isinstance(inspect.getattr_static(cls, name), staticmethod):
        replacement = staticmethod(give)
    else:
        def replacement(self, *args, **kwargs):
            return give(*args, **kwargs)
    return type(cls.__name__, (cls,), {name: replacement, "__module__": __name__})


def is_predicate(row):
    """A step whose answer is used by its truth alone, so that no answer is wrong for it."""
    return row.name.lstrip("_").startswith(("is_", "should_", "has_"))


# Rows whose answer is not used, or used as any object, so that no answer is wrong for them.
TAKES_ANY_ANSWER = {
    "CharacterCountValidator._validate_input": "a check that raises or returns; its answer is not used",
    "FileSizeValidator._validate_input": "a check that raises or returns; its answer is not used",
    "GoogleDocsJSONLoader._fill_row_into_grid": "fills the grid in place; its answer is not used",
    "GoogleDriveDownloader._cleanup_files_on_error": "a clean-up; its answer is not used",
    "HTMLJsonProcessor.add_result": "emits the record; its answer is not used",
    "HTMLJsonProcessor.add_title_element": "emits the title; its answer is not used",
    "HTMLJsonProcessor.extract_data": "dispatches one node; its answer is not used",
    "HTMLJsonProcessor.handle_content": "walks the children; its answer is not used",
    "HTMLJsonProcessor.handle_media_data": "emits one media element; its answer is not used",
    "HTMLJsonProcessor.handle_other_cases": "walks an element node; its answer is not used",
    "HTMLJsonProcessor.handle_string_content": "emits one text element; its answer is not used",
    "HTMLJsonProcessor.handle_table_data": "emits the table's records; its answer is not used",
    "LlamaIndexGraphRAGIndexer._insert_nodes": "an insertion in the store; its answer is not used",
    "MediaDurationValidator._validate_input": "a check that raises or returns; its answer is not used",
    "OpenpyxlLoader._get_cell_value": "a cell's value may be any object: the table holds its str()",
    "PDFPlumberLoader._reject_2d_rects": "a predicate: its answer counts by its truth",
    "PageCountValidator._validate_input": "a check that raises or returns; its answer is not used",
    "PlaywrightDownloader._cleanup_file_on_error": "a clean-up; its answer is not used",
    "PlaywrightDownloader._cleanup_playwright_resources": "a clean-up; its answer is not used",
    "PlaywrightDownloader._validate_source_url": "a check that raises or returns; its answer is not used",
    "RequestsDownloader._cleanup_file_on_error": "a clean-up; its answer is not used",
    "StructuredElementChunker._validate_chunk_enricher": "a check that raises or returns; its answer is not used",
    "VectorDBIndexer._process_batches": "a write of the batches; its answer is not used",
    "VectorDBIndexer._validate_index_params": "a check that raises or returns; its answer is not used",
    "VectorDBIndexer._vector_delete_by_filter": "a deletion in the store; its answer is not used",
}

# Rows whose wrong answer is not yet refused in words that name the step: it passes, or fails
# later in words of its own. Taking a row off this set is part of checking the step's answer.
WRONG_ANSWER_NOT_REFUSED_YET = set()


# Rows whose step's failure costs only a part of the answer, as the operation does with any failure
# of that step: the part falls back, and the warning the operation logs names the step.
REFUSED_IN_A_WARNING = {
    "PythonPPTXLoader._build_raw_chart_table": "a chart whose table step fails is its '[Unsupported Chart: ...]' "
                                               "placeholder, and the load goes on",
}


def wrong_answer_marked(row):
    marks = []
    if row.key in NOT_YET_REPLACEABLE:
        marks.append(pytest.mark.xfail(strict=True, reason="the public operation does not call a replacement yet"))
    elif row.key in WRONG_ANSWER_NOT_REFUSED_YET:
        marks.append(pytest.mark.xfail(strict=True, reason="a wrong answer is not refused naming the step yet"))
    return pytest.param(row, id=row.key, marks=marks)


def test_the_wrong_answer_sets_name_rows_of_the_catalogue():
    keys = {row.key for row in NAMED_OPERATIONS if row.kind == "instance"}
    assert set(TAKES_ANY_ANSWER) | WRONG_ANSWER_NOT_REFUSED_YET | set(REFUSED_IN_A_WARNING) <= keys
    assert not {row.key for row in NAMED_OPERATIONS if is_predicate(row)} & WRONG_ANSWER_NOT_REFUSED_YET


@pytest.mark.parametrize("row", [wrong_answer_marked(row) for row in NAMED_OPERATIONS if row.kind == "instance"])
def test_a_wrong_answer_is_refused_naming_the_step(row, context, caplog):
    """The public operation refuses the answer naming the step; an operation whose input here
    reports failures as its answer (a download's outcome) reports that refusal, and one that
    lets a failing step cost a part of its answer logs the refusal as a warning."""
    if row.key in UNREACHABLE:
        pytest.skip(UNREACHABLE[row.key])
    if is_predicate(row):
        pytest.skip("a predicate: any answer counts by its truth")
    if row.key in TAKES_ANY_ANSWER:
        pytest.skip(TAKES_ANY_ANSWER[row.key])
    operation = OPERATIONS.get(row.class_name)
    if operation is None:
        pytest.skip(f"no input reaches {row.class_name} here yet")
    calls = []
    answer = row.wrong_answer if row.wrong_answer is not None else WrongAnswer()
    try:
        answered = operation(answering(imported(row), row.name, answer, calls), context)
    except Exception as error:  # noqa: BLE001 (any kind, as long as its words name the step)
        told = f"{type(error).__name__}: {error}"
    else:
        told = repr(answered)
    if row.key in REFUSED_IN_A_WARNING:
        told = " | ".join(r.getMessage() for r in caplog.records if r.levelno == logging.WARNING)
    assert calls, f"{row.key} was not called"
    assert row.name in told, f"{row.key}: {told[:300]}"
