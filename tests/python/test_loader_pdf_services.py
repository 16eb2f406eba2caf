"""The PDF loaders backed by outside document services, against fake services on loopback."""

import base64
import csv
import hashlib
import io
import json
import logging
import shutil
import struct
import threading
import time
import zipfile
import zlib
from email.parser import BytesParser
from email.policy import HTTP
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

import pytest

from sorvane.loader.exception import UnsupportedFileExtensionError
from sorvane.loader.pdf import (
    AdobePDFExtractLoader,
    AzureAIDocumentIntelligenceLoader,
    AzureAIDocumentIntelligenceRawLoader,
    UmbrixVisionOCRLoader,
)
from sorvane.loader.pipeline_loader import PipelineLoader
from sorvane.platform.adobe_pdf_services import ServiceApiError
from sorvane.platform.azure_document_intelligence import HttpResponseError
from sorvane.platform.http import HTTPError, JSONDecodeError, ServiceError, Timeout

AZURE_KEY = "azure-secret-key"
ADOBE_SECRET = "adobe-client-secret"


class FakeServices:
    """One loopback server speaking the three services' protocols as the loaders use them."""

    def __init__(self):
        self.requests = []
        self.analysis = {"apiVersion": "2024-11-30", "content": "", "paragraphs": []}
        self.analysis_fails = False
        self.archive = b""
        self.job_fails = False
        self.ocr_status = 200
        self.ocr_body = b'{"status": "SUCCESS"}'
        self.ocr_delay = 0
        self.polls = {}


def _handler(services):
    class Handler(BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def _answer(self, status, body=b"", headers=()):
            if isinstance(body, (dict, list)):
                body = json.dumps(body).encode()
            self.send_response(status)
            for name, value in headers:
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def _record(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length)
            services.requests.append({"method": self.command, "path": self.path, "headers": dict(self.headers),
                                      "body": body})
            return body

        def _base(self):
            return "http://%s:%d" % self.server.server_address[:2]

        def _poll_count(self, key):
            services.polls[key] = services.polls.get(key, 0) + 1
            return services.polls[key]

        def do_POST(self):
            body = self._record()
            url = urlsplit(self.path)
            if url.path.startswith("/documentintelligence/documentModels/"):
                if self.headers.get("Ocp-Apim-Subscription-Key") != AZURE_KEY:
                    return self._answer(401, {"error": {"code": "401", "message": "Access denied due to invalid "
                                                        "subscription key " + str(self.headers.get(
                                                            "Ocp-Apim-Subscription-Key"))}})
                return self._answer(202, headers=[("Operation-Location", self._base() + "/operations/1")])
            if url.path == "/token":
                form = parse_qs(body.decode())
                if form.get("client_secret") != [ADOBE_SECRET]:
                    return self._answer(401, {"error": {"code": "invalid_client",
                                                        "message": "invalid client_secret parameter"}})
                return self._answer(200, {"access_token": "token-1", "token_type": "bearer", "expires_in": 86399})
            if url.path == "/assets":
                return self._answer(200, {"assetID": "asset-1", "uploadUri": self._base() + "/upload/asset-1"})
            if url.path == "/operation/extractpdf":
                return self._answer(201, headers=[("location", self._base() + "/jobs/1/status")])
            if url.path == "/ocr/v1/general-document":
                time.sleep(services.ocr_delay)
                return self._answer(services.ocr_status, services.ocr_body, [("Content-Type", "application/json")])
            return self._answer(404, b"no such route")

        def do_PUT(self):
            self._record()
            return self._answer(200)

        def do_GET(self):
            self._record()
            if self.path == "/operations/1":
                if self._poll_count("azure") == 1:
                    return self._answer(200, {"status": "running"}, [("Retry-After", "0")])
                if services.analysis_fails:
                    return self._answer(200, {"status": "failed", "error": {"code": "InvalidContent",
                                                                            "message": "The file is corrupted."}})
                return self._answer(200, {"status": "succeeded", "analyzeResult": services.analysis})
            if self.path == "/jobs/1/status":
                if self._poll_count("adobe") == 1:
                    return self._answer(200, {"status": "in progress"}, [("retry-after", "0")])
                if services.job_fails:
                    return self._answer(200, {"status": "failed", "error": {"code": "BAD_PDF", "message":
                                                                            "Unable to extract content.",
                                                                            "status": 400}})
                return self._answer(200, {"status": "done", "resource": {
                    "assetID": "result-1", "downloadUri": self._base() + "/download/result-1"}})
            if self.path == "/download/result-1":
                return self._answer(200, services.archive)
            return self._answer(404, b"no such route")

    return Handler


@pytest.fixture
def services(monkeypatch):
    state = FakeServices()
    server = ThreadingHTTPServer(("127.0.0.1", 0), _handler(state))
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    state.base = "http://127.0.0.1:%d" % server.server_address[1]
    monkeypatch.setenv("SORVANE_ADOBE_PDF_SERVICES_BASE_URL", state.base)
    monkeypatch.setenv("SORVANE_UMBRIX_VISION_BASE_URL", state.base)
    yield state
    server.shutdown()
    server.server_close()


@pytest.fixture
def pdf_path(fixtures, tmp_path):
    path = tmp_path / "report.pdf"
    shutil.copy(fixtures / "pdf" / "services" / "two_pages.pdf", path)
    return path


# --- The extension check, shared by all four ------------------------------------------------

LOADERS = [
    (lambda: AdobePDFExtractLoader("id", ADOBE_SECRET), "Adobe PDF Extract Loader"),
    (lambda: AzureAIDocumentIntelligenceRawLoader("http://127.0.0.1:9", AZURE_KEY),
     "Azure AI Document Intelligence Raw Loader"),
    (lambda: AzureAIDocumentIntelligenceLoader("http://127.0.0.1:9", AZURE_KEY),
     "Azure AI Document Intelligence Loader"),
    (lambda: UmbrixVisionOCRLoader("user", "pw", "api"), "Umbrix Vision OCR Loader"),
]


@pytest.mark.parametrize("make, name", LOADERS)
@pytest.mark.parametrize("source, extension", [("x.pdf.bak", "bak"), ("no_dot", "no_dot"), ("a.txt", "txt")])
def test_wrong_extension_is_refused_before_any_request(services, make, name, source, extension):
    with pytest.raises(UnsupportedFileExtensionError) as caught:
        make().load(source, raw_output={"paragraphs": []})
    assert caught.value.message == f"File extension {extension!r} is not supported for {name!r}"
    assert services.requests == []


@pytest.mark.parametrize("make, name", LOADERS)
def test_missing_file_sends_nothing(services, tmp_path, make, name):
    with pytest.raises(FileNotFoundError):
        make().load(str(tmp_path / "missing.PDF"))
    # Adobe asks for its token before opening the file; nothing else reaches a service.
    assert [r["path"] for r in services.requests if r["path"] != "/token"] == []


def test_loaders_keep_their_settings():
    adobe = AdobePDFExtractLoader("client", "shh")
    assert adobe.credentials.client_id == "client" and adobe.credentials.get_client_secret() == "shh"
    assert "shh" not in repr(adobe.credentials)
    raw = AzureAIDocumentIntelligenceRawLoader("https://x.example/", "k")
    assert (raw.endpoint, raw.key) == ("https://x.example/", "k")
    ocr = UmbrixVisionOCRLoader("u", "p", "a")
    assert (ocr.username, ocr.password, ocr.api_key) == ("u", "p", "a")
    assert AzureAIDocumentIntelligenceLoader.INCH_TO_POINT == 72


# --- Azure AI Document Intelligence raw loader ------------------------------------------------

RESULT = {
    "apiVersion": "2024-11-30",
    "modelId": "prebuilt-layout",
    "content": "Quarterly report",
    "pages": [{"pageNumber": 1, "width": 8.5, "height": 11, "unit": "inch", "angle": 0.0}],
    "paragraphs": [{"role": "title", "content": "Quarterly report",
                    "boundingRegions": [{"pageNumber": 1, "polygon": [1, 0.8, 4, 0.8, 4, 1.1, 1, 1.1]}],
                    "spans": [{"offset": 0, "length": 16}]}],
}


def test_raw_loader_sends_the_document_and_returns_the_result(services, pdf_path):
    services.analysis = RESULT
    result = AzureAIDocumentIntelligenceRawLoader(services.base + "/", AZURE_KEY).load(
        str(pdf_path), [{"text": "earlier"}], original_source="elsewhere")
    assert result == RESULT and list(result) == list(RESULT)
    analyze = services.requests[0]
    url = urlsplit(analyze["path"])
    assert url.path == "/documentintelligence/documentModels/prebuilt-layout:analyze"
    assert parse_qs(url.query, keep_blank_values=True)["features"] == [""]
    assert analyze["headers"]["Ocp-Apim-Subscription-Key"] == AZURE_KEY
    assert base64.b64decode(json.loads(analyze["body"])["base64Source"]) == pdf_path.read_bytes()
    assert [r["path"] for r in services.requests[1:]] == ["/operations/1", "/operations/1"]


def test_raw_loader_passes_model_and_features(services, pdf_path):
    AzureAIDocumentIntelligenceRawLoader(services.base, AZURE_KEY).load(
        source=str(pdf_path), model_id="prebuilt-read",
        features=["ocrHighResolution", "formulas"])
    url = urlsplit(services.requests[0]["path"])
    assert url.path.endswith("/prebuilt-read:analyze")
    assert parse_qs(url.query)["features"] == ["ocrHighResolution,formulas"]


def test_raw_loader_errors_carry_the_service_message_without_the_key(services, pdf_path):
    with pytest.raises(HttpResponseError) as refused:
        AzureAIDocumentIntelligenceRawLoader(services.base, "wrong-" + AZURE_KEY).load(str(pdf_path))
    assert refused.value.status_code == 401 and "Access denied" in str(refused.value)
    assert AZURE_KEY not in str(refused.value)
    services.analysis_fails = True
    with pytest.raises(HttpResponseError, match="The file is corrupted") as failed:
        AzureAIDocumentIntelligenceRawLoader(services.base, AZURE_KEY).load(str(pdf_path))
    assert failed.value.error_code == "InvalidContent" and isinstance(failed.value, ServiceError)


# --- Azure AI Document Intelligence loader ----------------------------------------------------

def region(page, x0, y0, x1, y1):
    return {"pageNumber": page, "polygon": [x0, y0, x1, y0, x1, y1, x0, y1]}


def paragraph(content, page, box, role=None):
    out = {"content": content, "boundingRegions": [region(page, *box)]}
    if role:
        out["role"] = role
    return out


ANALYSIS = {
    "paragraphs": [
        paragraph("Quarterly report", 1, (1, 0.8, 4, 1.1), "title"),
        paragraph("Revenue grew in every region.", 1, (1, 1.5, 5, 1.7)),
        paragraph("Costs stayed flat.", 1, (1, 1.75, 5, 1.95)),
        paragraph("Outlook: stable.", 1, (1, 2.0, 5, 2.2)),
        paragraph("Notes below the chart.", 1, (1, 6, 5, 6.2)),
        paragraph("Second page text.", 2, (1, 0.8, 3, 1.0), "pageHeader"),
    ],
    "tables": [{
        "rowCount": 2, "columnCount": 2,
        "cells": [{"rowIndex": 0, "columnIndex": 0, "rowSpan": 2, "content": "Revenue"},
                  {"rowIndex": 0, "columnIndex": 1, "content": "grew"}],
        "boundingRegions": [region(1, 0.9, 1.4, 5.1, 2.3)],
        "caption": {"content": "Table 1"},
    }],
    "figures": [{
        "boundingRegions": [region(1, 1, 4, 3, 5), region(2, 1, 2, 2, 3)],
        "elements": ["/paragraphs/0", "/sections/1", "/paragraphs/1"],
    }],
}


def png_size(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    return struct.unpack(">II", data[16:24])


def png_rows(data):
    """The raw rows (filter byte first) of an 8-bit RGB PNG."""
    width, height = png_size(data)
    chunks, at = b"", 8
    while at < len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        if data[at + 4:at + 8] == b"IDAT":
            chunks += data[at + 8:at + 8 + length]
        at += 12 + length
    raw = zlib.decompress(chunks)
    stride = 1 + 3 * width
    return [raw[i * stride:(i + 1) * stride] for i in range(height)]


def test_loader_builds_paragraphs_tables_and_figures_in_reading_order(services, pdf_path, caplog):
    caplog.set_level(logging.INFO)
    earlier = [{"text": "earlier", "structure": "uncategorized", "metadata": {}}]
    elements = AzureAIDocumentIntelligenceLoader("http://127.0.0.1:9", AZURE_KEY).load(
        str(pdf_path), earlier, raw_output=ANALYSIS, original_source="report-original.pdf")
    assert services.requests == []
    texts = [e["text"] for e in elements]
    assert texts[0] == "Quarterly report"
    assert elements[1]["structure"] == "table"
    assert elements[2]["structure"] == "image" and texts[3:] == ["Notes below the chart.", "Second page text."]

    title = elements[0]["metadata"]
    assert list(title) == ["source", "source_type", "loaded_datetime", "page_number", "coordinates", "role",
                           "paragraph_index", "bounding_regions"]
    assert title["source"] == "report-original.pdf" and title["source_type"] == "pdf"
    assert title["coordinates"] == [72, 288, 79, 58] and title["role"] == "title"
    assert title["bounding_regions"] == ANALYSIS["paragraphs"][0]["boundingRegions"]
    assert elements[3]["metadata"]["role"] is None and elements[3]["metadata"]["paragraph_index"] == 4

    table = elements[1]
    assert table["metadata"]["raw_table"] == [["Revenue", "grew"], ["Revenue", ""]]
    assert table["metadata"]["caption"] == "Table 1" and table["metadata"]["coordinates"] == [65, 367, 166, 101]
    assert table["text"] == ("|    | 0       | 1    |\n|---:|:--------|:-----|\n|  0 | Revenue | grew |\n"
                             "|  1 | Revenue |      |")

    figure = elements[2]
    media = figure["metadata"]["media"][0]
    assert list(media) == ["media_type", "media_content", "media_content_type", "media_id"]
    digest = hashlib.sha256(media["media_content"].encode()).hexdigest()[:16]
    assert media["media_id"] == "image_" + digest and figure["text"] == f"[image_{digest}]"
    crop = base64.b64decode(media["media_content"])
    assert png_size(crop) == (144, 72)
    assert set(png_rows(crop)) == {b"\x00" + b"\xff\x00\x00" * 144}  # exactly the red box of the page
    assert figure["metadata"]["last_paragraph_index"] == 1 and figure["metadata"]["caption"] is None
    assert figure["metadata"]["page_number"] == 1 and len(figure["metadata"]["bounding_regions"]) == 2

    messages = [r.getMessage() for r in caplog.records if r.name == "AzureAIDocumentIntelligenceLoader"]
    assert messages == ["Extracted 6 paragraphs from the document.", "Extracted 1 tables from the document.",
                        "Extracted 1 figures from the document.",
                        "Combined elements from paragraphs and tables: 4 elements.",
                        "Combined elements from paragraphs, tables, and figures: 5 elements."]


def test_loader_fetches_the_analysis_when_none_is_given(services, pdf_path, caplog):
    caplog.set_level(logging.INFO)
    services.analysis = {"paragraphs": ANALYSIS["paragraphs"][:2]}
    elements = AzureAIDocumentIntelligenceLoader(services.base, AZURE_KEY).load(
        str(pdf_path), raw_output={}, model_id="other", features=["x"])
    assert [e["text"] for e in elements] == ["Quarterly report", "Revenue grew in every region."]
    url = urlsplit(services.requests[0]["path"])
    assert url.path.endswith("/prebuilt-layout:analyze") and parse_qs(url.query, keep_blank_values=True)[
        "features"] == [""]
    messages = [r.getMessage() for r in caplog.records if r.name == "AzureAIDocumentIntelligenceLoader"]
    assert messages[:2] == ["Loading document using Azure AI Document Intelligence Raw Loader.",
                            "Raw output loaded successfully."] and len(messages) == 7


@pytest.mark.parametrize("reference, index", [
    ("/paragraphs/3", 3),
    ("/paragraphs/1234567890123456789012", 1234567890123456789012),
    ("/paragraphs/0000000000000000000000000000004", 4),
    ("/paragraphs/-99999999999999999999", -99999999999999999999),
])
def test_paragraph_references_are_read_whatever_their_length(pdf_path, reference, index):
    analysis = {"paragraphs": ANALYSIS["paragraphs"], "figures": [{
        "boundingRegions": [region(1, 1, 4, 3, 5)], "elements": ["/paragraphs/0", reference, "/sections/1"]}]}
    elements = AzureAIDocumentIntelligenceLoader("e", "k").load(str(pdf_path), raw_output=analysis)
    [figure] = [e for e in elements if e["structure"] == "image"]
    assert figure["metadata"]["last_paragraph_index"] == index
    # Placed by the index among the paragraphs of its page: after all of them for a large one.
    texts = [e["text"] for e in elements]
    expected_after = {3: "Outlook: stable.", 4: "Notes below the chart."}.get(
        index, "Notes below the chart." if index > 0 else None)
    position = texts.index(figure["text"])
    if expected_after:
        assert texts[position - 1] == expected_after
    else:
        assert position == 0  # before every paragraph of its page
    assert texts[-1] == "Second page text."


# Corners are read by position in inches: left from the first and fourth x, right from the
# second and third x, top from the first and second y, bottom from the third and fourth y; the
# coordinates are rounded half to even, the rectangle (left, top, right, bottom) is not.
@pytest.mark.parametrize("polygon, coordinates, rect", [
    # an upright box, corners clockwise from the top left
    ([1.0, 2.0, 3.0, 2.0, 3.0, 2.5, 1.0, 2.5], [72, 216, 180, 144], (72, 144, 216, 180)),
    # halfway values round to even
    ([2.5 / 72, 3.5 / 72, 3.5 / 72, 2.5 / 72, 3.5 / 72, 2.5 / 72, 2.5 / 72, 3.5 / 72], [2, 4, 4, 2], (2.5, 2.5, 3.5, 3.5)),
    # points past the fourth corner play no part
    ([1, 1, 2, 1, 2, 2, 1, 2, 99, 99], [72, 144, 144, 72], (72, 72, 144, 144)),
    # a skewed outline whose first corner lies furthest right: each side comes from its own two
    # corners (right from the second and third: 3 inches), not from the box around all four
    ([4, 1, 3, 1.5, 2.5, 3, 0.5, 2.5], [36, 216, 216, 72], (36, 72, 216, 216)),
    # an outline starting at another corner: the box comes out inverted, as the corners say
    ([2.5, 3, 0.5, 2.5, 1, 1, 3, 1.5], [180, 72, 108, 180], (180, 180, 72, 108)),
    # fractions of a point: rounded in the coordinates only
    ([1.01, 2.02, 3.03, 2.02, 3.03, 2.53, 1.01, 2.53], [73, 218, 182, 145], (72.72, 145.44, 218.16, 182.16)),
    # finite corners beyond 2**63 points on either side: exact integers of any size
    ([2.0 ** 60] * 8, [9 * 2 ** 63] * 4, (9 * 2.0 ** 63,) * 4),
    ([-2.0 ** 60, 1, 2.0 ** 60, 1, 2.0 ** 60, 2, -2.0 ** 60, 2], [-9 * 2 ** 63, 9 * 2 ** 63, 144, 72],
     (-9 * 2.0 ** 63, 72, 9 * 2.0 ** 63, 144)),
])
def test_polygon_conversions(polygon, coordinates, rect):
    assert AzureAIDocumentIntelligenceLoader._polygon_to_coordinates(polygon) == coordinates
    box = AzureAIDocumentIntelligenceLoader._polygon_to_rect(polygon)
    assert (box.x0, box.y0, box.x1, box.y1) == pytest.approx(rect)


@pytest.mark.parametrize("analysis, error", [
    (["not a dictionary"], TypeError),
    ({"paragraphs": [{"boundingRegions": [region(1, 0, 0, 1, 1)]}]}, KeyError),
    ({"paragraphs": [{"content": "x", "boundingRegions": []}]}, IndexError),
    ({"paragraphs": [{"content": "x", "boundingRegions": [{"pageNumber": 1, "polygon": [1] * 7}]}]}, IndexError),
    ({"tables": [{"rowCount": 1, "columnCount": 1, "cells": [{"rowIndex": 1, "columnIndex": 0, "content": "x"}],
                  "boundingRegions": [region(1, 0, 0, 1, 1)]}]}, IndexError),
    ({"tables": [{"rowCount": 10 ** 9, "columnCount": 10 ** 9, "cells": [],
                  "boundingRegions": [region(1, 0, 0, 1, 1)]}]}, ValueError),
    ({"figures": [{"boundingRegions": [region(3, 0, 0, 1, 1)]}]}, IndexError),
    ({"figures": [{"boundingRegions": [region(0, 0, 0, 1, 1)]}]}, IndexError),
    ({"figures": [{"boundingRegions": [region(1, 0, 0, 1, 1)], "elements": ["/paragraphs/x"]}]}, ValueError),
])
def test_malformed_analysis_is_refused_clearly(pdf_path, analysis, error):
    with pytest.raises(error):
        AzureAIDocumentIntelligenceLoader("http://127.0.0.1:9", AZURE_KEY).load(str(pdf_path), raw_output=analysis)


def test_without_figures_the_pdf_is_not_opened(tmp_path):
    elements = AzureAIDocumentIntelligenceLoader("e", "k").load(
        str(tmp_path / "absent.PDF"), raw_output={"paragraphs": ANALYSIS["paragraphs"][:1], "figures": []})
    assert [e["text"] for e in elements] == ["Quarterly report"]


def test_a_paragraph_far_outside_the_page_still_loads(tmp_path):
    far = {"pageNumber": 1, "polygon": [1, 1, 2.0 ** 60, 1, 2.0 ** 60, 1e300, 1, 1e300]}
    analysis = {"paragraphs": [paragraph("Near", 1, (1, 0.5, 2, 0.8)),
                               {"content": "Far", "boundingRegions": [far]}],
                "tables": [{"rowCount": 1, "columnCount": 1, "cells": [{"rowIndex": 0, "columnIndex": 0, "content": "T"}],
                            "boundingRegions": [region(1, 0.9, 0.4, 3, 0.9)]}]}
    elements = AzureAIDocumentIntelligenceLoader("e", "k").load(str(tmp_path / "absent.pdf"), raw_output=analysis)
    coordinates = {e["text"]: e["metadata"]["coordinates"] for e in elements}
    assert coordinates["Far"] == [72, 9 * 2 ** 63, round(1e300 * 72), 72]
    assert [e["structure"] for e in elements] == ["table", "uncategorized"]


def test_threshold_below_one_lets_a_table_take_partly_covered_paragraphs(pdf_path):
    analysis = {"paragraphs": ANALYSIS["paragraphs"][:3], "tables": [dict(
        ANALYSIS["tables"][0], boundingRegions=[region(1, 0.9, 1.4, 3, 2.3)])]}
    loader = AzureAIDocumentIntelligenceLoader("e", "k")
    strict = loader.load(str(pdf_path), raw_output=analysis)
    # Covering no paragraph wholly, the table keeps its place by its top edge.
    assert [e["text"] for e in strict][0] == "Quarterly report"
    assert [e["structure"] for e in strict] == ["uncategorized", "table", "uncategorized", "uncategorized"]
    loose = loader.load(str(pdf_path), raw_output=analysis, is_object_inside_box_threshold=0.4)
    assert [e["structure"] for e in loose] == ["uncategorized", "table"]


# --- Adobe PDF Extract ------------------------------------------------------------------------

CSV_BYTES = b'\xef\xbb\xbfname,"note, with comma"\r\n\r\nx,"multi\r\nline ""quoted"""\r\nlast, spaced'
PNG_BYTES = b"\x89PNG\r\n\x1a\nnot really an image"


def make_archive(entries):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in entries:
            archive.writestr(name, data)
    return buffer.getvalue()


def test_adobe_unpacks_the_result_archive(services, pdf_path):
    structured = {"elements": [{"Text": "Quarterly report", "Path": "//Document/H1"}], "pages": [{"page_number": 0}]}
    services.archive = make_archive([
        ("structuredData.json", json.dumps(structured)),
        ("tables/", b""),
        ("tables/fileoutpart0.csv", CSV_BYTES),
        ("figures/fileoutpart1.png", PNG_BYTES),
        ("figures/UPPER.PNG", PNG_BYTES),
        ("extra.JSON", b"{}"),
        ("utf16.json", '{"a": "é"}'.encode("utf-16")),
    ])
    result = AdobePDFExtractLoader("client-id", ADOBE_SECRET).load(str(pdf_path), [{"text": "x"}], other=1)
    assert list(result) == ["structuredData.json", "tables/fileoutpart0.csv", "figures/fileoutpart1.png",
                            "utf16.json"]
    assert result["structuredData.json"] == structured
    reference = list(csv.reader(io.TextIOWrapper(io.BytesIO(CSV_BYTES), encoding="utf-8")))
    assert result["tables/fileoutpart0.csv"] == reference
    assert reference[0][0] == "\ufeffname" and reference[1] == [] and reference[2][1] == 'multi\nline "quoted"'
    assert result["figures/fileoutpart1.png"] == base64.b64encode(PNG_BYTES).decode()
    assert result["utf16.json"] == {"a": "é"}

    paths = [(r["method"], urlsplit(r["path"]).path) for r in services.requests]
    assert paths == [("POST", "/token"), ("POST", "/assets"), ("PUT", "/upload/asset-1"),
                     ("POST", "/operation/extractpdf"), ("GET", "/jobs/1/status"), ("GET", "/jobs/1/status"),
                     ("GET", "/download/result-1")]
    assert services.requests[2]["body"] == pdf_path.read_bytes()
    job = json.loads(services.requests[3]["body"])
    assert job["elementsToExtract"] == ["text", "tables"]
    assert job["elementsToExtractRenditions"] == ["tables", "figures"]
    assert job["tableOutputFormat"] == "csv" and job["includeStyling"] is True and job["getCharBounds"] is True
    assert services.requests[3]["headers"]["x-api-key"] == "client-id"
    assert services.requests[3]["headers"]["Authorization"] == "Bearer token-1"


@pytest.mark.parametrize("data", [
    b"a,b\nc", b'"unterminated\nquote', b'x"y,"a"b\n', b"\n\n", b"a\rb\r\nc", b"", b'"",""\n',
])
def test_adobe_csv_rows_match_the_standard_reader(services, pdf_path, data):
    services.archive = make_archive([("t.csv", data)])
    result = AdobePDFExtractLoader("id", ADOBE_SECRET).load(str(pdf_path))
    assert result["t.csv"] == list(csv.reader(io.TextIOWrapper(io.BytesIO(data), encoding="utf-8")))


def test_adobe_repeated_names_and_empty_archives(services, pdf_path):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        archive.writestr("a.json", "1")
        archive.writestr("b.json", "2")
        with pytest.warns(UserWarning):
            archive.writestr("a.json", "3")
    services.archive = buffer.getvalue()
    result = AdobePDFExtractLoader("id", ADOBE_SECRET).load(str(pdf_path))
    assert list(result.items()) == [("a.json", 3), ("b.json", 2)]
    services.archive = make_archive([])
    assert AdobePDFExtractLoader("id", ADOBE_SECRET).load(str(pdf_path)) == {}


@pytest.mark.parametrize("archive, error, text", [
    (b"not a zip at all", ValueError, "zip"),
    (make_archive([("bad.csv", b"\xff\xfe,x")]), UnicodeDecodeError, "utf-8"),
    (make_archive([("bad.json", b"{nope")]), ValueError, ""),
], ids=["not-a-zip", "csv-not-utf8", "json-unreadable"])
def test_adobe_bad_results_raise(services, pdf_path, archive, error, text):
    services.archive = archive
    with pytest.raises(error, match=text):
        AdobePDFExtractLoader("id", ADOBE_SECRET).load(str(pdf_path))


def test_adobe_service_failures_carry_the_service_message(services, pdf_path):
    with pytest.raises(ServiceApiError, match="invalid client_secret") as refused:
        AdobePDFExtractLoader("id", "wrong-secret").load(str(pdf_path))
    assert refused.value.status_code == 401 and "wrong-secret" not in str(refused.value)
    services.job_fails = True
    with pytest.raises(ServiceApiError, match="Unable to extract content") as failed:
        AdobePDFExtractLoader("id", ADOBE_SECRET).load(str(pdf_path))
    assert failed.value.error_code == "BAD_PDF" and failed.value.status_code == 400


# --- Umbrix Vision OCR ------------------------------------------------------------------------

def multipart_parts(request):
    message = BytesParser(policy=HTTP).parsebytes(
        b"Content-Type: " + request["headers"]["Content-Type"].encode() + b"\r\n\r\n" + request["body"])
    return [(part.get_param("name", header="content-disposition"), part.get_filename(), part.get_content())
            for part in message.iter_parts()]


def test_umbrix_sends_the_file_with_both_credentials(services, pdf_path):
    services.ocr_body = json.dumps({"status": "SUCCESS", "pages": [{"text": "hello"}], "extra": 1}).encode()
    result = UmbrixVisionOCRLoader("usér", "", "the-api-key").load(str(pdf_path), [{"text": "x"}], other=True)
    assert result == {"status": "SUCCESS", "pages": [{"text": "hello"}], "extra": 1}
    request = services.requests[0]
    assert request["path"] == "/ocr/v1/general-document"
    assert request["headers"]["Authorization"] == "Basic " + base64.b64encode("usér:".encode()).decode()
    assert request["headers"]["x-api-key"] == "the-api-key"
    parts = multipart_parts(request)
    assert [(name, filename) for name, filename, _ in parts] == [("image", "report.pdf"), ("table", None)]
    assert parts[0][2] == pdf_path.read_bytes() and parts[1][2] in ("true", b"true")


@pytest.mark.parametrize("status, body, error, text", [
    (200, {"status": "success", "reason": "lower case"}, ValueError,
     "Umbrix Vision OCR API request failed for file {source} with reason: lower case"),
    (401, {"status": "SUCCESS"}, HTTPError, "401 Client Error"),
    (503, {}, HTTPError, "503 Server Error"),
    (200, "not json", JSONDecodeError, "not JSON"),
    (200, {"reason": "no status"}, KeyError, "status"),
])
def test_umbrix_failures(services, pdf_path, status, body, error, text):
    services.ocr_status = status
    services.ocr_body = body.encode() if isinstance(body, str) else json.dumps(body).encode()
    with pytest.raises(error) as caught:
        UmbrixVisionOCRLoader("user", "secret-password", "secret-key").load(str(pdf_path))
    assert text.format(source=str(pdf_path)) in str(caught.value)
    assert "secret-password" not in str(caught.value) and "secret-key" not in str(caught.value)
    if error is HTTPError:
        assert caught.value.status == status


def test_umbrix_timeout_is_applied(services, pdf_path):
    services.ocr_delay = 3
    with pytest.raises(Timeout):
        UmbrixVisionOCRLoader("user", "pw", "key").load(str(pdf_path), timeout=1)


def test_loader_hands_its_options_to_the_table_merge(pdf_path):
    seen = []

    def combine(table, covered):
        seen.append([e.text for e in covered])
        table.metadata.combined = True
        return table

    analysis = dict(ANALYSIS, figures=[])
    elements = AzureAIDocumentIntelligenceLoader("e", "k").load(str(pdf_path), raw_output=analysis,
                                                                 merge_element_with_duplicates=combine)
    assert seen == [["Revenue grew in every region.", "Costs stayed flat.", "Outlook: stable."]]
    assert elements[1]["metadata"]["combined"] is True


def test_umbrix_accepts_capital_extension(services, tmp_path, pdf_path):
    upper = tmp_path / "SCAN.PDF"
    upper.write_bytes(pdf_path.read_bytes())
    assert UmbrixVisionOCRLoader("u", "p", "k").load(str(upper)) == {"status": "SUCCESS"}
    assert multipart_parts(services.requests[0])[0][1] == "SCAN.PDF"


def test_azure_loader_logs_under_its_class_name(tmp_path, caplog):
    class Mine(AzureAIDocumentIntelligenceLoader):
        pass

    for make, name in ((AzureAIDocumentIntelligenceLoader, "AzureAIDocumentIntelligenceLoader"), (Mine, "Mine")):
        loader = make("e", "k")
        assert loader.logger is logging.getLogger(name)
        caplog.clear()
        with caplog.at_level(logging.INFO):
            loader.load(str(tmp_path / "absent.pdf"), raw_output={"paragraphs": ANALYSIS["paragraphs"][:1]})
        assert {r.name for r in caplog.records if r.getMessage().startswith("Extracted ")} == {name}


# --- The network steps, called directly and replaced by a subclass ----------------------------

def test_network_steps_are_callable_on_their_own(services, pdf_path):
    from sorvane.platform.adobe_pdf_services import StreamAsset

    services.archive = make_archive([("structuredData.json", b'{"elements": []}')])
    asset = AdobePDFExtractLoader("id", ADOBE_SECRET)._extract_pdf_with_adobe_pdf_extract(str(pdf_path))
    assert isinstance(asset, StreamAsset) and asset.get_input_stream() == services.archive
    assert services.requests[2]["body"] == pdf_path.read_bytes()

    services.requests.clear()
    services.ocr_body = json.dumps({"status": "SUCCESS", "pages": []}).encode()
    answer = UmbrixVisionOCRLoader("u", "p", "k")._umbrix_vision_ocr_request(str(pdf_path), timeout=5)
    assert answer == {"status": "SUCCESS", "pages": []}
    assert [r["path"] for r in services.requests] == ["/ocr/v1/general-document"]
    services.ocr_body = json.dumps({"status": "FAILED", "reason": "blurred"}).encode()
    with pytest.raises(ValueError, match="with reason: blurred"):
        UmbrixVisionOCRLoader("u", "p", "k")._umbrix_vision_ocr_request(str(pdf_path))


@pytest.mark.parametrize("given", ["asset", "bytes"])
def test_load_unpacks_what_a_subclass_extract_step_gives(services, pdf_path, given):
    from sorvane.platform.adobe_pdf_services import StreamAsset

    archive = make_archive([("a.json", b'{"from": "override"}'), ("t.csv", b"x,y\n")])
    sources = []

    class Offline(AdobePDFExtractLoader):
        def _extract_pdf_with_adobe_pdf_extract(self, source):
            sources.append(source)
            return StreamAsset(archive) if given == "asset" else archive

    result = Offline("id", ADOBE_SECRET).load(str(pdf_path))
    assert result == {"a.json": {"from": "override"}, "t.csv": [["x", "y"]]}
    assert sources == [str(pdf_path)] and services.requests == []


def test_load_returns_what_a_subclass_unpacking_step_gives(services, pdf_path):
    services.archive = make_archive([("a.json", b"1")])
    streams = []

    class Listing(AdobePDFExtractLoader):
        def _result_stream_to_dict(self, result_stream):
            streams.append(result_stream)
            return {"members": zipfile.ZipFile(io.BytesIO(result_stream)).namelist()}

    assert Listing("id", ADOBE_SECRET).load(str(pdf_path)) == {"members": ["a.json"]}
    assert streams == [services.archive]


def test_load_returns_what_a_subclass_ocr_request_gives(services, pdf_path):
    calls = []

    class Offline(UmbrixVisionOCRLoader):
        def _umbrix_vision_ocr_request(self, source, **options):
            calls.append((source, options))
            return {"status": "SUCCESS", "pages": [{"text": "offline"}]}

    result = Offline("u", "p", "k").load(str(pdf_path), timeout=7, original_source="https://x.test/a.pdf")
    assert result == {"status": "SUCCESS", "pages": [{"text": "offline"}]}
    assert calls == [(str(pdf_path), {"timeout": 7, "original_source": "https://x.test/a.pdf"})]
    assert services.requests == []
    # The extension check still comes first.
    with pytest.raises(UnsupportedFileExtensionError):
        Offline("u", "p", "k").load("scan.png")
    assert len(calls) == 1


@pytest.mark.parametrize("through", ["the loader", "a pipeline"])
def test_a_subclass_ocr_request_gets_the_callers_own_option_objects(services, pdf_path, through):
    seen = []

    class Offline(UmbrixVisionOCRLoader):
        def _umbrix_vision_ocr_request(self, source, **options):
            seen.append(options)
            return {"status": "SUCCESS"}

    def hook(text):
        return text

    pair = ("a", ["b"])
    loader = Offline("u", "p", "k")
    if through == "a pipeline":
        pipeline = PipelineLoader()
        pipeline.add_loader(loader)
        loader = pipeline
    assert loader.load(str(pdf_path), hook=hook, pair=pair, timeout=7) == {"status": "SUCCESS"}
    assert len(seen) == 1 and seen[0].keys() == {"hook", "pair", "timeout"}
    assert seen[0]["hook"] is hook and seen[0]["pair"] is pair and seen[0]["timeout"] == 7
    assert services.requests == []


# --- The Azure loader's helpers, replaced by a subclass -------------------------------------------

class NoParagraphs(AzureAIDocumentIntelligenceLoader):
    def _extract_paragraphs(self, raw_output, element_metadata):
        return []


class MarkedTables(AzureAIDocumentIntelligenceLoader):
    def _extract_tables(self, raw_output, element_metadata):
        tables = super()._extract_tables(raw_output, element_metadata)
        for table in tables:
            table.text = "TABLE " + element_metadata.source
        return tables


class NoFigures(AzureAIDocumentIntelligenceLoader):
    def _extract_figures(self, source, raw_output, element_metadata):
        return []


class FiguresLast(AzureAIDocumentIntelligenceLoader):
    def _merge_figures_with_textual_elements(self, textual_elements, figures):
        return list(textual_elements) + list(figures)


class FiguresFirst(AzureAIDocumentIntelligenceLoader):
    def _is_figure_before_textual_element(self, figure, textual_element):
        return True


class OriginCoordinates(AzureAIDocumentIntelligenceLoader):
    def _polygon_to_coordinates(self, polygon):
        return [0, 0, 0, 0]


class SmallCrop(AzureAIDocumentIntelligenceLoader):
    def _polygon_to_rect(self, polygon):
        return (72, 288, 108, 324)  # half an inch square, points


@pytest.mark.parametrize("cls, structures, check", [
    (AzureAIDocumentIntelligenceLoader, ["uncategorized", "table", "image", "uncategorized", "uncategorized"], None),
    (NoParagraphs, ["table", "image"], None),
    (MarkedTables, ["uncategorized", "table", "image", "uncategorized", "uncategorized"],
     lambda e: e[1]["text"] == "TABLE report.pdf"),
    (NoFigures, ["uncategorized", "table", "uncategorized", "uncategorized"], None),
    (FiguresLast, ["uncategorized", "table", "uncategorized", "uncategorized", "image"], None),
    (FiguresFirst, ["image", "uncategorized", "table", "uncategorized", "uncategorized"], None),
    (OriginCoordinates, None,
     lambda e: {tuple(x["metadata"]["coordinates"]) for x in e} == {(0, 0, 0, 0)}),
    (SmallCrop, ["uncategorized", "table", "image", "uncategorized", "uncategorized"],
     lambda e: png_size(base64.b64decode(e[2]["metadata"]["media"][0]["media_content"])) == (36, 36)),
])
def test_azure_load_runs_the_subclass_helpers(pdf_path, cls, structures, check):
    elements = cls("http://127.0.0.1:9", AZURE_KEY).load(str(pdf_path), raw_output=ANALYSIS,
                                                         original_source="report.pdf")
    if structures is not None:
        assert [e["structure"] for e in elements] == structures
    if check is not None:
        assert check(elements)


# --- Static steps and keyword options as steps -----------------------------------------------------

STATIC_STEPS = [
    (AdobePDFExtractLoader, "_result_stream_to_dict"),
    *[(AzureAIDocumentIntelligenceLoader, name) for name in (
        "_extract_paragraphs", "_extract_tables", "_extract_figures", "_is_figure_before_textual_element",
        "_merge_figures_with_textual_elements", "_polygon_to_coordinates", "_polygon_to_rect")],
]


@pytest.mark.parametrize("cls, name", STATIC_STEPS)
def test_static_steps_stay_static_methods_a_subclass_still_sees(cls, name):
    import inspect

    assert isinstance(inspect.getattr_static(cls, name), staticmethod)
    assert "self" not in inspect.signature(getattr(cls, name)).parameters
    # Reached through an object as well, without the object among the arguments.
    assert "self" not in inspect.signature(getattr(cls.__new__(cls), name)).parameters


def test_a_static_step_called_through_the_class_runs_ours():
    polygon = [1, 2, 3, 2, 3, 2.5, 1, 2.5]
    assert AzureAIDocumentIntelligenceLoader._polygon_to_coordinates(polygon) == [72, 216, 180, 144]
    rect = AzureAIDocumentIntelligenceLoader._polygon_to_rect(polygon)
    assert (rect.x0, rect.y0, rect.x1, rect.y1) == (72, 144, 216, 180)


class RecordingPolygons(AzureAIDocumentIntelligenceLoader):
    """Replaces only the polygon conversions; our extraction steps must still call them."""

    def __init__(self, *args):
        super().__init__(*args)
        self.calls = []

    def _polygon_to_coordinates(self, polygon):
        self.calls.append("coordinates")
        return super()._polygon_to_coordinates(polygon)

    def _polygon_to_rect(self, polygon):
        self.calls.append("rect")
        return super()._polygon_to_rect(polygon)


def test_our_static_steps_call_the_subclass_polygon_conversions_and_match_the_base(pdf_path):
    loader = RecordingPolygons("http://127.0.0.1:9", AZURE_KEY)
    elements = loader.load(str(pdf_path), raw_output=ANALYSIS, original_source="report.pdf")
    base = AzureAIDocumentIntelligenceLoader("http://127.0.0.1:9", AZURE_KEY).load(
        str(pdf_path), raw_output=ANALYSIS, original_source="report.pdf")
    strip = lambda items: [{**e, "metadata": {k: v for k, v in e["metadata"].items() if k != "loaded_datetime"}}
                           for e in items]
    assert strip(elements) == strip(base)
    regions = len(ANALYSIS["paragraphs"]) + len(ANALYSIS["tables"]) + len(ANALYSIS["figures"])
    assert loader.calls.count("coordinates") == regions
    assert loader.calls.count("rect") == len(ANALYSIS["figures"])


@pytest.mark.parametrize("name, answer, wanted", [
    ("_polygon_to_coordinates", [1, 2], "expected list[int] of four"),
    ("_polygon_to_coordinates", ["a", "b", "c", "d"], "expected list[int] of four"),
    ("_polygon_to_rect", (1, 2, 3), "expected sorvane.platform.pdf.Rect or four numbers"),
    ("_polygon_to_rect", ("a", 0, 1, 1), "expected sorvane.platform.pdf.Rect or four numbers"),
    ("_extract_tables", [object()], "_extract_tables returned list"),
    ("_merge_figures_with_textual_elements", None, "_merge_figures_with_textual_elements returned NoneType"),
])
def test_a_lying_answer_of_a_static_step_is_refused_naming_it(pdf_path, name, answer, wanted):
    lying = type("Lying", (AzureAIDocumentIntelligenceLoader,), {name: lambda self, *args: answer})
    with pytest.raises(TypeError, match=name) as raised:
        lying("http://127.0.0.1:9", AZURE_KEY).load(str(pdf_path), raw_output=ANALYSIS)
    assert wanted in str(raised.value)


@pytest.mark.parametrize("answer", [b"", ["archive"], None])
def test_an_extract_step_answering_no_archive_is_refused_naming_it(services, pdf_path, answer):
    class Lying(AdobePDFExtractLoader):
        def _extract_pdf_with_adobe_pdf_extract(self, source):
            return answer

    if answer == b"":  # bytes are an archive's bytes: an empty one is no zip archive
        with pytest.raises(ValueError):
            Lying("id", ADOBE_SECRET).load(str(pdf_path))
        return
    with pytest.raises(TypeError, match="_extract_pdf_with_adobe_pdf_extract returned"):
        Lying("id", ADOBE_SECRET).load(str(pdf_path))
    assert services.requests == []


def test_a_replaced_keyword_options_step_hands_them_on_through_super(services, pdf_path):
    seen = []

    class Passing(UmbrixVisionOCRLoader):
        def _umbrix_vision_ocr_request(self, source, **kwargs):
            seen.append(sorted(kwargs))
            return super()._umbrix_vision_ocr_request(source, **kwargs)

    services.ocr_body = json.dumps({"status": "SUCCESS", "pages": [1]}).encode()
    assert Passing("u", "p", "k").load(str(pdf_path), timeout=5, original_source="x") == {
        "status": "SUCCESS", "pages": [1]}
    assert seen == [["original_source", "timeout"]]
    assert [r["path"] for r in services.requests] == ["/ocr/v1/general-document"]
    # An option ours reads is read from what the replacement handed on.
    with pytest.raises(TypeError):
        Passing("u", "p", "k").load(str(pdf_path), timeout="soon")
