"""A Python subclass's own step is the one its public operation calls; deferring to super() gives ours.

Each case names a class, the step replaced, what the replacement returns, and how the public
operation shows the replacement's result. The same table checks that a subclass deferring to
super() is called and gets the base class's result.
"""

import base64
import hashlib
import http.server
import json
import pathlib
import threading
import types

import pytest

from sorvane.platform.core import RetryConfig
from sorvane import _native, _native_image, _native_pii
from sorvane.chunker import BaseChunker
from sorvane.chunker.structured_element import StructuredElementChunker
from sorvane.chunker.table import TableChunker
from sorvane.data_generator import (
    BaseDataGenerator,
    ChunkRelationMetadataDataGenerator,
    ImageCaptionDataGenerator,
    LLMTextRewriteDataGenerator,
)
from sorvane.data_generator.image_data_generator import MultiModelImageCaptionDataGenerator
from sorvane.data_generator.pii_data_generator import PIITextAnonymizationDataGenerator
from sorvane.downloader import (
    BaseDownloader,
    DirectFileURLDownloader,
    GoogleDriveDownloader,
    LumeqDownloader,
    RetryableDownloader,
    VantiroDownloader,
)
from sorvane.downloader.html import HTMLFirecrawlDownloader, PlaywrightDownloader, RequestsDownloader
from sorvane.indexer.graph import LlamaIndexGraphRAGIndexer
from sorvane.indexer.graph.graphiti_graph_rag_indexer import GraphitiGraphRAGIndexer
from sorvane.indexer.vector import VectorDBIndexer
from sorvane.platform.datastore import LlamaIndexGraphRAGDataStore
from sorvane.platform.graph_index import TextNode
from sorvane.loader import BaseLoader, PipelineLoader
from sorvane.loader.audio import AudioLoader
from sorvane.loader.docx import DOCX2PythonLoader, PythonDOCXLoader, PythonDOCXTableLoader
from sorvane.loader.google import GoogleDocsJSONLoader
from sorvane.loader.html.utils.removed_components import RemovedComponents
from sorvane.loader.image import ImageLoader
from sorvane.loader.csv import PandasLoader
from sorvane.loader.json import JSONElementsLoader, VantiroJSONLoader
from sorvane.loader.pdf import (
    AdobePDFExtractLoader,
    AzureAIDocumentIntelligenceLoader,
    PDFMinerLoader,
    PDFMinerWordLoader,
    PDFPageLoader,
    PDFPlumberLoader,
    PyMuPDFLoader,
    PyMuPDFSpanLoader,
    TabulaLoader,
    TextInjectPDFPlumberLoader,
    UmbrixVisionOCRLoader,
)
from sorvane.loader.pptx import PythonPPTXLoader
from sorvane.loader.txt import TXTLoader
from sorvane.loader.xlsx import OpenpyxlLoader
from sorvane.loader.video import VideoCaptionLoader, VideoTranscriptLoader
from sorvane.model.downloader_type import DOWNLOADER_TYPE_KEY, DownloaderType
from sorvane.model.element import Element
from sorvane.model.loader_type import LOADER_TYPE_KEY, LoaderType
from sorvane.platform.datastore import generate_cache_key
from sorvane.platform.inference import Attachment, BaseEMInvoker
from sorvane.platform.multimodal import (
    AudioTranscript,
    BaseAudioToText,
    BaseImageToCaption,
    BaseVideoToCaption,
    CaptionConstants,
    Segment,
    TextResult,
)
from sorvane.parser import BaseParser, PipelineParser
from sorvane.parser.html.nested.html_json_processor import HTMLJsonProcessor
from sorvane.parser.document import DOCXParser, GoogleDocsJSONParser, PDFParser, PPTXParser, XLSXParser
from sorvane.parser.image import ImageMIMENormalizationParser, ImagePlainSmallFilterParser
from sorvane.parser.table import TableCaptionParser
from sorvane.tvr_router import DownloaderRouter, LoaderRouter
from sorvane.validator import CharacterCountValidator, MediaDurationValidator
from sorvane.validator.model import ValidatorInput
from lm_service_standin import lm_service
from test_data_generator_internal import caption_converter, caption_input
from test_loader_google import every_step_document
from test_parser_html_nested import whole_page
from sorvane.parser.html.nested.nested_element import NestedElement
from test_loader_pdf_services import ADOBE_SECRET, ANALYSIS, make_archive, png_size, services  # noqa: F401 (a fixture)

FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "fixtures"
IMAGES = FIXTURES / "image"
META = {"source": "doc", "source_type": "pdf", "loaded_datetime": "2024-01-01 00:00:00"}


def b64(data):
    return base64.b64encode(data).decode()


def image_list(path):
    media = {"media_type": "image", "media_content": b64(path.read_bytes()), "media_content_type": "base64",
             "media_id": "image_0123456789abcdef"}
    return [{"text": "[image_0123456789abcdef]", "structure": "image", "metadata": {**META, "media": [media]}}]


def stored_content(parser, path):
    return parser.parse(image_list(path))[0]["metadata"]["media"][0]["media_content"]


RECORDS = {"data": [{"url": "https://a.example", "title": "A"}]}
PDF = b"%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n"
DRIVE_LINK = "https://drive.google.com/file/d/1AbCdEfGhIjKlMnOpQrStUv_-9/view"
PAGE_HTML = b"<html><head></head><body><h1>Page</h1></body></html>"


class _Service(http.server.BaseHTTPRequestHandler):
    """HEAD answers a PDF file (the routers' address test); GET serves files: /file.pdf as a PDF,
    /blob as bytes of no declared type, /flaky a 503 on its first request; the connector
    service of the Drive downloader answers user "ann" and returns two files, the second with a
    name no folder may hold."""

    def do_HEAD(self):
        self.server.requests.append(self.path)
        self.send_response(200)
        self.send_header("Content-Type", "application/pdf")
        self.end_headers()

    def _send(self, status, body, content_type):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path.startswith("/records"):
            # The crawl service: a request for a domain named "gone..." is refused once.
            if "domains=gone" in self.path and self.path not in self.server.gets:
                self.server.gets[self.path] = 1
                return self._send(404, b"not yet", "text/plain")
            return self._send(200, json.dumps(RECORDS).encode(), "application/json")
        if self.path == "/integrations":
            return self._send(200, json.dumps({"integrations": [{"name": "google_drive"}]}).encode(),
                              "application/json")
        if self.path.startswith("/flaky") and self.path not in self.server.gets:
            self.server.gets[self.path] = 1
            return self._send(503, b"busy", "text/plain")
        if self.path == "/page.html":
            return self._send(200, PAGE_HTML, "text/html")
        self._send(200, PDF, "application/octet-stream" if self.path == "/blob" else "application/pdf")

    def do_POST(self):
        body = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
        if self.path == "/auth":
            return self._send(200, b"{}", "application/json")
        if self.path == "/web/page":
            # The page service answers with the schema asked for; a page named "gone..." is refused once.
            if body["source"].startswith("gone") and body["source"] not in self.server.gets:
                self.server.gets[body["source"]] = 1
                return self._send(404, b"not yet", "text/plain")
            return self._send(200, json.dumps({"schema": body["json_schema"]}).encode(), "application/json")
        if self.path == "/v2/scrape":
            # The scraping service: the page in the formats asked for.
            formats = body.get("formats", [])
            data = {"markdown": "page", "metadata": {"title": "T"}, "screenshot": None,
                    "html": "<p>page</p>" if "html" in formats else None}
            if "rawHtml" in formats:
                data["rawHtml"] = "<html><p>page</p></html>"
            return self._send(200, json.dumps({"success": True, "data": data}).encode(), "application/json")
        if self.path == "/auth/token":
            return self._send(200, json.dumps({"token": "tok-ann"}).encode(), "application/json")
        file_id = body["params"]["id"]
        self.server.drive_ids.append(file_id)
        files = [{"data": {"filename": "a.txt", "file": b64(b"first")}},
                 {"data": {"filename": "../b.txt", "file": b64(b"second")}}]
        # The file of the link comes with a second file of a bad name; any other just with the first.
        both = file_id == "1AbCdEfGhIjKlMnOpQrStUv_-9"
        self._send(200, json.dumps({"items": files if both else files[:1]}).encode(), "application/json")

    def log_message(self, *args):
        pass


@pytest.fixture
def address():
    """The address of the loopback service, and the HEAD requests it saw."""
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Service)
    httpd.requests, httpd.gets, httpd.drive_ids = [], {}, []
    httpd.calls = 0
    thread = threading.Thread(target=httpd.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{httpd.server_address[1]}", httpd
    httpd.shutdown()
    httpd.server_close()


def downloader_kind(router, url):
    return router.route(url)[DOWNLOADER_TYPE_KEY]


def fresh_folder(ctx):
    ctx["service"].calls += 1
    return ctx["tmp_path"] / f"out{ctx['service'].calls}"


def downloaded(downloader, ctx, path):
    """The suffix and bytes of the file a direct download of `path` wrote."""
    [written] = downloader.download(ctx["base"] + path, str(fresh_folder(ctx)))
    written = pathlib.Path(written)
    return written.suffix, written.read_bytes()


def outcome(call):
    """The result of `call`, or the kind and text of its error."""
    try:
        return call()
    except Exception as error:  # noqa: BLE001 - the error is the outcome compared
        return type(error).__name__, str(error)


def drive_download(downloader, ctx, source=DRIVE_LINK):
    """The identifiers the connector was asked for, the files left in the output folder and the
    download's outcome."""
    out = fresh_folder(ctx)
    asked = len(ctx["service"].drive_ids)
    result = outcome(lambda: len(downloader.download(source, str(out))))
    left = sorted(p.name.split("_", 1)[1] for p in out.iterdir()) if out.exists() else []
    return ctx["service"].drive_ids[asked:], left, result


def chart_tables(loader):
    elements = loader.load(str(FIXTURES / "pptx" / "deck.pptx"))
    return [e["metadata"]["raw_chart_table"] for e in elements if "raw_chart_table" in e["metadata"]]


def crawl_texts(obj, ctx):
    return [e["text"] for e in obj.load(str(FIXTURES / "json" / "crawl_records.json"))]


# Every key of the crawl records, in first-seen order.
CRAWL_COLUMNS = ["source_url", "title", "score", "views", "reach", "ratio", "count", "active", "tags", "meta",
                 "missing", "extra"]


def notes_loaded(obj, ctx):
    path = ctx["tmp_path"] / "notes.md"
    path.write_text("a\nb")
    return outcome(lambda: [e["text"] for e in obj.load(str(path))])


def semicolon_table(obj, ctx):
    return obj.load(str(FIXTURES / "csv" / "semicolon.csv"))[0]["metadata"]["raw_table"]


def merged_corner(obj, ctx):
    """The top-left corner of the workbook's first sheet, which holds the merged area A1:B2."""
    return [row[:3] for row in obj.load(str(FIXTURES / "xlsx" / "workbook.xlsx"))[0]["metadata"]["raw_table"][:2]]


def deck_texts(loader):
    return [e["text"] for e in loader.load(str(FIXTURES / "pptx" / "deck.pptx"))][:3]


def deck_tables(loader, ctx):
    return [e["metadata"]["raw_table"] for e in loader.load(str(FIXTURES / "pptx" / "deck.pptx"))
            if "raw_table" in e["metadata"]]


DOCX_CONTENT = str(FIXTURES / "docx" / "content.docx")


def content_texts(first, last=None):
    """The texts `first` to `last` of the content document as the loader gives them."""
    return lambda obj, ctx: [e["text"] for e in obj.load(DOCX_CONTENT)][first:last]


def refuse(*args):
    raise ValueError("refused by the subclass")


def loader_kind(router, tmp_path):
    path = tmp_path / "notes.txt"
    path.write_text("plain words\n")
    return router.route(str(path))[LOADER_TYPE_KEY]


def json_kind(router, tmp_path):
    """The kind of a JSON file of none of the forms the router knows (the content tests decide)."""
    path = tmp_path / "other.json"
    path.write_text('{"a": 1}')
    return router.route(str(path))[LOADER_TYPE_KEY]


def element(text, structure=None, **metadata):
    out = {"text": text, "metadata": {**META, **metadata}}
    if structure is not None:
        out["structure"] = structure
    return out


def texts(elements):
    return [e["text"] for e in elements]


def structures(elements):
    return [e["structure"] for e in elements]


def pdf_line(text, size, role=None):
    extra = {"role": role} if role else {}
    return element(text, font_size=size, font_family="Times", coordinates=[72, 500, 112, 100], layout_height=792,
                   page_number=1, **extra)


def relabelled(elements, *args):
    for item in elements:
        item.structure = "heading 5"
    return elements


# Body text, then a small line low on each page: a footnote on page 1, cancelled on page 2 by the
# body text below it.
FOOTNOTED = [element(text, font_size=size, font_family="Times", coordinates=[72, 500, bottom, top],
                     page_number=page, layout_height=800)
             for page, text, size, bottom, top in ((1, "Body text " * 9, 11, 300, 290), (1, "1 A note.", 8, 710, 700),
                                                   (2, "2 Another.", 8, 710, 700),
                                                   (2, "Body text below " * 5, 11, 760, 750))]


def footnoted(obj, ctx):
    return structures(obj.parse(FOOTNOTED))


def labelled(structure):
    """A step answer that labels every element `structure` and returns the list."""
    def label(elements, *args):
        for item in elements:
            item.structure = structure
        return elements
    return label


def counted(count):
    """A page count answer that counts every position of the elements `count` times."""
    return lambda elements: {tuple(item.metadata.coordinates[2:4]): count for item in elements}


def filtered_texts(obj, ctx):
    return texts(obj.parse([element("one"), element(" "), element("three")]))


def trimmed_sheet(obj, ctx):
    sheet = element("x", "table", raw_table=[["", ""], ["h", ""]], sheet_name="Sales")
    return obj.parse([sheet])[0]["metadata"]["raw_table"]


CAPTIONED = [element("A", "paragraph"), element("B", "paragraph"), element("T", "table"), element("c", "paragraph"),
             element("d", "paragraph")]


def captioned_table(obj, ctx):
    return texts(obj.parse(CAPTIONED, lower_element_is_caption=True))[2]


def bracket_upper(table, caption):
    table.text = f"[{caption}] {table.text}"
    return table


def slash_lower(table, caption):
    table.text = f"{table.text} / {caption}"
    return table


def kept_images(path, coordinates):
    return lambda obj, ctx: len(obj.parse([image_list(path)[0] | {
        "metadata": {**image_list(path)[0]["metadata"], "coordinates": coordinates}}]))


def marked(field, value):
    """A step answer that sets `field` of each chunk's metadata to `value` and returns the chunks."""
    def mark(chunks, *args, **kwargs):
        for chunk in chunks:
            setattr(chunk.metadata, field, value)
        return chunks
    return mark


def table_element(rows):
    return element("", "table", raw_table=rows)


LONG_TABLE = [["name", "value"]] + [[f"row {i}", str(i)] for i in range(12)]


def table_chunks(obj, ctx):
    return texts(obj.chunk([table_element([["a"], ["b"]])], is_table_need_index=False))


def long_table_chunks(obj, ctx):
    """The chunks of a table cut in pieces, by a chunker of the same class with a small size."""
    return texts(type(obj)(chunk_size=60).chunk([table_element(LONG_TABLE)]))


def own_table_text(table, *args):
    table.text = "own table"
    return table


def document_chunks(obj, ctx, **options):
    return obj.chunk([element("Intro", "title"), element("# config comment", "paragraph")], **options)


def refuse_every_enricher(actual_enrich_chunk):
    raise ValueError("no enricher suits this chunker")


def small_document_chunks(obj):
    """A document small enough for the smart bypass to take whole."""
    return type(obj)(enable_smart_bypass=True).chunk([element("Intro", "title"), element("body", "paragraph")])


def sectioned_chunks(obj):
    """A document the smart bypass takes section by section: too long to take whole, short enough
    to cut at its headings."""
    return type(obj)(enable_smart_bypass=True, small_document_threshold_chars=9).chunk(
        [element("Intro", "title"), element("body", "paragraph")])


# Two paragraphs of a PDF page, each with its own place on it.
PLACED_PARAGRAPHS = [element(text, "paragraph", source_type="pdf", coordinates=[n] * 4, page_number=1)
                     for n, text in ((1, "a"), (2, "b"))]


def own_chunks(elements, base_metadata, chunk_enricher):
    return [Element(text="own " + item.text, metadata=base_metadata.model_copy()) for item in elements]


PDFS = FIXTURES / "pdf"
DOCX_SECTIONS = str(FIXTURES / "docx" / "sections.docx")
MERGED_CELLS = [["Merged head", "r0c2"], ["r1c0", "r1c1", "r1c2"], ["r2c0", "r2c1", "r2c2"]]


def first_table_row(earlier_cells):
    """The first row of the first table a DOCX table load gives after an earlier table of `earlier_cells`."""
    return lambda obj, ctx: obj.load(DOCX_SECTIONS, [earlier_table(earlier_cells)])[0]["metadata"]["raw_table"][0]


def raw_tables(path):
    return lambda obj, ctx: [e["metadata"]["raw_table"] for e in obj.load(str(path))]


def loaded_texts(path):
    return lambda obj, ctx: texts(obj.load(str(path)))


def loaded_fonts(path):
    return lambda obj, ctx: sorted({(e["metadata"]["font_size"], e["metadata"]["font_family"]) for e in obj.load(str(path))})


def own_table(*args):
    """A table element of the step's own, on the base metadata among the step's arguments."""
    metadata = next(arg for arg in args if type(arg).__name__ == "ElementMetadata")
    return Element(text="own table", structure="table", metadata=metadata)


def error_kind(call):
    result = outcome(call)
    return result[0] if isinstance(result, tuple) else "no error"


def one_style(font_style_frequency, span):
    font_style_frequency[(99, "Replaced", "#abcdef")] = 1
    return font_style_frequency


def pymupdf_font_sizes(obj, ctx):
    return {e["metadata"]["font_size"] for e in obj.load(str(PDFS / "pymupdf_blocks.pdf"))
            if e["structure"] == "uncategorized"}


def page_numbered(page, page_idx, element_metadata, options):
    assert page.number == page_idx
    return [Element(text=f"page {page.number}", metadata=element_metadata)]


def pymupdf_texts(obj, ctx):
    return {e["text"] for e in obj.load(str(PDFS / "pymupdf_blocks.pdf")) if e["structure"] == "uncategorized"}


def page_media(obj, ctx):
    shared = {"media_type": "image", "media_id": "image_shared", "media_content": "AAAA",
              "media_content_type": "base64"}
    given = [element(text, "paragraph", page_number=1, media=[shared]) for text in ("a", "b")]
    return len(obj.load(str(PDFS / "pymupdf_blocks.pdf"), given)[0]["metadata"]["media"])


class TwoSegments(BaseAudioToText):
    async def convert(self, source):
        return [AudioTranscript(start_time=i, end_time=i + 1, lang_id="en", text=f"part {i}") for i in range(2)]


def transcript_texts(obj, ctx):
    return texts(obj.load("talk.wav"))


def video_transcript_texts(obj, ctx):
    return texts(obj.load(str(FIXTURES / "video" / "tone.mp4")))


class TwoScenes(BaseVideoToCaption):
    async def convert(self, source):
        scenes = [Segment(segment_caption=[caption], keyframes=[{"time_offset": t} for t in offsets])
                  for caption, offsets in (("a", [1.0, 4.0]), ("b", [9.0]))]
        return TextResult(result="A test pattern.", metadata={"segments": scenes})


async def resolved(value):
    return value


def refusal(call):
    """What `call` gives, or the kind of its refusal and whether it says a host method is missing
    (the class named in the words is the caller's own)."""
    result = outcome(call)
    if isinstance(result, tuple):
        return result[0], "does not implement" in result[1]
    return result


def transcribed_by(converter, ctx):
    return refusal(lambda: texts(AudioLoader([converter]).load("talk.wav")))


def video_captions(converter, ctx):
    return texts(VideoCaptionLoader(converter, False).load(str(FIXTURES / "video" / "ten_seconds.mp4")))


def image_captions(converter, ctx):
    media = {"media_type": "image", "media_content": "aW1n", "media_content_type": "base64",
             "media_id": "image_" + hashlib.sha256(b"aW1n").hexdigest()[:16]}
    picture = {"text": "[img]", "structure": "image", "metadata": {**META, "media": [media]}}
    return ImageCaptionDataGenerator(converter).generate([picture])[0]["metadata"]["media"][0]["captions"]


def video_captioned_by(converter, ctx):
    return refusal(lambda: video_captions(converter, ctx))


def image_captioned_by(converter, ctx):
    return refusal(lambda: image_captions(converter, ctx))


def indexed_with(invoker):
    """The answer of indexing two chunks with `invoker` as the embedding model."""
    indexer = VectorDBIndexer(em_invoker_map={"local": lambda **settings: invoker})
    chunks = [element(f"text {i}", "paragraph", chunk_id=f"c{i}", file_id="f") for i in range(2)]
    options = {"vectorizer_kwargs": {"model": "local/m"}, "db_engine": "chroma",
               "db_config": {"collection_name": f"walk-{id(invoker)}"}}
    return indexer.index_file_chunks(chunks, "f", **options)


def embedded_by(invoker, ctx):
    """Whether indexing with `invoker` succeeded, how many chunks it stored, and whether it failed
    for want of the invoker's own method (the class named in the words is the caller's own)."""
    answer = indexed_with(invoker)
    return answer["success"], answer["total"], "does not implement invoke()" in answer["error_message"]


VECTOR_OPTIONS = {"vectorizer_kwargs": {"model": "local/m"}, "db_engine": "py", "db_config": {"name": "n"}}


def vector_chunk(i, text=None):
    return element(text or f"text {i}", "paragraph", chunk_id=f"c{i}", file_id="f")


def vector_stored(call):
    """What a vector indexer's `call` answered, and the (id, text) of every record its store holds."""
    def run(obj, ctx):
        from test_indexer_vector_steps import store_of
        answer = call(obj)
        return answer, sorted((record.id, record.content) for record in store_of(obj).records.values())
    return run


def own_records(elements):
    """Chunk records of the elements, each with the text "own"."""
    from sorvane.platform.core import Chunk
    return [Chunk(id=e.metadata.chunk_id, content="own", metadata=e.metadata.model_dump()) for e in elements]


def graphiti_inserted(obj, ctx):
    answer = obj.index_file_chunks([vector_chunk(1), vector_chunk(2)], "f")
    return answer, [[(c.id, c.content) for c in call[2]["chunks"]] for call in obj._graph_store.calls]


def graph_node_texts(obj, ctx):
    answer = obj.index_file_chunks([vector_chunk(1), vector_chunk(2)], "f")
    return answer, sorted(node["text"] for node in obj._graph_store.get_nodes())


def caption_elements(segment_level):
    """The texts of a caption load, each with its number of frames."""
    def load(obj, ctx):
        loader = type(obj)(TwoScenes(), segment_level)
        elements = loader.load(str(FIXTURES / "video" / "ten_seconds.mp4"))
        return [(e["text"], len(e["metadata"].get("media") or [])) for e in elements]
    return load


def own_element(*args):
    """A step answer: one element "own" with the step's base metadata (its one metadata argument)."""
    [metadata] = [arg for arg in args if hasattr(arg, "model_copy")]
    return Element(text="own", metadata=metadata.model_copy())


SERVICES_PDF = str(FIXTURES / "pdf" / "services" / "two_pages.pdf")


def azure_layout(obj, ctx):
    """Each element of an analysed load as its structure and the start of its text; a figure as the
    size of its cropped picture."""
    out = []
    for item in obj.load(SERVICES_PDF, raw_output=ANALYSIS):
        if item["structure"] == "image":
            out.append(("image", png_size(base64.b64decode(item["metadata"]["media"][0]["media_content"]))))
        else:
            out.append((item["structure"], item["text"][:12]))
    return out


TITLE, TABLE, NOTES, PAGE_TWO = (("uncategorized", "Quarterly re"), ("table", "|    | 0    "),
                                 ("uncategorized", "Notes below "), ("uncategorized", "Second page "))
FIGURE = ("image", (144, 72))  # the figure's first region: 2 by 1 inches


def azure_coordinates(obj, ctx):
    return {tuple(item["metadata"]["coordinates"]) for item in obj.load(SERVICES_PDF, raw_output=ANALYSIS)}


def adobe_result(obj, ctx):
    ctx["services"].archive = make_archive([("structuredData.json", json.dumps({"elements": [{"Text": "service"}]}))])
    return obj.load(SERVICES_PDF)


def ocr_result(obj, ctx):
    ctx["services"].ocr_body = json.dumps({"status": "SUCCESS", "pages": [{"text": "service"}]}).encode()
    return obj.load(SERVICES_PDF)


def chunked_by_structured_chunker(obj, ctx):
    """The chunks of a table, cut by a structured chunker whose table chunker is `obj`."""
    return outcome(lambda: texts(StructuredElementChunker(table_chunker=obj).chunk([table_element([["a"], ["b"]])])))


def own_download(obj, ctx):
    return outcome(lambda: obj.download("https://example.test/a.pdf", str(fresh_folder(ctx))))


def confined_browser(ctx):
    """The browser resolves no name but the loopback address."""
    ctx["monkeypatch"].setenv("SORVANE_CHROMIUM_FLAGS", "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1")


def rendered_page(obj, ctx):
    """What the file of a page rendered by the browser holds (its load time left out)."""
    confined_browser(ctx)
    [path] = obj.download(ctx["base"] + "/page.html", str(fresh_folder(ctx)))
    saved = json.loads(pathlib.Path(path).read_text(encoding="utf-8"))
    saved.get("element_metadata", {}).pop("loaded_datetime", None)
    return saved


def refused_navigation(obj, ctx):
    """The kind of the error of a navigation the browser refuses at once."""
    confined_browser(ctx)
    return outcome(lambda: obj.download("http://127.0.0.1:1/", str(fresh_folder(ctx))))[0]


def unsaved_page(obj, ctx):
    """The kind of the error of a page saved into a file that is no folder."""
    confined_browser(ctx)
    not_a_folder = fresh_folder(ctx)
    not_a_folder.write_text("")
    return outcome(lambda: obj.download(ctx["base"] + "/page.html", str(not_a_folder)))[0]


def rendered(obj, ctx):
    """A rendered page, a refused navigation and a failed save."""
    return rendered_page(obj, ctx), refused_navigation(obj, ctx), unsaved_page(obj, ctx)


def saved_where(obj, ctx):
    """The paths a page download answered, each True when it lies in the output folder."""
    confined_browser(ctx)
    out = fresh_folder(ctx)
    return [pathlib.Path(path).parent == out or path for path in obj.download(ctx["base"] + "/page.html", str(out))]


RENDERED = {"element_metadata": {"source": "{base}/page.html", "source_type": "html"},
            "content": PAGE_HTML.decode()}


def rendered_as(expected):
    """An operation whose answer is a rendered page's file, compared with `expected` once the
    address of the service is known."""
    def operation(obj, ctx):
        answer = rendered_page(obj, ctx)
        return answer == json.loads(json.dumps(expected).replace("{base}", ctx["base"])) or answer
    return operation


def retried_download(self, source, output, **kwargs):
    """A download through the object's retry policy whose first attempt fails with a connection error."""
    attempts = []

    def fetch():
        attempts.append(None)
        if len(attempts) == 1:
            raise ConnectionError("first attempt refused")
        return [f"attempt {len(attempts)}"]
    return self._retry_executor(fetch)


def generated(obj, ctx):
    return outcome(lambda: obj.generate([element("a")]))


PICTURE = {"media_type": "image", "media_content": "aW1n", "media_content_type": "base64"}


def rewritten(obj, ctx):
    """The texts a rewrite gives, and the pictures each request to the model service carried."""
    with lm_service(ctx["monkeypatch"], reply=lambda request: "rewritten") as service:
        result = texts(obj.generate([element("a", "paragraph", media=[PICTURE])]))
    return result, [request.images for request in service.requests]


def rewrite_keys(obj, ctx):
    """The texts a rewrite gives and the keys of the request processors it built."""
    return rewritten(obj, ctx)[0], list(obj._lm_request_processors)


def failing_step(operation):
    """What `operation` gives, or the kind of its error and the first word of its text (the step
    it names)."""
    def run(obj, ctx):
        try:
            return operation(obj, ctx)
        except Exception as error:  # noqa: BLE001 - the error is the outcome compared
            return type(error).__name__, str(error).split(" ")[0]
    return run


MULTI_MODEL_IMAGE = {"text": "[img]", "structure": "image",
                     "metadata": {**META, "media": [{**PICTURE, "media_id": "image_1"}]}}


def multi_model_captions(obj, ctx):
    """The texts a caption run through a model gives and the keys of the generators it built."""
    with lm_service(ctx["monkeypatch"], reply=lambda request: "a cat"):
        result = texts(obj.generate([MULTI_MODEL_IMAGE], model_id="openai/gpt-test"))
    return result, list(obj._image_caption_data_generators)


def validation(path):
    """What a validator answers for the file at `path`."""
    def validate(obj, ctx):
        with ValidatorInput.from_path(str(path)) as given:
            result = obj.validate(given)
        return result.is_valid, result.params
    return validate


async def own_rewrites(elements, *args):
    for item in elements:
        item.text = "own"
    return elements


async def own_rewrite(item, *args):
    item.text = "own"
    return item


# (class, step, what the replacement returns, public operation (obj, context) -> result, that
# result when the replacement's answer is used)

def written_json(download):
    """What a download wrote, read as JSON, or the kind of its error."""
    try:
        [written] = download()
    except Exception as error:  # noqa: BLE001 - the kind of error is the outcome compared
        return type(error).__name__
    return json.loads(pathlib.Path(written).read_text(encoding="utf-8"))


def crawl(domain):
    """A crawl download of a domain named after `domain` and the call."""
    def download(obj, ctx):
        out = fresh_folder(ctx)
        name = f"{domain}{ctx['service'].calls}.example"
        return written_json(lambda: obj.download(name, str(out), start_date="2024-01-01", end_date="2024-01-02"))
    return download


def scraped(**options):
    """What a scrape download wrote, its metadata shown by its source type alone."""
    def download(obj, ctx):
        record = written_json(lambda: obj.download("https://example.test/p", str(fresh_folder(ctx)), **options))
        if isinstance(record, dict) and isinstance(record.get("element_metadata"), dict):
            record["element_metadata"] = record["element_metadata"]["source_type"]
        return record
    return download


def fetched(path, content_only=False, **options):
    """What a plain page fetch of `path` wrote (its load time left out, or only its content), or
    the kind of its error."""
    def download(obj, ctx):
        record = written_json(lambda: obj.download(ctx["base"] + path.format(call=ctx["service"].calls),
                                                   str(fresh_folder(ctx)), **options))
        if isinstance(record, dict) and isinstance(record.get("element_metadata"), dict):
            record["element_metadata"].pop("loaded_datetime", None)
        return record.get("content") if content_only and isinstance(record, dict) else record
    return download


def page_fetch(**options):
    """A plain page fetch whose errors reach the caller."""
    return lambda obj, ctx: obj.download(ctx["base"] + "/page", str(ctx["tmp_path"]), **options)


def fetched_pages(obj, ctx):
    """A page fetched, then a page refused once fetched with no retry (a new session for it)."""
    return fetched("/page")(obj, ctx), fetched("/flaky{call}", max_retries=0)(obj, ctx)


def page(name, **options):
    """A page download of a page named after `name` and the call."""
    def download(obj, ctx):
        out = fresh_folder(ctx)
        return written_json(lambda: obj.download(f"{name}{ctx['service'].calls}", str(out), **options))
    return download


async def own_payload(request):
    return {"own": request.source.startswith("site")}


class Holder:
    """A setting object: its public fields enter the cache key."""

    def __init__(self):
        self.size = 3


class HoldingLoader(BaseLoader):
    def __init__(self):
        super().__init__()
        self.holder = Holder()
        self.name = "n"

    def load(self, source, loaded_elements=None, **kwargs):
        return [element(source)]


class KeyStore:
    """A result cache that remembers the keys it was asked for and keeps nothing."""

    def __init__(self):
        self.keys = []

    async def retrieve(self, key):
        self.keys.append(key)

    async def store(self, key, value, ttl):
        pass


def cache_keys(obj, ctx):
    """The cache keys a load of "doc" through one holding loader asked the store for."""
    obj.add_loader(HoldingLoader())
    obj.load("doc")
    return obj.cache_data_store.keys


def keys_of(prefix):
    return [generate_cache_key("doc", prefix)]


def piped(obj, ctx):
    pipeline = PipelineLoader()
    pipeline.add_loader(obj)
    return pipeline.load("doc")


def parsed_in_pipeline(obj, ctx):
    pipeline = PipelineParser()
    pipeline.add_parser(obj)
    return pipeline.parse([element("given")])


def google_text(index, line=None):
    """The text of element `index` (or that line of it) of the load of a document that takes every
    step of the walk."""
    def load(obj, ctx):
        path = ctx["tmp_path"] / "steps.json"
        path.write_text(json.dumps(every_step_document(ctx["base"])), encoding="utf-8")
        text = texts(obj.load(str(path)))[index]
        return text if line is None else text.splitlines()[line]
    return load


def walked(index):
    """The text of element `index` of the walk of a page that takes every step, or None past the end."""
    def walk(obj, ctx):
        out = [item.text for item in obj.process_item(whole_page())]
        return out[index] if index < len(out) else None
    return walk


def table_texts(obj, ctx):
    """The texts of the table segments of the walk of a page that takes every step."""
    return [item.text for item in obj.process_item(whole_page()) if item.structure == "table"]


# The fixture page's two table segments with each row line, or each separator line, replaced.
TABLE_ROWS_COUNTED = ["| 2 cells |\n|--------|--------|\n| 2 cells |\n| 2 cells |\n| 2 cells |\n",
                      "| 2 cells |\n|--------|--------|\n| 2 cells |\n"]
TABLE_SEPARATORS_COUNTED = ["| Data 1 | Data 2 |\n|= 2 =|\n| a      | bb     |\n| cc     | d\\|e   |\n| f1     | F      |\n",
                            "| H1     | H2     |\n|= 2 =|\n| x      | y      |\n"]


def one_table(obj, ctx):
    """The segments of one table rendered on their own (a failure reaches the caller)."""
    node = {"tag": "table", "content": [{"table_meta": {"table_row_type": ["header", "body"],
                                                        "max_char_count_per_column": [1, 1]},
                                         "table_content": [["H", "I"], ["a", "b"]]}]}
    return [record.text for record in obj.handle_table(node, NestedElement(text="", metadata=META))]


def removes(tag, class_=None):
    """Whether the rules drop an element of this tag and class attribute."""
    return lambda obj, ctx: RemovedComponents.is_removed_component(tag, class_, obj)


def own_list(*args):
    return [own_element(*args)]


def own_row(row, row_idx, n_rows, n_cols, grid, *rest):
    grid[row_idx] = [f"own {row_idx}"] * n_cols


def dashed(text, *args):
    return "-- " + text


def own_text(elements):
    for item in elements:
        item.text = "own"
    return elements


def caption_texts(obj, ctx):
    return texts(obj.generate(caption_input()))


def caption_requests(obj, ctx):
    """The options each image of a caption run reached the converter with."""
    obj.generate(caption_input(), use_image_text_as_context=True)
    return obj.image_to_caption.calls


def page_context(obj, ctx):
    """The page text and pictures each image of a caption run reached the converter with."""
    return [(options[CaptionConstants.IMAGE_DESCRIPTION], options[CaptionConstants.ATTACHMENTS_CONTEXT])
            for options in caption_requests(obj, ctx)]


PII_SAMPLE = "Mail ana@example.com or call +62 812 3456 7890"


def anonymized_texts(obj, ctx):
    return texts(obj.generate([element(PII_SAMPLE), element("nothing personal")]))


CASES = [
    pytest.param(ImageMIMENormalizationParser, "_normalize_image", "REPLACED",
                 lambda obj, ctx: stored_content(obj, IMAGES / "three_frames.gif"), "REPLACED",
                 id="image-normalize"),
    # The decoded bytes are a PNG: an accepted type, so the GIF's text is kept as it came.
    pytest.param(ImageMIMENormalizationParser, "_decode_base64", (IMAGES / "picture.png").read_bytes(),
                 lambda obj, ctx: stored_content(obj, IMAGES / "three_frames.gif"),
                 b64((IMAGES / "three_frames.gif").read_bytes()), id="image-decode"),
    pytest.param(ImageMIMENormalizationParser, "_safely_convert_image_with_pil", b"converted",
                 lambda obj, ctx: stored_content(obj, IMAGES / "three_frames.gif"), b64(b"converted"),
                 id="image-convert"),
    pytest.param(ImageMIMENormalizationParser, "_safely_convert_emf_image_to_png_with_inkscape",
                 (IMAGES / "picture.png").read_bytes(),
                 lambda obj, ctx: stored_content(obj, IMAGES / "drawing.emf"),
                 b64((IMAGES / "picture.png").read_bytes()), id="image-emf"),
    pytest.param(DownloaderRouter, "_is_youtube_url", True, lambda obj, ctx: downloader_kind(obj, ctx["url"]),
                 DownloaderType.YOUTUBE_URL, id="downloader-router-youtube"),
    pytest.param(DownloaderRouter, "_is_google_drive_url", True, lambda obj, ctx: downloader_kind(obj, ctx["url"]),
                 DownloaderType.GOOGLE_DRIVE_URL, id="downloader-router-drive"),
    pytest.param(DownloaderRouter, "_is_direct_file_url", False, lambda obj, ctx: downloader_kind(obj, ctx["url"]),
                 DownloaderType.WEB_PAGE_URL, id="downloader-router-direct"),
    pytest.param(LoaderRouter, "_is_youtube_url", True, lambda obj, ctx: loader_kind(obj, ctx["tmp_path"]),
                 LoaderType.AUDIO_LOADER, id="loader-router-youtube"),
    pytest.param(LoaderRouter, "_determine_loader_type", LoaderType.PDF_LOADER,
                 lambda obj, ctx: loader_kind(obj, ctx["tmp_path"]), LoaderType.PDF_LOADER,
                 id="loader-router-determine"),
    pytest.param(LoaderRouter, "_is_google_docs_json", True, lambda obj, ctx: json_kind(obj, ctx["tmp_path"]),
                 LoaderType.GOOGLE_DOCS_LOADER, id="loader-router-google-docs-json"),
    pytest.param(LoaderRouter, "_is_json_elements", True, lambda obj, ctx: json_kind(obj, ctx["tmp_path"]),
                 LoaderType.JSON_ELEMENTS_LOADER, id="loader-router-json-elements"),
    pytest.param(LoaderRouter, "is_html_from_json", True, lambda obj, ctx: json_kind(obj, ctx["tmp_path"]),
                 LoaderType.HTML_LOADER, id="loader-router-html-json"),
    pytest.param(DirectFileURLDownloader, "_get_file_extension_from_response", ".mine",
                 lambda obj, ctx: downloaded(obj, ctx, "/file.pdf"), (".mine", PDF), id="direct-extension-headers"),
    pytest.param(DirectFileURLDownloader, "_detect_and_update_file_extension",
                 lambda path: path.with_suffix(".sniffed"),
                 lambda obj, ctx: downloaded(obj, ctx, "/blob"), (".sniffed", PDF), id="direct-extension-content"),
    pytest.param(DirectFileURLDownloader, "_execute_download",
                 lambda source, saved_path: (saved_path.write_bytes(b"own"), saved_path.with_suffix(".own"))[1],
                 lambda obj, ctx: downloaded(obj, ctx, "/file.pdf"), (".own", b"own"), id="direct-execute"),
    pytest.param(DirectFileURLDownloader, "_should_retry", False,
                 lambda obj, ctx: outcome(lambda: downloaded(obj, ctx, f"/flaky{ctx['service'].calls}"))[0],
                 "HTTPStatusError", id="direct-should-retry"),
    pytest.param(GoogleDriveDownloader, "_extract_file_id_from_source", "OtherIdentifier",
                 drive_download, (["OtherIdentifier"], ["a.txt"], 1), id="drive-file-id"),
    # The second file's name is refused after the first was written: the clean-up decides what stays.
    pytest.param(GoogleDriveDownloader, "_cleanup_files_on_error", None, lambda obj, ctx: drive_download(obj, ctx)[1],
                 ["a.txt"], id="drive-cleanup"),
    pytest.param(HTMLFirecrawlDownloader, "_clean_firecrawl_response", {"kept": "only"}, scraped(),
                 {"kept": "only", "element_metadata": "html"}, id="firecrawl-clean"),
    pytest.param(HTMLFirecrawlDownloader, "_set_content_from_formats", lambda result, formats: {"content": "own"},
                 scraped(formats=["rawHtml"]), {"content": "own"}, id="firecrawl-content"),
    pytest.param(RequestsDownloader, "_convert_to_json", lambda url, html_content: {"own": len(html_content)},
                 fetched("/page"), {"own": len(PDF)}, id="requests-convert"),
    # A session of more retries outlasts the one refusal of the page the call asked no retry for.
    pytest.param(RequestsDownloader, "_create_session_with_retry", lambda: RequestsDownloader(max_retries=2).session,
                 fetched("/flaky{call}", max_retries=0, content_only=True), PDF.decode("utf-8", "ignore"),
                 id="requests-session"),
    pytest.param(RequestsDownloader, "_cleanup_file_on_error", None, fetched("/flaky{call}", max_retries=0),
                 "RetryError", id="requests-cleanup"),
    pytest.param(PlaywrightDownloader, "_validate_source_url", refuse,
                 lambda obj, ctx: outcome(lambda: obj.download("", str(ctx["tmp_path"]))),
                 ("ValueError", "refused by the subclass"), id="playwright-validate"),
    pytest.param(PlaywrightDownloader, "_setup_playwright", None,
                 lambda obj, ctx: outcome(lambda: rendered_page(obj, ctx)),
                 ("RuntimeError", "Page object not found in resources"), id="playwright-setup"),
    pytest.param(PlaywrightDownloader, "_navigate_and_get_content_with_retry", "<p>own</p>",
                 rendered_as({**RENDERED, "content": "<p>own</p>"}), True, id="playwright-retry-loop"),
    pytest.param(PlaywrightDownloader, "_navigate_and_get_content", "<p>own</p>",
                 rendered_as({**RENDERED, "content": "<p>own</p>"}), True, id="playwright-navigate"),
    # Told retryable, a refused navigation is repeated, and fails as before once the attempts are spent.
    pytest.param(PlaywrightDownloader, "_is_non_retryable_playwright_error", False,
                 lambda obj, ctx: refused_navigation(type(obj)(max_retries=1, backoff_factor=0.01), ctx), "Error",
                 id="playwright-non-retryable"),
    pytest.param(PlaywrightDownloader, "_save_content_to_json", lambda source, html_content, output: "own.json",
                 saved_where, ["own.json"], id="playwright-save"),
    pytest.param(PlaywrightDownloader, "_convert_to_dict", lambda url, html_content: {"own": len(html_content)},
                 rendered_page, {"own": len(PAGE_HTML)}, id="playwright-convert"),
    pytest.param(PlaywrightDownloader, "_cleanup_file_on_error", None, unsaved_page,
                 "NotADirectoryError", id="playwright-cleanup-file"),
    # Left unreleased by the replacement, the browser still ends with the last reference to it.
    pytest.param(PlaywrightDownloader, "_cleanup_playwright_resources", None, rendered_as(RENDERED), True,
                 id="playwright-release"),
    pytest.param(PythonPPTXLoader, "_build_raw_chart_table", [["Category", "Mine"], ["Q", "1"]],
                 lambda obj, ctx: chart_tables(obj)[0], [["Category", "Mine"], ["Q", "1"]], id="pptx-chart-table"),
    pytest.param(PythonPPTXLoader, "_extract_shape_elements", own_list, lambda obj, ctx: deck_texts(obj),
                 ["own", "own", "own"], id="pptx-shape"),
    pytest.param(PythonPPTXLoader, "_extract_text_element", own_element, lambda obj, ctx: deck_texts(obj)[:2],
                 ["own", "own"], id="pptx-text"),
    pytest.param(PythonPPTXLoader, "_extract_image_element", lambda image, image_metadata: [],
                 lambda obj, ctx: deck_texts(obj)[2:], ["Inside group"], id="pptx-image"),
    pytest.param(PythonPPTXLoader, "_normalize_table", [["a", "b"]], deck_tables, [[["a", "b"]]], id="pptx-grid"),
    pytest.param(PythonPPTXLoader, "_extract_table_element", own_element, deck_tables, [], id="pptx-table"),
    pytest.param(PythonPPTXLoader, "_extract_chart_element", own_element, lambda obj, ctx: chart_tables(obj), [],
                 id="pptx-chart"),
    pytest.param(PythonPPTXLoader, "_convert_hyperlink_to_markdown", "<link>",
                 lambda obj, ctx: deck_texts(obj)[1:], ["Visit <link> today\none\ntwo1", "<link>"],
                 id="pptx-hyperlink"),
    pytest.param(DOCXParser, "_remove_empty_elements", lambda elements: elements[:1], filtered_texts, ["one"],
                 id="docx-parser-filter"),
    pytest.param(PPTXParser, "_remove_empty_elements", lambda elements: elements[:1], filtered_texts, ["one"],
                 id="pptx-parser-filter"),
    pytest.param(GoogleDocsJSONParser, "_remove_empty_elements", lambda elements: elements[:1], filtered_texts,
                 ["one"], id="google-docs-parser-filter"),
    pytest.param(GoogleDocsJSONParser, "_map_named_style_to_structure", "heading 4",
                 lambda obj, ctx: structures(obj.parse([element("t", named_style_type="TITLE")])), ["heading 4"],
                 id="google-docs-parser-style"),
    pytest.param(XLSXParser, "_remove_empty_outer_cells", lambda raw_table: [["mine"]], trimmed_sheet, [["mine"]],
                 id="xlsx-parser-trim"),
    pytest.param(PDFParser, "_define_structure_based_on_metadatas", relabelled,
                 lambda obj, ctx: structures(obj.parse([pdf_line("x", 10), pdf_line("y", 10)])),
                 ["heading 5", "heading 5"], id="pdf-parser-metadata"),
    pytest.param(PDFParser, "_define_structure_based_on_metadata_role", lambda elements: elements[:1],
                 lambda obj, ctx: texts(obj.parse([pdf_line("x", 10, "title"), pdf_line("y", 10)])), ["x"],
                 id="pdf-parser-role"),
    pytest.param(PDFParser, "_set_null_style_elements_as_paragraph", labelled("paragraph"), footnoted,
                 ["paragraph"] * 4, id="pdf-parser-null-style"),
    # No style weighed: the pass labels nothing by metadata.
    pytest.param(PDFParser, "_get_font_style_frequency", {}, footnoted, ["uncategorized"] * 4,
                 id="pdf-parser-style-weights"),
    pytest.param(PDFParser, "_define_font_style_structure_category",
                 {("Times", 11): "heading 3", ("Times", 8): "title"}, footnoted,
                 ["heading 3", "footnote", "title", "heading 3"], id="pdf-parser-style-categories"),
    # Every position repeated: the low body line of page 2 becomes a footer and cancels no footnote.
    pytest.param(PDFParser, "_get_y_coordinate_page_frequency", counted(5), footnoted,
                 ["paragraph", "footnote", "footnote", "footer"], id="pdf-parser-page-counts"),
    pytest.param(PDFParser, "_get_frequency_with_tolerance", lambda frequency, tolerance: dict.fromkeys(frequency, 9),
                 footnoted, ["paragraph", "footnote", "footnote", "footer"], id="pdf-parser-tolerance"),
    pytest.param(PDFParser, "_define_element_structure_for_header_footer", labelled("header"), footnoted,
                 ["header"] * 4, id="pdf-parser-header-footer"),
    pytest.param(PDFParser, "_define_element_structure_for_footnote", lambda elements, style: elements, footnoted,
                 ["paragraph"] * 4, id="pdf-parser-footnotes"),
    pytest.param(PDFParser, "_is_element_footnote_candidate", False, footnoted, ["paragraph"] * 4,
                 id="pdf-parser-footnote-candidate"),
    pytest.param(PDFParser, "_is_element_footnote", True, footnoted, ["paragraph", "footnote", "footnote", "paragraph"],
                 id="pdf-parser-footnote"),
    pytest.param(TableCaptionParser, "_is_table_with_upper_caption", False, captioned_table, "T\n\nc",
                 id="caption-upper-table"),
    pytest.param(TableCaptionParser, "_can_include_previous_element",
                 lambda elements, caption, index, count, **kwargs: index - count - 1 >= 0 and count < 2,
                 captioned_table, "A\nB\n\nT\n\nc", id="caption-previous"),
    pytest.param(TableCaptionParser, "_set_element_table_upper_caption", bracket_upper, captioned_table,
                 "[B] T\n\nc", id="caption-set-upper"),
    pytest.param(TableCaptionParser, "_extract_upper_table_caption", lambda elements, **kwargs: elements,
                 captioned_table, "T\n\nc", id="caption-extract-upper"),
    pytest.param(TableCaptionParser, "_is_table_with_lower_caption", False, captioned_table, "B\n\nT",
                 id="caption-lower-table"),
    pytest.param(TableCaptionParser, "_can_include_next_element",
                 lambda elements, caption, index, count, last, **kwargs: index + count + 1 <= last,
                 captioned_table, "B\n\nT\n\nc\nd", id="caption-next"),
    pytest.param(TableCaptionParser, "_set_element_table_lower_caption", slash_lower, captioned_table,
                 "B\n\nT / c", id="caption-set-lower"),
    pytest.param(TableCaptionParser, "_extract_lower_table_caption", lambda elements, **kwargs: elements,
                 captioned_table, "B\n\nT", id="caption-extract-lower"),
    # A checkerboard of a size the filter keeps, a plain grey picture, and one too small.
    pytest.param(ImagePlainSmallFilterParser, "_should_keep_image_element", False,
                 kept_images(IMAGES / "checkerboard.png", [0, 100, 0, 100]), 0, id="image-filter-keep"),
    pytest.param(ImagePlainSmallFilterParser, "_has_meaningful_content", True,
                 kept_images(IMAGES / "flat_grey.png", [0, 100, 0, 100]), 1, id="image-filter-content"),
    pytest.param(ImagePlainSmallFilterParser, "_calculate_image_dimensions", (100, 100),
                 kept_images(IMAGES / "checkerboard.png", [0, 1, 0, 1]), 1, id="image-filter-size"),
    pytest.param(TableChunker, "_convert_table_to_expected_format", own_table_text, table_chunks, ["own table"],
                 id="table-chunker-convert"),
    pytest.param(TableChunker, "_split_table",
                 lambda table, index, base_metadata: [Element(text="piece", metadata=base_metadata)],
                 long_table_chunks, ["piece"], id="table-chunker-split"),
    pytest.param(TableChunker, "_update_upper_lower_caption", ("TOP", "BOTTOM"),
                 lambda obj, ctx: long_table_chunks(obj, ctx)[1],
                 "TOP\n|  0 | row 0  |       0 |\n|  1 | row 1  |       1 |\nBOTTOM", id="table-chunker-captions"),
    pytest.param(TableChunker, "_to_yaml_text", "own yaml",
                 lambda obj, ctx: texts(type(obj)(table_format="yaml").chunk([table_element([["a"], ["b"]])])),
                 ["own yaml"], id="table-chunker-yaml"),
    pytest.param(TableChunker, "_add_chunks_relation_metadata", marked("chunk_id", "mine"),
                 lambda obj, ctx: [chunk["metadata"]["chunk_id"] for chunk in obj.chunk([table_element([["a"]])])],
                 ["mine"], id="table-chunker-relations"),
    # The body line that looks like a heading mark stays body text of the title's chunk.
    pytest.param(StructuredElementChunker, "_filter_elements",
                 lambda elements, excluded_structures=None: elements[1:],
                 lambda obj, ctx: texts(document_chunks(obj, ctx)), ["# config comment"], id="structured-filter"),
    pytest.param(StructuredElementChunker, "_original_chunk", own_chunks,
                 lambda obj, ctx: texts(document_chunks(obj, ctx)), ["own Intro", "own # config comment"],
                 id="structured-original"),
    pytest.param(StructuredElementChunker, "_smart_bypass", own_chunks,
                 lambda obj, ctx: texts(type(obj)(enable_smart_bypass=True).chunk([element("a", "paragraph")])),
                 ["own a"], id="structured-bypass"),
    pytest.param(StructuredElementChunker, "_add_hierarchical_element_metadata", marked("context", "mine"),
                 lambda obj, ctx: [chunk["metadata"].get("context") for chunk in document_chunks(obj, ctx)], ["mine"],
                 id="structured-hierarchy"),
    pytest.param(StructuredElementChunker, "_add_chunks_relation_metadata", marked("chunk_id", "mine"),
                 lambda obj, ctx: [chunk["metadata"]["chunk_id"] for chunk in document_chunks(obj, ctx)], ["mine"],
                 id="structured-relations"),
    pytest.param(StructuredElementChunker, "_validate_chunk_enricher", refuse_every_enricher,
                 lambda obj, ctx: outcome(lambda: texts(document_chunks(obj, ctx))),
                 ("ValueError", "no enricher suits this chunker"), id="structured-enricher-check"),
    pytest.param(StructuredElementChunker, "_chunk_texts",
                 lambda text_elements, base_metadata, chunk_enricher:
                 [Element(text=f"run of {len(text_elements)}", metadata=base_metadata.model_copy())] if text_elements else [],
                 lambda obj, ctx: texts(document_chunks(obj, ctx)), ["run of 2"], id="structured-texts"),
    pytest.param(StructuredElementChunker, "_chunk_table",
                 lambda table_element, base_metadata, chunk_enricher: [Element(text="own table", metadata=base_metadata)],
                 lambda obj, ctx: texts(obj.chunk([table_element([["a"], ["b"]])])), ["own table"],
                 id="structured-table"),
    pytest.param(StructuredElementChunker, "_single_chunk_emit_non_text", own_chunks,
                 lambda obj, ctx: texts(small_document_chunks(obj)), ["own Intro", "own body"],
                 id="structured-single-chunk"),
    pytest.param(StructuredElementChunker, "_heading_chunk_emit_non_text", own_chunks,
                 lambda obj, ctx: texts(sectioned_chunks(obj)), ["own Intro", "own body"], id="structured-heading-chunk"),
    pytest.param(StructuredElementChunker, "_single_text_chunk",
                 lambda elements, base_metadata, chunk_enricher: Element(text="whole", metadata=base_metadata),
                 lambda obj, ctx: texts(small_document_chunks(obj)), ["whole"], id="structured-single-text"),
    pytest.param(StructuredElementChunker, "_split_by_heading", lambda elements: [[item] for item in elements],
                 lambda obj, ctx: texts(sectioned_chunks(obj)), ["Intro\n", "Intro\n\nbody\n\n"],
                 id="structured-sections"),
    pytest.param(StructuredElementChunker, "_combine_elements_text_with_marking", "marked",
                 lambda obj, ctx: texts(small_document_chunks(obj)), ["marked"], id="structured-marking"),
    pytest.param(StructuredElementChunker, "_find_chunk_indices", (1, 1),
                 lambda obj, ctx: [[position["coordinates"] for position in chunk["metadata"]["position"]]
                                   for chunk in obj.chunk(PLACED_PARAGRAPHS)],
                 [[[2, 2, 2, 2]]], id="structured-window"),
    pytest.param(StructuredElementChunker, "_generate_parent_structure_metadata", {},
                 lambda obj, ctx: [chunk["metadata"].get("title") for chunk in document_chunks(obj, ctx)], [None],
                 id="structured-parent-structure"),
    pytest.param(StructuredElementChunker, "_add_parent_structure_info_to_chunk_text", "own text",
                 lambda obj, ctx: texts(document_chunks(obj, ctx)), ["own text"], id="structured-parent-text"),
    pytest.param(StructuredElementChunker, "_add_element_metadata", lambda element, additional_metadata: element,
                 lambda obj, ctx: [chunk["metadata"].get("title") for chunk in document_chunks(obj, ctx)], [None],
                 id="structured-element-metadata"),
    pytest.param(TabulaLoader, "_dict_to_table", [["mine"]], raw_tables(PDFS / "b.pdf"), [[["mine"]]],
                 id="tabula-table"),
    pytest.param(TabulaLoader, "_extract_table_elements", [], raw_tables(PDFS / "b.pdf"), [], id="tabula-page"),
    pytest.param(PDFMinerLoader, "_extract_text_element", None, loaded_texts(PDFS / "styles.pdf"), [],
                 id="miner-container"),
    pytest.param(PDFMinerLoader, "_extract_sorted_char_styles", [(7, "Own")], loaded_fonts(PDFS / "styles.pdf"),
                 [(7, "Own")], id="miner-styles"),
    pytest.param(PDFMinerWordLoader, "_extract_text_elements", [], loaded_texts(PDFS / "styles.pdf"), [],
                 id="miner-words"),
    # Without its objects a page has no ruling, so no table.
    pytest.param(PDFPlumberLoader, "_reject_2d_rects", False, raw_tables(PDFS / "b.pdf"), [], id="plumber-objects"),
    pytest.param(PDFPlumberLoader, "_filter_table", lambda raw_tables, tables: ([[["own"]]], list(tables[:1])),
                 raw_tables(PDFS / "b.pdf"), [[["own"]]], id="plumber-cleaning"),
    pytest.param(PDFPlumberLoader, "_create_table_element", own_table, loaded_texts(PDFS / "b.pdf"), ["own table"],
                 id="plumber-table"),
    pytest.param(PDFPlumberLoader, "_extract_tables_from_page", [], raw_tables(PDFS / "b.pdf"), [], id="plumber-page"),
    pytest.param(TextInjectPDFPlumberLoader, "_inject_text_to_table",
                 lambda grid, table, elements, page_number: ([["own"]], elements), raw_tables(PDFS / "d.pdf"),
                 [[["own"]]], id="text-inject-fill"),
    pytest.param(TextInjectPDFPlumberLoader, "_create_table_element", own_table, loaded_texts(PDFS / "d.pdf"),
                 ["own table"], id="text-inject-table"),
    # The largest word ("Giant") is an outlier unless a step keeps it; a step moving the boxes loses the words.
    pytest.param(TextInjectPDFPlumberLoader, "_get_paragraph_font_size", 20, raw_tables(PDFS / "d.pdf"),
                 [[["Giant", "gamma"], ["beta", "w1 w2 w3"]]], id="text-inject-font-size"),
    pytest.param(TextInjectPDFPlumberLoader, "_filter_outlier_elements", lambda words, threshold: list(words),
                 raw_tables(PDFS / "d.pdf"), [[["Giant", "gamma"], ["beta", "w1 w2 w3"]]], id="text-inject-outliers"),
    pytest.param(TextInjectPDFPlumberLoader, "_get_coordinates_from_bbox", [1, 2, 3, 4],
                 lambda obj, ctx: [e["metadata"]["coordinates"] for e in obj.load(str(PDFS / "d.pdf"))],
                 [[1, 2, 3, 4]], id="text-inject-bbox"),
    pytest.param(TextInjectPDFPlumberLoader, "_is_element_inside_box", False, raw_tables(PDFS / "d.pdf"), [[]],
                 id="text-inject-inside"),
    pytest.param(DOCX2PythonLoader, "_convert_hyperlink_to_markdown", lambda elements: elements[:1],
                 lambda obj, ctx: len(obj.load(DOCX_SECTIONS)), 1, id="docx2python-hyperlink"),
    pytest.param(DOCX2PythonLoader, "_extract_table_element", own_element, content_texts(-2), ["own", "The end."],
                 id="docx2python-table"),
    pytest.param(DOCX2PythonLoader, "_extract_text_elements", own_list, content_texts(0, 1), ["own"],
                 id="docx2python-texts"),
    pytest.param(DOCX2PythonLoader, "_add_header_footer_info", lambda elements, metadata, doc: elements[:1],
                 content_texts(0), ["Report"], id="docx2python-header-footer"),
    pytest.param(DOCX2PythonLoader, "_process_and_embed_media_references", own_list, content_texts(0), ["own"],
                 id="docx2python-media"),
    pytest.param(DOCX2PythonLoader, "_append_endnote_footnote_information", lambda elements, doc: elements[-1:],
                 content_texts(0), ["The end."], id="docx2python-notes"),
    pytest.param(PythonDOCXLoader, "_extract_element_per_section", own_list, content_texts(0), ["own"],
                 id="python-docx-section"),
    pytest.param(PythonDOCXLoader, "_extract_text_element", own_element, content_texts(0, 2), ["own", "own"],
                 id="python-docx-text"),
    pytest.param(PythonDOCXLoader, "_extract_table_element", own_element, content_texts(-2), ["own", "The end."],
                 id="python-docx-table"),
    pytest.param(PythonDOCXTableLoader, "_is_table_match", True, first_table_row([["something", "else"]]),
                 ["Merged head", "Merged head", "r0c2"], id="docx-table-match"),
    pytest.param(PythonDOCXTableLoader, "_get_table_content_count", {}, first_table_row([["something", "else"]]),
                 ["Merged head", "Merged head", "r0c2"], id="docx-table-count"),
    pytest.param(PythonDOCXTableLoader, "_find_matching_merged_table", lambda table, merged: merged[0],
                 first_table_row([["something", "else"]]), ["Merged head", "Merged head", "r0c2"],
                 id="docx-table-find"),
    pytest.param(PythonDOCXTableLoader, "_filter_table_elements", [], first_table_row(MERGED_CELLS),
                 MERGED_CELLS[0], id="docx-table-filter"),
    pytest.param(JSONElementsLoader, "_update_elements_file_id", marked("chunk_id", "mine"),
                 lambda obj, ctx: {e["metadata"]["chunk_id"]
                                   for e in obj.load(str(FIXTURES / "json" / "chunked_elements.json"), file_id="d2")},
                 {"mine"}, id="json-file-id"),
    pytest.param(VantiroJSONLoader, "_resolve_columns", ["title"], crawl_texts,
                 ["title: Zürich office", "title: Second\nline"], id="crawl-json-columns"),
    pytest.param(VantiroJSONLoader, "_normalize_value", "v", crawl_texts,
                 ["\n".join(f"{column}: v" for column in CRAWL_COLUMNS)] * 2, id="crawl-json-value"),
    pytest.param(TXTLoader, "is_text_file", False, notes_loaded, ("ValueError", "File is not a text file."),
                 id="txt-check"),
    pytest.param(OpenpyxlLoader, "_extract_table_element",
                 lambda sheet, element_metadata: Element(text="own", structure="table", metadata=element_metadata),
                 lambda obj, ctx: texts(obj.load(str(FIXTURES / "xlsx" / "workbook.xlsx"))), ["own"] * 3,
                 id="xlsx-table"),
    pytest.param(OpenpyxlLoader, "_get_cell_value", "v", merged_corner, [["v"] * 3] * 2, id="xlsx-cell-value"),
    pytest.param(OpenpyxlLoader, "_get_parent_of_merged_cell", "C2", merged_corner,
                 [["x", "7", "beside the merge"], ["7", "7", "7"]], id="xlsx-merged-parent"),
    pytest.param(PandasLoader, "_detect_separator", ",", semicolon_table,
                 [["name;code;note"], ["Anna;007;NA"], ["Bert;010;"]], id="csv-separator"),
    pytest.param(ImageLoader, "is_image_file", False,
                 lambda obj, ctx: error_kind(lambda: obj.load(str(IMAGES / "picture.png"))), "ValueError",
                 id="image-loader-check"),
    pytest.param(ImageLoader, "_load_single_page_image",
                 lambda source, element_metadata: [Element(text="own", metadata=element_metadata)],
                 lambda obj, ctx: texts(obj.load(str(IMAGES / "picture.png"))), ["own"], id="image-loader-single"),
    pytest.param(ImageLoader, "_load_multipage_image",
                 lambda img, element_metadata: [Element(text=f"{img.n_frames} frames of {img.format}",
                                                        metadata=element_metadata)],
                 lambda obj, ctx: texts(obj.load(str(IMAGES / "three_frames.gif"))), ["3 frames of GIF"],
                 id="image-loader-frames"),
    pytest.param(ChunkRelationMetadataDataGenerator, "_assign_metadata", marked("chunk_id", "mine"),
                 lambda obj, ctx: [c["metadata"]["chunk_id"] for c in obj.generate([element("a")], file_id="f")],
                 ["mine"], id="chunk-relations-assign"),
    pytest.param(PyMuPDFLoader, "_update_font_size_frequency", one_style, pymupdf_font_sizes, {99},
                 id="pymupdf-font-styles"),
    pytest.param(PyMuPDFLoader, "_extract_elements_from_page", page_numbered,
                 lambda obj, ctx: texts(obj.load(str(PDFS / "pymupdf_blocks.pdf"))), ["page 0", "page 1", "page 2"],
                 id="pymupdf-page"),
    pytest.param(PyMuPDFLoader, "_extract_text_element",
                 lambda text_instance, page_idx, element_metadata, width, height, links, options:
                 (Element(text=f"block of page {page_idx}", metadata=element_metadata), links),
                 pymupdf_texts, {"block of page 0", "block of page 2"}, id="pymupdf-text-block"),
    pytest.param(PyMuPDFSpanLoader, "_extract_elememts_from_page", page_numbered,
                 lambda obj, ctx: texts(obj.load(str(PDFS / "pymupdf_blocks.pdf"))), ["page 0", "page 1", "page 2"],
                 id="pymupdf-span-page"),
    pytest.param(PyMuPDFSpanLoader, "_extract_text_elements_per_span",
                 lambda text_instance, page_number, element_metadata, width, height, links, options:
                 ([Element(text=f"spans of page {page_number}", metadata=element_metadata)], links),
                 pymupdf_texts, {"spans of page 0", "spans of page 2"}, id="pymupdf-span-block"),
    pytest.param(PDFPageLoader, "_deduplicate_media", lambda media_list: list(media_list), page_media, 3,
                 id="pdf-page-media"),
    pytest.param(PDFPageLoader, "_combine_page_and_component_elements", lambda pages, components: components[:1],
                 lambda obj, ctx: texts(obj.load(str(PDFS / "pymupdf_blocks.pdf"),
                                                 [element("a", "paragraph", page_number=1)])),
                 ["a"], id="pdf-page-combine"),
    pytest.param(AudioLoader, "_transcribe_audio",
                 lambda source: [AudioTranscript(start_time=0.0, end_time=1.0, lang_id="id", text="own " + source)],
                 transcript_texts, ["own talk.wav"], id="audio-transcribe"),
    pytest.param(AudioLoader, "_convert_audio_transcripts_to_elements",
                 lambda transcripts, source: [Element.from_dict(element(f"{len(transcripts)} from {source}"))],
                 transcript_texts, ["2 from talk.wav"], id="audio-elements"),
    pytest.param(VideoTranscriptLoader, "_transcribe_audio",
                 lambda audio_base64, source: [AudioTranscript(start_time=0.0, end_time=1.0, lang_id="id", text="own")],
                 video_transcript_texts, ["own"], id="video-transcribe"),
    pytest.param(VideoTranscriptLoader, "_convert_audio_transcripts_to_elements",
                 lambda transcripts, source: [Element.from_dict(element(f"{len(transcripts)} segments"))],
                 video_transcript_texts, ["2 segments"], id="video-elements"),
    pytest.param(VideoCaptionLoader, "_convert_video_caption_metadata_to_elements",
                 lambda metadata, source, segment_level: [Element.from_dict(element("own", media=[]))],
                 caption_elements(True), [("own", 0)], id="video-caption-elements"),
    pytest.param(VideoCaptionLoader, "_create_segment_level_elements",
                 lambda metadata, base_metadata, all_media: [own_element(base_metadata)],
                 caption_elements(True), [("own", 0)], id="video-caption-segments"),
    pytest.param(VideoCaptionLoader, "_extract_all_video_media", lambda source, segments: [[] for _ in segments],
                 caption_elements(True), [("a", 0), ("b", 0)], id="video-caption-media"),
    pytest.param(VideoCaptionLoader, "_process_frame_results",
                 lambda frames, timestamps, counts: [[] for _ in counts],
                 caption_elements(True), [("a", 0), ("b", 0)], id="video-caption-frames"),
    pytest.param(VideoCaptionLoader, "_create_element_from_segment", own_element, caption_elements(True),
                 [("own", 0), ("own", 0)], id="video-caption-segment"),
    pytest.param(VideoCaptionLoader, "_create_single_video_element", own_element, caption_elements(False),
                 [("own", 0)], id="video-caption-single"),
    pytest.param(AdobePDFExtractLoader, "_extract_pdf_with_adobe_pdf_extract",
                 make_archive([("structuredData.json", b'{"elements": [{"Text": "own"}]}')]), adobe_result,
                 {"structuredData.json": {"elements": [{"Text": "own"}]}}, id="adobe-extract"),
    pytest.param(AdobePDFExtractLoader, "_result_stream_to_dict", {"own": 1}, adobe_result, {"own": 1},
                 id="adobe-unpack"),
    pytest.param(UmbrixVisionOCRLoader, "_umbrix_vision_ocr_request", {"status": "SUCCESS", "own": 1}, ocr_result,
                 {"status": "SUCCESS", "own": 1}, id="umbrix-request"),
    pytest.param(AzureAIDocumentIntelligenceLoader, "_extract_paragraphs", [], azure_layout,
                 [TABLE, FIGURE], id="azure-paragraphs"),
    pytest.param(AzureAIDocumentIntelligenceLoader, "_extract_tables", [], azure_layout,
                 [TITLE, ("uncategorized", "Revenue grew"), FIGURE, ("uncategorized", "Costs stayed"),
                  ("uncategorized", "Outlook: sta"), NOTES, PAGE_TWO], id="azure-tables"),
    pytest.param(AzureAIDocumentIntelligenceLoader, "_extract_figures", [], azure_layout,
                 [TITLE, TABLE, NOTES, PAGE_TWO],
                 id="azure-figures"),
    pytest.param(AzureAIDocumentIntelligenceLoader, "_merge_figures_with_textual_elements",
                 lambda textual, figures: textual, azure_layout, [TITLE, TABLE, NOTES, PAGE_TWO], id="azure-merge"),
    pytest.param(AzureAIDocumentIntelligenceLoader, "_is_figure_before_textual_element", False, azure_layout,
                 [TITLE, TABLE, NOTES, PAGE_TWO, FIGURE], id="azure-figure-order"),
    pytest.param(AzureAIDocumentIntelligenceLoader, "_polygon_to_coordinates", [1, 2, 3, 4], azure_coordinates,
                 {(1, 2, 3, 4)}, id="azure-coordinates"),
    pytest.param(AzureAIDocumentIntelligenceLoader, "_polygon_to_rect", lambda polygon: (0, 0, 30, 20), azure_layout,
                 [TITLE, TABLE, ("image", (30, 20)), NOTES, PAGE_TWO], id="azure-rect"),
    pytest.param(BaseChunker, "chunk", lambda elements, **options: [element("own chunk")],
                 chunked_by_structured_chunker, ["own chunk"], id="base-chunker"),
    pytest.param(BaseDownloader, "download", ["own.pdf"], own_download, ["own.pdf"], id="base-downloader"),
    pytest.param(RetryableDownloader, "_should_retry", True, own_download, ["attempt 2"], id="retryable-should-retry"),
    # A record of the subclass's own that repeats connection failures, which the class's set leaves out.
    pytest.param(RetryableDownloader, "_resolve_retry_config",
                 lambda retry_config: RetryConfig(base_delay=0.01, jitter=False, retry_on_exceptions=(ConnectionError,)),
                 own_download, ["attempt 2"], id="retryable-resolve-config"),
    pytest.param(BaseDataGenerator, "generate", [element("own")], generated, [element("own")],
                 id="base-data-generator"),
    pytest.param(LLMTextRewriteDataGenerator, "_rewrite_all_elements", own_rewrites, rewritten, (["own"], []),
                 id="text-rewrite-all"),
    pytest.param(LLMTextRewriteDataGenerator, "_rewrite_element", own_rewrite, rewritten, (["own"], []),
                 id="text-rewrite-element"),
    pytest.param(LLMTextRewriteDataGenerator, "_build_media_image_context",
                 lambda item: [Attachment.from_url("https://example.test/own.png")], rewritten,
                 (["rewritten"], [[("url", "https://example.test/own.png")]]), id="text-rewrite-media"),
    pytest.param(LLMTextRewriteDataGenerator, "_create_processor_key", "own key", rewrite_keys,
                 (["rewritten"], ["own key"]), id="text-rewrite-processor-key"),
    pytest.param(LLMTextRewriteDataGenerator, "_ensure_lm_request_processor_initialized", None,
                 failing_step(rewritten), ("ValueError", "_ensure_lm_request_processor_initialized"),
                 id="text-rewrite-processor-build"),
    pytest.param(MultiModelImageCaptionDataGenerator, "_create_generator_key", "own key", multi_model_captions,
                 (["a cat\n\n[image_1](Caption: a cat)"], ["own key"]), id="multi-model-generator-key"),
    pytest.param(MultiModelImageCaptionDataGenerator, "_ensure_image_caption_generator_initialized", None,
                 failing_step(multi_model_captions), ("ValueError", "_ensure_image_caption_generator_initialized"),
                 id="multi-model-generator-build"),
    pytest.param(CharacterCountValidator, "_count_characters", (900000, True),
                 validation(FIXTURES / "csv" / "semicolon.csv"),
                 (False, {"character_count_input_character_count": 900000,
                          "character_count_max_character_length": 500000}), id="character-count"),
    pytest.param(MediaDurationValidator, "_get_duration_seconds", 3600.0, validation(FIXTURES / "audio" / "hello.wav"),
                 (False, {"duration_input_duration_seconds": 3600.0, "duration_max_duration_seconds": 1800.0}),
                 id="media-duration"),
    pytest.param(VectorDBIndexer, "_validate_index_params", None,
                 vector_stored(lambda ix: ix.index_chunks([vector_chunk(1)], **VECTOR_OPTIONS)),
                 ({"success": True, "error_message": "", "total": 1}, [("c1", "text 1")]), id="vector-check"),
    pytest.param(VectorDBIndexer, "_convert_element_to_chunk", lambda element: own_records([element])[0],
                 vector_stored(lambda ix: ix.index_chunk(vector_chunk(1), **VECTOR_OPTIONS)),
                 ({"success": True, "error_message": "", "chunk_id": "c1"}, [("c1", "own")]), id="vector-chunk"),
    pytest.param(VectorDBIndexer, "_convert_elements_to_chunks", own_records,
                 vector_stored(lambda ix: ix.index_chunks([vector_chunk(1), vector_chunk(2)], **VECTOR_OPTIONS)),
                 ({"success": True, "error_message": "", "total": 2}, [("c1", "own"), ("c2", "own")]),
                 id="vector-chunks"),
    pytest.param(VectorDBIndexer, "_convert_chunks_to_elements",
                 lambda chunks: [Element.from_dict(element("own", chunk_id=c.id)) for c in chunks],
                 lambda obj, ctx: (obj.index_chunk(vector_chunk(1), **VECTOR_OPTIONS),
                                   obj.get_chunk("c1", "f", **VECTOR_OPTIONS)["text"])[1],
                 "own", id="vector-elements"),
    pytest.param(VectorDBIndexer, "_split_into_batches", lambda full_list, batch_size: [full_list],
                 vector_stored(lambda ix: ix.index_chunks([vector_chunk(1), vector_chunk(2)], batch_size=1,
                                                          **VECTOR_OPTIONS)),
                 ({"success": True, "error_message": "", "total": 2}, [("c1", "text 1"), ("c2", "text 2")]),
                 id="vector-split"),
    pytest.param(VectorDBIndexer, "_process_batches", None,
                 vector_stored(lambda ix: ix.index_chunks([vector_chunk(1)], **VECTOR_OPTIONS)),
                 ({"success": True, "error_message": "", "total": 1}, []), id="vector-write"),
    pytest.param(VectorDBIndexer, "_vector_delete_by_filter", {"deleted": 0},
                 vector_stored(lambda ix: (ix.index_chunk(vector_chunk(1), **VECTOR_OPTIONS),
                                           ix.delete_chunk("c1", "f", **VECTOR_OPTIONS))[1]),
                 ({"success": True, "error_message": ""}, [("c1", "text 1")]), id="vector-delete"),
    pytest.param(GraphitiGraphRAGIndexer, "_create_chunks", lambda elements, file_id: own_records(elements),
                 graphiti_inserted, ({"success": True, "error_message": "", "total": 2}, [[("c1", "own"), ("c2", "own")]]),
                 id="graphiti-chunks"),
    pytest.param(LlamaIndexGraphRAGIndexer, "_create_text_nodes",
                 lambda elements, *args, **kwargs: [TextNode(text="own") for _ in elements], graph_node_texts,
                 ({"success": True, "error_message": "", "total": 2}, ["own", "own"]), id="graph-nodes"),
    pytest.param(VantiroDownloader, "_fetch_data", {"own": [1]}, crawl("site"), {"own": [1]}, id="crawl-fetch"),
    pytest.param(VantiroDownloader, "_should_retry", True, crawl("gone"), RECORDS, id="crawl-should-retry"),
    pytest.param(LumeqDownloader, "_fields_to_json_schema", {"own": "schema"}, page("site", schema=["title"]),
                 {"schema": {"own": "schema"}}, id="page-schema"),
    pytest.param(LumeqDownloader, "_fetch_data", {"own": 1}, page("site"), {"own": 1}, id="page-fetch"),
    pytest.param(LumeqDownloader, "_fetch_data_async", own_payload, page("site"), {"own": True},
                 id="page-fetch-async"),
    pytest.param(LumeqDownloader, "_should_retry", True, page("gone"), {"schema": None}, id="page-should-retry"),
    pytest.param(BaseLoader, "load", [element("own")], piped, [element("own")], id="base-loader"),
    pytest.param(BaseParser, "parse", [element("own")], parsed_in_pipeline, [element("own")], id="base-parser"),
    pytest.param(PipelineLoader, "_get_loader_identifier", "mine", cache_keys, keys_of("HoldingLoader:mine_{}"),
                 id="pipeline-loader-identifier"),
    pytest.param(PipelineLoader, "_get_stable_value_identifier", "mine", cache_keys,
                 keys_of("HoldingLoader:{'holder': 'mine', 'name': 'mine'}_{}"), id="pipeline-value-identifier"),
    pytest.param(PipelineLoader, "_get_object_stable_attributes", "mine", cache_keys,
                 keys_of("HoldingLoader:{'holder': 'Holder(mine)', 'name': 'n'}_{}"), id="pipeline-object-attributes"),
    pytest.param(PipelineLoader, "_get_pipeline_loader_cache_key_prefix", "mine", cache_keys, keys_of("mine"),
                 id="pipeline-prefix"),
    pytest.param(RemovedComponents, "get_html_tags", ["div"], removes("div"), True, id="removed-tags"),
    pytest.param(RemovedComponents, "get_partial_class", ["ad"], removes("p", "ad wide"), True,
                 id="removed-partial-class"),
    pytest.param(RemovedComponents, "get_full_class", ["ad wide"], removes("p", "ad wide"), True,
                 id="removed-full-class"),
    pytest.param(GoogleDocsJSONLoader, "_extract_tab_elements", own_list, google_text(0), "own", id="gdoc-tab"),
    pytest.param(GoogleDocsJSONLoader, "_extract_document_tab_elements", own_list, google_text(1), "own",
                 id="gdoc-document-tab"),
    pytest.param(GoogleDocsJSONLoader, "_extract_section_elements", own_list, google_text(2), "own",
                 id="gdoc-section"),
    pytest.param(GoogleDocsJSONLoader, "_extract_paragraph_elements", own_list, google_text(2), "own",
                 id="gdoc-paragraph"),
    pytest.param(GoogleDocsJSONLoader, "_extract_table_element", own_element, google_text(10), "own",
                 id="gdoc-table"),
    pytest.param(GoogleDocsJSONLoader, "_build_table_grid", [["own", "grid"], ["a", "b"]], google_text(10, 2),
                 "|  0 | own | grid |", id="gdoc-table-grid"),
    pytest.param(GoogleDocsJSONLoader, "_fill_row_into_grid", own_row, google_text(10, 2),
                 "|  0 | own 0   | own 0   |", id="gdoc-table-row"),
    pytest.param(GoogleDocsJSONLoader, "_extract_cell_text", "own cell", google_text(10, 2),
                 "|  0 | own cell   | own cell   |", id="gdoc-cell"),
    pytest.param(GoogleDocsJSONLoader, "_build_paragraph_text", ("own text", [], []), google_text(1), "own text",
                 id="gdoc-paragraph-text"),
    pytest.param(GoogleDocsJSONLoader, "_process_paragraph_element", ("own ", None, None), google_text(1), "own",
                 id="gdoc-paragraph-element"),
    pytest.param(GoogleDocsJSONLoader, "_process_simple_element", ("own simple", None), google_text(3),
                 "own simpleown simple[^1:  a note]", id="gdoc-simple-element"),
    pytest.param(GoogleDocsJSONLoader, "_format_person_element", "someone", google_text(3),
                 "someone[R](https://r.example)[^1:  a note]", id="gdoc-person"),
    pytest.param(GoogleDocsJSONLoader, "_format_rich_link_element", ("[own](https://own.example)", "https://own.example"),
                 google_text(3), "Ada <ada@x.example>[own](https://own.example)[^1:  a note]", id="gdoc-rich-link"),
    pytest.param(GoogleDocsJSONLoader, "_format_text_run", ("run ", None), google_text(1), "run", id="gdoc-text-run"),
    pytest.param(GoogleDocsJSONLoader, "_resolve_inline_object", ("[own object]", None), google_text(4, 0),
                 "pic [own object][own object]", id="gdoc-inline-object"),
    pytest.param(GoogleDocsJSONLoader, "_resolve_positioned_image", ("[own float]", None), google_text(4, 1),
                 "[own float]", id="gdoc-positioned-image"),
    pytest.param(GoogleDocsJSONLoader, "_resolve_embedded_object", ("[own embedded]", None), google_text(4, 0),
                 "pic [own embedded][own embedded]", id="gdoc-embedded-object"),
    pytest.param(GoogleDocsJSONLoader, "_build_image_element_text", "own image text", google_text(5),
                 "own image text", id="gdoc-image-text"),
    pytest.param(GoogleDocsJSONLoader, "_download_image_as_base64", b64(b"own"), google_text(6),
                 "[image_813bd6d17cf98955]", id="gdoc-image-download"),
    pytest.param(GoogleDocsJSONLoader, "_resolve_footnote_text", "[^own]", google_text(3),
                 "Ada <ada@x.example>[R](https://r.example)[^own]", id="gdoc-footnote"),
    pytest.param(GoogleDocsJSONLoader, "_apply_bullet_prefix", dashed, google_text(7), "-- one", id="gdoc-bullet"),
    pytest.param(GoogleDocsJSONLoader, "_find_header_row_index", 0, google_text(10, 0), "|    | x   | y        |",
                 id="gdoc-header-row"),
    pytest.param(BaseAudioToText, "convert",
                 lambda source: resolved([AudioTranscript(start_time=0.0, end_time=1.0, lang_id="en", text="own " + source)]),
                 transcribed_by, ["own talk.wav"], id="audio-to-text"),
    pytest.param(BaseVideoToCaption, "convert",
                 lambda source: resolved(TextResult(result="Own summary.", metadata={"segments": []})),
                 video_captioned_by, ["Own summary."], id="video-to-caption"),
    pytest.param(BaseImageToCaption, "convert",
                 lambda image_source, **options: resolved(TextResult(result="own\ncaptions", metadata={})),
                 image_captioned_by, ["own", "captions"], id="image-to-caption"),
    pytest.param(BaseEMInvoker, "invoke", lambda texts: [[float(len(text)), 1.0] for text in texts], embedded_by,
                 (True, 2, False), id="embedding-invoke"),
    pytest.param(HTMLJsonProcessor, "add_title_element", None, walked(0), "1. first", id="html-walk-title"),
    pytest.param(HTMLJsonProcessor, "extract_data", None, walked(1), None, id="html-walk-extract"),
    pytest.param(HTMLJsonProcessor, "handle_table_data", None, walked(8), "(circle)", id="html-walk-table-data"),
    pytest.param(HTMLJsonProcessor, "handle_media_data", None, walked(4), "Hello", id="html-walk-media-data"),
    pytest.param(HTMLJsonProcessor, "handle_string_content", None, walked(1), "[[alt A](s.png)](u)",
                 id="html-walk-string"),
    pytest.param(HTMLJsonProcessor, "handle_other_cases", None, walked(3), "(circle)", id="html-walk-other"),
    pytest.param(HTMLJsonProcessor, "handle_current_tag", lambda current, data: (data, {}), walked(1), "first",
                 id="html-walk-current-tag"),
    pytest.param(HTMLJsonProcessor, "handle_content", None, walked(3), "(circle)", id="html-walk-content"),
    pytest.param(HTMLJsonProcessor, "add_result", None, walked(0), None, id="html-walk-result"),
    pytest.param(HTMLJsonProcessor, "add_link", lambda data: data, walked(4), "[alt A](s.png)", id="html-walk-link"),
    pytest.param(HTMLJsonProcessor, "add_index", lambda data: data, walked(1), "first", id="html-walk-index"),
    pytest.param(HTMLJsonProcessor, "handle_media", lambda current, data: data, walked(4), "[](u)",
                 id="html-walk-media"),
    pytest.param(HTMLJsonProcessor, "handle_table", [], walked(8), "(circle)", id="html-walk-table"),
    pytest.param(HTMLJsonProcessor, "print_row", lambda row, col_size: f"| {len(row)} cells |\n", table_texts,
                 TABLE_ROWS_COUNTED, id="html-table-row"),
    pytest.param(HTMLJsonProcessor, "print_table_separator", lambda row: f"|= {len(row)} =|\n", table_texts,
                 TABLE_SEPARATORS_COUNTED, id="html-table-separator"),
    pytest.param(ImageCaptionDataGenerator, "_get_page_data", ({1: "own page"}, {1: "b3du"}), page_context,
                 [("own page", ["b3du"])], id="image-caption-page-data"),
    pytest.param(ImageCaptionDataGenerator, "_create_image_caption_metadata", {"domain_knowledge": "cats"},
                 caption_requests, [{"domain_knowledge": "cats"}], id="image-caption-options"),
    pytest.param(ImageCaptionDataGenerator, "_format_caption_text", "own caption", caption_texts,
                 ["Page one\n\nall the text of the page", "own caption"], id="image-caption-format"),
    pytest.param(ImageCaptionDataGenerator, "_process_all_images", lambda images, *args: resolved(own_text(images)),
                 caption_texts, ["Page one\n\nall the text of the page", "own"], id="image-caption-all-images"),
    pytest.param(ImageCaptionDataGenerator, "_process_image_element",
                 lambda image, *args: resolved(own_text([image])[0]), caption_texts,
                 ["Page one\n\nall the text of the page", "own"], id="image-caption-image-element"),
    pytest.param(ImageCaptionDataGenerator, "_create_captioned_element",
                 lambda result, element, image_format_func: own_text([element])[0], caption_texts,
                 ["Page one\n\nall the text of the page", "own"], id="image-caption-captioned-element"),
    pytest.param(PIITextAnonymizationDataGenerator, "_detect_language", refuse,
                 lambda obj, ctx: outcome(lambda: anonymized_texts(obj, ctx)), ("ValueError", "refused by the subclass"),
                 id="pii-language"),
    pytest.param(PIITextAnonymizationDataGenerator, "_anonymize_single_element",
                 lambda index, record: own_text([record])[0], anonymized_texts, ["own", "own"], id="pii-single-element"),
    pytest.param(PIITextAnonymizationDataGenerator, "_anonymize_elements",
                 lambda records: resolved(own_text(records)), anonymized_texts, ["own", "own"], id="pii-elements"),
    pytest.param(PIITextAnonymizationDataGenerator, "_anonymize_element",
                 lambda index, record: resolved(own_text([record])[0]), anonymized_texts, ["own", "own"],
                 id="pii-element"),
]

FAST = {"base_delay": 0.01, "jitter": False}


# The operations our abstract bases leave to a host, with what a host built on the base alone
# gives: the base's own method, its result the base's; a retrying downloader's download goes
# through the object's retries.
HOST_OPERATIONS = [(BaseChunker, "chunk", vars(BaseChunker)["chunk"]),
                   (BaseLoader, "load", vars(BaseLoader)["load"]),
                   (BaseParser, "parse", vars(BaseParser)["parse"]),
                   (BaseDataGenerator, "generate", vars(BaseDataGenerator)["generate"]),
                   (BaseDownloader, "download", vars(BaseDownloader)["download"]),
                   (RetryableDownloader, "download", None),
                   (BaseAudioToText, "convert", vars(BaseAudioToText)["convert"]),
                   (BaseVideoToCaption, "convert", vars(BaseVideoToCaption)["convert"]),
                   (BaseImageToCaption, "convert", vars(BaseImageToCaption)["convert"]),
                   (BaseEMInvoker, "invoke", vars(BaseEMInvoker)["invoke"])]


def concrete(cls):
    """`cls`, given the operations it still leaves to a host (its abstract base defining them first)."""
    given = {}
    for base, name, implementation in HOST_OPERATIONS:
        definer = next((klass for klass in cls.__mro__ if name in vars(klass)), None)
        if definer is base:
            given[name] = implementation or retried_download
    return type(cls.__name__, (cls,), given) if given else cls


def build(cls, ctx):
    """An instance of `cls` (or a subclass) set up to reach the loopback service."""
    cls = concrete(cls)
    if issubclass(cls, HTMLFirecrawlDownloader):
        return cls("fc-key", api_url=ctx["base"])
    if issubclass(cls, GoogleDriveDownloader):
        return cls("key", "ann", "pw", api_base_url=ctx["base"])
    if issubclass(cls, VantiroDownloader):
        return cls(ctx["base"] + "/records", retry_config=FAST)
    if issubclass(cls, LumeqDownloader):
        return cls(ctx["base"], "token", retry_config=FAST)
    if issubclass(cls, RetryableDownloader):
        return cls(retry_config=FAST)
    if issubclass(cls, PipelineLoader):
        return cls(cache_data_store=KeyStore())
    if issubclass(cls, (AudioLoader, VideoTranscriptLoader)):
        return cls([TwoSegments()])
    if issubclass(cls, VideoCaptionLoader):
        return cls(TwoScenes())
    if issubclass(cls, AdobePDFExtractLoader):
        return cls("client", ADOBE_SECRET)
    if issubclass(cls, UmbrixVisionOCRLoader):
        return cls("user", "pw", "key")
    if issubclass(cls, AzureAIDocumentIntelligenceLoader):
        return cls(ctx["base"], "key")
    if issubclass(cls, ImageCaptionDataGenerator):
        return cls(caption_converter())
    if issubclass(cls, LLMTextRewriteDataGenerator):
        return cls(model_api_keys={"openai/gpt-test": "sk-test-key"}, default_model_id="openai/gpt-test")
    if issubclass(cls, MultiModelImageCaptionDataGenerator):
        return cls(model_api_keys={"openai/gpt-test": "sk-test-key"})
    if issubclass(cls, VectorDBIndexer):
        from test_indexer_vector import PlainInvoker
        from test_indexer_vector_steps import IdStore
        return cls(data_store_map={"py": IdStore}, em_invoker_map={"local": PlainInvoker})
    if issubclass(cls, GraphitiGraphRAGIndexer):
        from test_indexer_graph_graphiti import RecordingStore
        return cls(RecordingStore())
    if issubclass(cls, LlamaIndexGraphRAGIndexer):
        from test_indexer_graph_steps import TripletModel
        return cls(LlamaIndexGraphRAGDataStore(lm_invoker=TripletModel()))
    return cls()


def subclass(base, step, body):
    return type("Sub" + base.__name__, (base,), {step: body})


@pytest.fixture
def context(address, tmp_path, services, monkeypatch):  # noqa: F811 (the fixture imported above)
    base, service = address
    return {"base": base, "url": base + "/file", "requests": service.requests, "service": service,
            "tmp_path": tmp_path, "services": services, "monkeypatch": monkeypatch}


def test_every_declared_step_has_its_cases():
    """The native modules' declarations of steps and this table name the same steps."""
    declared = {(cls, step) for module in (_native, _native_image, _native_pii)
                for cls, steps in module._replaceable_steps().items() for step in steps}
    covered = {(case.values[0].__name__, case.values[1]) for case in CASES}
    assert declared == covered


@pytest.mark.parametrize("base, step, answer, operation, expected", CASES)
def test_a_replaced_step_is_called_and_its_answer_used(base, step, answer, operation, expected, context):
    calls = []

    def replaced(self, *args, **kwargs):
        calls.append(args)
        return answer(*args, **kwargs) if callable(answer) else answer

    result = operation(build(subclass(base, step, replaced), context), context)
    assert calls, f"{step} was not called"
    assert result == expected
    # A replaced address test decides alone: the routers make no HEAD request for it.
    assert context["requests"] == []


@pytest.mark.parametrize("base, step, answer, operation, expected", CASES)
def test_a_step_deferring_to_super_gives_the_base_result(base, step, answer, operation, expected, context):
    calls = []

    def deferring(self, *args, **kwargs):
        calls.append(args)
        return getattr(super(replacing, self), step)(*args, **kwargs)

    replacing = subclass(base, step, deferring)
    result = operation(build(replacing, context), context)
    assert calls, f"{step} was not called"
    assert result == operation(build(base, context), context)


class FloatCounts(PythonDOCXTableLoader):
    def _get_table_content_count(self, raw_table):
        return {text: float(count) for text, count in super()._get_table_content_count(raw_table).items()}


class NumberedImage(ImageMIMENormalizationParser):
    def _normalize_image(self, image_base64, media_id):
        return 5


def earlier_table(cells=MERGED_CELLS):
    return {"text": "table", "structure": "table",
            "metadata": {**META, "source_type": "docx", "raw_table": cells}}


@pytest.mark.parametrize("call, message", [
    (lambda: FloatCounts().load(str(FIXTURES / "docx" / "sections.docx"), [earlier_table()]),
     "_get_table_content_count returned dict[str, float], expected dict[str, int]"),
    (lambda: NumberedImage().parse(image_list(IMAGES / "three_frames.gif")),
     "_normalize_image returned int, expected str"),
])
def test_a_wrong_value_from_a_step_names_the_step_and_its_type(call, message):
    with pytest.raises(TypeError) as raised:
        call()
    assert str(raised.value) == message


class Opaque:
    """A value with no JSON form."""


NO_JSON_FORM = Opaque()

# (class, step, the wrong value it returns, public operation (obj, context), the refusal)
WRONG = [
    pytest.param(HTMLJsonProcessor, "print_row", 5, one_table, "print_row returned int, expected str",
                 id="html-table-row"),
    pytest.param(HTMLJsonProcessor, "print_table_separator", [b"|-|"], one_table,
                 "print_table_separator returned list, expected str", id="html-table-separator"),
    pytest.param(GoogleDriveDownloader, "_extract_file_id_from_source", 5,
                 lambda obj, ctx: obj.download(DRIVE_LINK, str(ctx["tmp_path"])),
                 "_extract_file_id_from_source returned int, expected Optional[str]", id="drive-file-id"),
    pytest.param(DirectFileURLDownloader, "_get_file_extension_from_response", b".pdf",
                 lambda obj, ctx: downloaded(obj, ctx, "/file.pdf"),
                 "_get_file_extension_from_response returned bytes, expected str", id="direct-extension"),
    pytest.param(DirectFileURLDownloader, "_detect_and_update_file_extension", 5,
                 lambda obj, ctx: downloaded(obj, ctx, "/blob"),
                 "_detect_and_update_file_extension returned int, expected str, bytes or os.PathLike",
                 id="direct-content"),
    pytest.param(VantiroDownloader, "_fetch_data", NO_JSON_FORM,
                 lambda obj, ctx: obj.download("a.example", str(ctx["tmp_path"]), start_date="1", end_date="2"),
                 "_fetch_data: Object of type Opaque has no JSON form",
                 id="crawl-fetch"),
    pytest.param(LumeqDownloader, "_fields_to_json_schema", {"title": NO_JSON_FORM},
                 lambda obj, ctx: obj.download("a.example", str(ctx["tmp_path"]), schema=["title"]),
                 "_fields_to_json_schema: Object of type Opaque has no JSON form", id="page-schema"),
    pytest.param(LumeqDownloader, "_fetch_data", [NO_JSON_FORM],
                 lambda obj, ctx: obj.download("site", str(ctx["tmp_path"])),
                 "_fetch_data: Object of type Opaque has no JSON form",
                 id="page-fetch"),
    # A coroutine step's answer is awaited first: a plain value is refused, an awaited one is
    # checked as the step's result.
    pytest.param(LumeqDownloader, "_fetch_data_async", {"not": "awaited"},
                 lambda obj, ctx: obj.download("site", str(ctx["tmp_path"])),
                 "_fetch_data_async returned dict, expected coroutine", id="page-fetch-async-not-awaited"),
    pytest.param(LumeqDownloader, "_fetch_data_async", lambda request: resolved({"x": NO_JSON_FORM}),
                 lambda obj, ctx: obj.download("site", str(ctx["tmp_path"])),
                 "_fetch_data_async: Object of type Opaque has no JSON form", id="page-fetch-async-no-json-form"),
    pytest.param(RequestsDownloader, "_convert_to_json", ["not", "a", "dict"], page_fetch(),
                 "_convert_to_json returned list, expected Dict[str, Any]", id="requests-convert-list"),
    pytest.param(RequestsDownloader, "_convert_to_json", {"content": NO_JSON_FORM}, page_fetch(),
                 "_convert_to_json: Object of type Opaque has no JSON form", id="requests-convert-no-json-form"),
    pytest.param(RequestsDownloader, "_create_session_with_retry", "session", page_fetch(max_retries=0),
                 "_create_session_with_retry returned str, expected sorvane.downloader.html.requests_downloader.Session",
                 id="requests-session"),
    pytest.param(RequestsDownloader, "_create_session_with_retry", None, page_fetch(max_retries=0),
                 "_create_session_with_retry returned None, expected Session", id="requests-no-session"),
    pytest.param(PlaywrightDownloader, "_setup_playwright", "resources", rendered_page,
                 "_setup_playwright returned str, expected "
                 "sorvane.downloader.html.playwright_downloader.PlaywrightResources", id="playwright-setup"),
    pytest.param(PlaywrightDownloader, "_navigate_and_get_content", 5, rendered_page,
                 "_navigate_and_get_content returned int, expected str", id="playwright-navigate"),
    pytest.param(PlaywrightDownloader, "_convert_to_dict", ["not", "a", "dict"], rendered_page,
                 "_convert_to_dict returned list, expected Dict[str, Any]", id="playwright-convert"),
    pytest.param(PlaywrightDownloader, "_save_content_to_json", None, rendered_page,
                 "_save_content_to_json returned NoneType, expected str", id="playwright-save"),
    pytest.param(HTMLFirecrawlDownloader, "_clean_firecrawl_response", {"content": NO_JSON_FORM},
                 lambda obj, ctx: obj.download("https://example.test/p", str(ctx["tmp_path"])),
                 "_clean_firecrawl_response: Object of type Opaque has no JSON form", id="firecrawl-clean"),
    pytest.param(PipelineLoader, "_get_loader_identifier", 5, cache_keys,
                 "_get_loader_identifier returned int, expected str", id="pipeline-loader-identifier"),
    pytest.param(RemovedComponents, "get_html_tags", 5, removes("div"), "get_html_tags returned int, expected list[str]",
                 id="removed-tags"),
    pytest.param(GoogleDocsJSONLoader, "_extract_cell_text", 5, google_text(10, 2),
                 "_extract_cell_text returned int, expected str", id="gdoc-cell-text"),
    pytest.param(GoogleDocsJSONLoader, "_process_simple_element", ("text", 5), google_text(3),
                 "_process_simple_element returned tuple, expected Tuple[str, Optional[str]]",
                 id="gdoc-simple-element"),
    pytest.param(BaseVideoToCaption, "convert", lambda source: resolved(5), video_captions,
                 "convert returned int, expected TextResult", id="video-to-caption"),
    pytest.param(BaseImageToCaption, "convert", lambda image_source, **options: resolved(["caption"]),
                 image_captions, "convert returned list, expected TextResult", id="image-to-caption"),
    pytest.param(ImageCaptionDataGenerator, "_get_page_data", 5, caption_texts,
                 "_get_page_data returned int, expected tuple[dict[int, str], dict[int, str]]",
                 id="image-caption-page-data"),
    pytest.param(ImageCaptionDataGenerator, "_get_page_data", ({1: b"page"}, {}), caption_texts,
                 "_get_page_data returned tuple, expected tuple[dict[int, str], dict[int, str]]",
                 id="image-caption-page-text"),
    pytest.param(ImageCaptionDataGenerator, "_create_image_caption_metadata", ["cats"], caption_texts,
                 "_create_image_caption_metadata returned list, expected dict", id="image-caption-options"),
    pytest.param(ImageCaptionDataGenerator, "_format_caption_text", 5, caption_texts,
                 "_format_caption_text returned int, expected str", id="image-caption-format"),
    pytest.param(ImageCaptionDataGenerator, "_process_all_images", lambda *args: resolved(5), caption_texts,
                 "_process_all_images returned int, expected list[Element]", id="image-caption-all-images"),
    pytest.param(ImageCaptionDataGenerator, "_process_all_images", lambda *args: resolved(["caption"]), caption_texts,
                 "_process_all_images returned list[str], expected list[Element]", id="image-caption-all-images-item"),
    pytest.param(ImageCaptionDataGenerator, "_process_image_element", lambda *args: resolved(5), caption_texts,
                 "_process_image_element returned int, expected Element", id="image-caption-image-element"),
    pytest.param(ImageCaptionDataGenerator, "_create_captioned_element", "captioned", caption_texts,
                 "_create_captioned_element returned str, expected Element", id="image-caption-captioned-element"),
    pytest.param(ImageLoader, "_load_multipage_image", [5], lambda obj, ctx: obj.load(str(IMAGES / "three_frames.gif")),
                 "_load_multipage_image returned list[int], expected List[Element]", id="image-loader-frames"),
    pytest.param(ImagePlainSmallFilterParser, "_calculate_image_dimensions", (1.5, 2),
                 kept_images(IMAGES / "checkerboard.png", [0, 1, 0, 1]),
                 "_calculate_image_dimensions returned tuple, expected Tuple[int, int]", id="image-filter-size-float"),
    pytest.param(PDFParser, "_set_null_style_elements_as_paragraph", 5, footnoted,
                 "_set_null_style_elements_as_paragraph returned int, expected List[Element]", id="pdf-null-style"),
    pytest.param(PDFParser, "_get_font_style_frequency", {("Times", 11): 1.5}, footnoted,
                 "_get_font_style_frequency returned dict, expected Dict[Tuple[Any, Any], int]", id="pdf-style-weights"),
    pytest.param(PDFParser, "_get_y_coordinate_page_frequency", [5], footnoted,
                 "_get_y_coordinate_page_frequency returned list, expected Dict[Tuple[Any, Any], int]",
                 id="pdf-page-counts"),
    pytest.param(PDFParser, "_define_font_style_structure_category", {("Times", 11): 3}, footnoted,
                 "_define_font_style_structure_category returned dict, expected Dict[Tuple[Any, Any], str]",
                 id="pdf-style-categories"),
    pytest.param(PIITextAnonymizationDataGenerator, "_detect_language", 5, anonymized_texts,
                 "_detect_language returned int, expected str", id="pii-language"),
    pytest.param(PIITextAnonymizationDataGenerator, "_anonymize_single_element", "own", anonymized_texts,
                 "_anonymize_single_element returned str, expected Element or None", id="pii-single-element"),
    pytest.param(PIITextAnonymizationDataGenerator, "_anonymize_elements", lambda records: resolved([5, 6]),
                 anonymized_texts, "_anonymize_elements returned list[int], expected list[Element]", id="pii-elements"),
    pytest.param(PIITextAnonymizationDataGenerator, "_anonymize_element", lambda index, record: resolved(5),
                 anonymized_texts, "_anonymize_element returned int, expected Element or None", id="pii-element"),
]


# Answers of the right type that the operation cannot use: refused in our words, naming the step.
@pytest.mark.parametrize("step, answer, kind, message", [
    ("_define_font_style_structure_category", {}, KeyError,
     '_define_font_style_structure_category gave no structure for the font style ("Times", 11)'),
    ("_get_frequency_with_tolerance", lambda frequency, tolerance: {}, KeyError,
     "_get_frequency_with_tolerance gave no count for the position (300.0, 290.0)"),
    ("_get_y_coordinate_page_frequency", {("a", "b"): 1}, TypeError,
     "_get_y_coordinate_page_frequency gave a vertical position that is not a pair of numbers: it holds str"),
    ("_get_y_coordinate_page_frequency", {(float("nan"), 1): 1}, ValueError,
     "_get_y_coordinate_page_frequency gave a vertical position that is not a pair of finite numbers"),
    ("_get_font_style_frequency", {("Times", None): 1}, TypeError,
     "the font size of the body style _get_font_style_frequency gave must be a number, not NoneType"),
])
def test_a_pdf_step_answer_the_pass_cannot_use_is_refused_naming_the_step(step, answer, kind, message):
    parser = subclass(PDFParser, step, lambda self, *args: answer(*args) if callable(answer) else answer)()
    with pytest.raises(kind) as raised:
        parser.parse(FOOTNOTED)
    assert raised.value.args[0] == message


@pytest.mark.parametrize("base, step, value, operation, message", WRONG)
def test_a_wrong_value_from_a_declared_step_names_the_step_and_its_type(base, step, value, operation, message,
                                                                          context):
    # A coroutine step gives its wrong value once awaited.
    obj = build(subclass(base, step, lambda self, *args, **kwargs: value(*args) if callable(value) else value), context)
    with pytest.raises(TypeError) as raised:
        operation(obj, context)
    assert str(raised.value) == message


# Steps whose public operation reports a step's failure in its own answer: the refusal of a
# wrong value is in it, as the other steps word it.
@pytest.mark.parametrize("base, step, value, operation, message", [
    pytest.param(BaseAudioToText, "convert", lambda source: resolved(5),
                 lambda obj, ctx: outcome(lambda: AudioLoader([obj]).load("talk.wav"))[1],
                 "convert returned int, expected list[AudioTranscript]", id="audio-to-text"),
    pytest.param(BaseAudioToText, "convert", lambda source: resolved([5]),
                 lambda obj, ctx: outcome(lambda: AudioLoader([obj]).load("talk.wav"))[1],
                 "convert returned list[int], expected list[AudioTranscript]", id="audio-to-text-segment"),
    pytest.param(BaseAudioToText, "convert",
                 lambda source: resolved([types.SimpleNamespace(start_time=0.0, end_time=1.0, lang_id="en", text=b"x")]),
                 lambda obj, ctx: outcome(lambda: AudioLoader([obj]).load("talk.wav"))[1],
                 "convert: AudioTranscript.text must be str, not bytes", id="audio-to-text-text"),
    pytest.param(BaseEMInvoker, "invoke", [["1.0"], ["2.0"]], lambda obj, ctx: indexed_with(obj)["error_message"],
                 "invoke returned list[list[str]], expected List[List[float]]", id="embedding-invoke"),
])
def test_a_wrong_value_from_a_step_is_named_in_the_operations_answer(base, step, value, operation, message, context):
    obj = build(subclass(base, step, lambda self, *args, **kwargs: value(*args) if callable(value) else value), context)
    assert message in operation(obj, context)



def test_a_step_asked_for_while_its_replacement_runs_stays_replaced():
    """A replacement that calls the public operation of its own object again: the inner call
    looks the step up while the replacement is running, and must still find it replaced, for
    that call and for every later one."""

    nested = []

    class Reentrant(DOCXParser):
        def _remove_empty_elements(self, elements):
            if not nested:
                nested.append(None)
                nested.append(texts(self.parse([element("inner"), element("more")])))
            return elements[:1]

    parser = Reentrant()
    assert texts(parser.parse([element("one"), element("two")])) == ["one"]
    assert nested == [None, ["inner"]]
    assert texts(parser.parse([element("three"), element("four")])) == ["three"]


@pytest.mark.parametrize("member, operation", [
    (JSONElementsLoader, lambda member: piped(member, None)),
    (DOCXParser, lambda member: parsed_in_pipeline(member, None)),
])
def test_a_pipeline_calls_the_operation_an_instance_was_given(member, operation):
    """An instance whose own attribute stands in for the operation is run as Python would run it."""
    given = member()
    calls = []

    def own(*args, **kwargs):
        calls.append(kwargs)
        return [element("own")]

    setattr(given, "load" if isinstance(given, BaseLoader) else "parse", own)
    assert operation(given) == [element("own")]
    assert len(calls) == 1
