"""PDFMinerLoader and PDFMinerWordLoader against python3-pdfminer, and their bad inputs."""

import shutil
import zlib

import pytest
from pdfminer.high_level import extract_pages
from pdfminer.layout import LTChar, LTTextContainer

import sorvane.loader.pdf as pdf_package
from sorvane.loader.exception import UnsupportedFileExtensionError
from sorvane.loader.pdf import PDFMinerLoader, PDFMinerWordLoader
from sorvane.loader.pdf.pdf_loader_utils import is_object_inside_box
from sorvane.platform.pdf_layout import PDFDocumentError

from raw_pdf import write_raw_pdf

METADATA_KEYS = ["source", "source_type", "loaded_datetime", "font_size", "font_family", "coordinates",
                 "layout_width", "layout_height", "page_number", "sorted_element_format"]


# --- Reference: the two loaders written directly on pdfminer -------------------------------------

def _reading_order(page):
    return sorted(page, key=lambda obj: (-obj.y1, obj.x0))


def _box(obj, height):
    return [round(obj.x0), round(obj.x1), round(abs(height - obj.y0)), round(abs(height - obj.y1))]


def _sorted_styles(frequency):
    return [list(style) for style, _ in sorted(frequency.items(), key=lambda item: item[1], reverse=True)]


def reference_containers(path):
    out = []
    for index, page in enumerate(extract_pages(path)):
        width, height = round(page.bbox[2] - page.bbox[0]), round(page.bbox[3] - page.bbox[1])
        for obj in _reading_order(page):
            if not isinstance(obj, LTTextContainer):
                continue
            text = obj.get_text().replace("\n", " ").replace("  ", " ").strip()
            if not text:
                continue
            frequency = {}
            for line in obj:
                if isinstance(line, LTTextContainer):
                    for char in line:
                        if isinstance(char, LTChar):
                            style = (round(char.size), char.fontname)
                            frequency[style] = frequency.get(style, 0) + 1
            styles = _sorted_styles(frequency)
            out.append({"text": text, "font_size": styles[0][0] if styles else None,
                        "font_family": styles[0][1] if styles else None, "coordinates": _box(obj, height),
                        "layout_width": width, "layout_height": height, "page_number": index + 1,
                        "sorted_element_format": styles})
    return out


def reference_words(path, advance_by_length=True):
    """The word cutting on pdfminer's objects. `advance_by_length=False` moves the position in
    the container text by one per character object whatever its text, as the plain rule does."""
    out = []
    for index, page in enumerate(extract_pages(path)):
        width, height = round(page.bbox[2] - page.bbox[0]), round(page.bbox[3] - page.bbox[1])
        for obj in _reading_order(page):
            if not isinstance(obj, LTTextContainer):
                continue
            text = obj.get_text()
            position = 0
            word = {"text": "", "box": None, "styles": {}}

            def finish():
                if word["text"]:
                    styles = _sorted_styles(word["styles"])
                    out.append({"text": word["text"], "font_size": styles[0][0], "font_family": styles[0][1],
                                "coordinates": word["box"], "layout_width": width, "layout_height": height,
                                "page_number": index + 1, "sorted_element_format": styles})
                word.update(text="", box=None, styles={})

            def separator(at):
                return at < len(text) and text[at].isspace()

            for line in obj:
                if not isinstance(line, LTTextContainer):
                    continue
                for char in line:
                    if not isinstance(char, LTChar):
                        continue
                    value = char.get_text()
                    if separator(position) and not value.isspace():
                        finish()
                        while separator(position):
                            position += 1
                    if not value.isspace():
                        word["text"] += value
                        box = _box(char, height)
                        if word["box"] is None:
                            word["box"] = box
                        else:
                            b = word["box"]
                            word["box"] = [min(b[0], box[0]), max(b[1], box[1]), max(b[2], box[2]), min(b[3], box[3])]
                        style = (round(char.size), char.fontname)
                        word["styles"][style] = word["styles"].get(style, 0) + 1
                    else:
                        finish()
                    position += len(value) if advance_by_length else 1
                finish()
    return out


def assert_same_elements(ours, reference):
    assert [e["text"] for e in ours] == [r["text"] for r in reference]
    for element, expected in zip(ours, reference):
        metadata = element["metadata"]
        assert element["structure"] == "uncategorized"
        assert list(metadata) == METADATA_KEYS
        for key in ("font_size", "font_family", "layout_width", "layout_height", "page_number",
                    "sorted_element_format"):
            assert metadata[key] == expected[key], (element["text"], key)
        assert all(isinstance(v, int) for v in metadata["coordinates"])
        assert all(abs(a - b) <= 1 for a, b in zip(metadata["coordinates"], expected["coordinates"])), element


@pytest.fixture
def pdf_dir(fixtures):
    return fixtures / "pdf"


# --- Acceptance ---------------------------------------------------------------------------------

@pytest.mark.parametrize("name", ["a.pdf", "styles.pdf", "ligature.pdf"])
def test_containers_match_pdfminer(pdf_dir, name):
    path = str(pdf_dir / name)
    ours = PDFMinerLoader().load(path)
    assert ours
    assert_same_elements(ours, reference_containers(path))


def test_fixture_a_reads_as_drawn(pdf_dir):
    elements = PDFMinerLoader().load(str(pdf_dir / "a.pdf"))
    title = elements[0]
    assert title["text"] == "Field notes on river valleys"
    assert (title["metadata"]["font_size"], title["metadata"]["font_family"]) == (20, "Helvetica-Bold")
    body = elements[1:]
    assert {(e["metadata"]["font_size"], e["metadata"]["font_family"]) for e in body} == {(11, "Helvetica")}
    assert {e["metadata"]["page_number"] for e in elements} == {1, 2}
    # Two columns: the page's containers start at two left edges.
    assert len({e["metadata"]["coordinates"][0] for e in body if e["metadata"]["page_number"] == 2}) == 2
    metadata = title["metadata"]
    assert (metadata["source"], metadata["source_type"]) == ("a.pdf", "pdf")
    assert (metadata["layout_width"], metadata["layout_height"]) == (595, 842)
    assert len({e["metadata"]["loaded_datetime"] for e in elements}) == 1


@pytest.mark.parametrize("name", ["a.pdf", "styles.pdf", "ligature.pdf"])
def test_words_match_pdfminer(pdf_dir, name):
    path = str(pdf_dir / name)
    ours = PDFMinerWordLoader().load(path)
    assert ours
    assert_same_elements(ours, reference_words(path))


def test_each_word_lies_inside_its_container(pdf_dir):
    path = str(pdf_dir / "a.pdf")
    containers = PDFMinerLoader().load(path)
    words = iter(PDFMinerWordLoader().load(path))
    for container in containers:
        for expected in container["text"].split():
            word = next(words)
            assert word["text"] == expected
            assert word["metadata"]["page_number"] == container["metadata"]["page_number"]
            assert is_object_inside_box(word["metadata"]["coordinates"], container["metadata"]["coordinates"])
    assert next(words, None) is None


def test_ligatures_keep_their_words_whole(pdf_dir):
    path = str(pdf_dir / "ligature.pdf")
    words = [w["text"] for w in PDFMinerWordLoader().load(path)]
    assert "ff" in [c.get_text() for p in extract_pages(path) for o in p if isinstance(o, LTTextContainer)
                    for line in o for c in line if isinstance(c, LTChar)]
    assert words[:4] == ["The", "official", "office", "staff"]
    assert "Afterwards" in words and "reflection." in words
    # Moving one position per character object lags behind each ligature and cuts the first
    # letter of a following line off as a word of its own.
    plain = [w["text"] for w in reference_words(path, advance_by_length=False)]
    assert plain != words
    assert "".join(plain) == "".join(words)


def test_original_source_names_the_document(pdf_dir):
    path = str(pdf_dir / "styles.pdf")
    for loader in (PDFMinerLoader(), PDFMinerWordLoader()):
        assert loader.load(path, original_source="docs://styles")[0]["metadata"]["source"] == "docs://styles"
        for absent in ({}, {"original_source": None}, {"original_source": ""}):
            assert loader.load(path, **absent)[0]["metadata"]["source"] == "styles.pdf"
        # Earlier elements and unknown options change nothing.
        again = loader.load(path, [{"text": "earlier", "metadata": {}}], ttl=3)
        assert [e["text"] for e in again] == [e["text"] for e in loader.load(path)]


def test_loads_in_parallel_threads_agree(pdf_dir):
    # Each load holds its own document state and runs without the interpreter lock.
    from concurrent.futures import ThreadPoolExecutor

    paths = [str(pdf_dir / name) for name in ("a.pdf", "styles.pdf", "ligature.pdf")] * 4
    expected = {path: PDFMinerWordLoader().load(path) for path in set(paths)}
    with ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(lambda path: PDFMinerWordLoader().load(path), paths))
    for path, result in zip(paths, results):
        assert [(w["text"], w["metadata"]["coordinates"]) for w in result] == \
            [(w["text"], w["metadata"]["coordinates"]) for w in expected[path]]


def test_styles_and_words_of_the_hand_placed_page(pdf_dir):
    path = str(pdf_dir / "styles.pdf")
    first = PDFMinerLoader().load(path)[0]
    assert first["text"] == "abcde"
    # Three characters of Helvetica against two of Times-Roman.
    assert first["metadata"]["sorted_element_format"] == [[12, "Helvetica"], [12, "Times-Roman"]]
    assert first["metadata"]["font_family"] == "Helvetica"
    words = [w["text"] for w in PDFMinerWordLoader().load(path)]
    # A font change inside a word does not cut it; an inserted separator does; punctuation
    # stays with its word; a hyphenated line break gives two words.
    assert words == ["abcde", "Plain", "words", "end", "here.", "left", "right", "a", "hyphen-", "ated", "word"]


# --- Built pages: the edge cases of the container rules -------------------------------------------

def build_pdf(path, contents, fonts=b"/F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
              mediabox=b"[0 0 300 300]", extra=()):
    """A PDF with one page per content stream (bytes), written with a correct xref; the
    `extra` objects are numbers 3, 4, ..."""
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", None, *extra]
    kids = []
    for content in contents:
        data = zlib.compress(content)
        objects.append(b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(data) + data + b"\nendstream")
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox " + mediabox + b" /Resources << /Font << " + fonts
                       + b" >> >> /Contents %d 0 R >>" % (len(objects)))
        kids.append(b"%d 0 R" % len(objects))
    objects[1] = b"<< /Type /Pages /Kids [" + b" ".join(kids) + b"] /Count %d >>" % len(kids)
    return write_raw_pdf(path, objects)


@pytest.mark.parametrize("content, texts", [
    # Two lines of one letter each: the line end becomes a space.
    (b"BT /F1 10 Tf 20 200 Td (a) Tj 0 -12 Td (b) Tj ET", ["a b"]),
    # A letter, a space, the line end, a space, a letter: three spaces become two.
    (b"BT /F1 10 Tf 20 200 Td (a ) Tj 0 -12 Td ( b) Tj ET", ["a  b"]),
    # Tabs and carriage returns inside stay; at either end they go.
    (b"BT /F1 10 Tf 20 200 Td (\\ta\\tb\\rc\\r) Tj ET", ["a\tb\rc"]),
    # White space only: no element.
    (b"BT /F1 10 Tf 20 200 Td (   ) Tj ET", []),
    # Equal tops: the left one first, whatever the drawing order.
    (b"BT /F1 10 Tf 200 200 Td (right) Tj -180 0 Td (left) Tj ET", ["left", "right"]),
])
def test_container_text_rules(tmp_path, content, texts):
    # F1 maps its codes to themselves, so that a tab or a carriage return is text.
    to_unicode = b"/CIDInit /ProcSet findresource begin 12 dict begin begincmap 1 begincodespacerange <00> <FF> " \
                 b"endcodespacerange 1 beginbfrange <00> <FF> <0000> endbfrange endcmap end end"
    path = build_pdf(tmp_path / "page.pdf", [content],
                     fonts=b"/F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 3 0 R >>",
                     extra=[b"<< /Length %d >>\nstream\n" % len(to_unicode) + to_unicode + b"\nendstream"])
    assert [e["text"] for e in PDFMinerLoader().load(path)] == texts
    assert [e["text"] for e in PDFMinerLoader().load(path)] == [r["text"] for r in reference_containers(path)]


def test_pages_without_text_and_boxless_lines(tmp_path):
    # Page 1 draws nothing; page 2 a rectangle; page 3 two letters of a font whose widths are
    # 0: each letter is a line without area that stands alone, without styles.
    zero = b"/F2 << /Type /Font /Subtype /Type1 /BaseFont /Zero /FirstChar 65 /LastChar 66 /Widths [0 0] >>"
    path = build_pdf(tmp_path / "pages.pdf", [b"", b"0 0 10 10 re f", b"BT /F2 10 Tf 20 200 Td (AB) Tj ET"],
                     fonts=b"/F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> " + zero)
    elements = PDFMinerLoader().load(path)
    assert [e["text"] for e in elements] == ["A", "B"]
    for element in elements:
        metadata = element["metadata"]
        assert (metadata["font_size"], metadata["font_family"], metadata["sorted_element_format"]) == (None, None, [])
        assert metadata["page_number"] == 3
    assert PDFMinerWordLoader().load(path) == []
    assert_same_elements(elements, reference_containers(path))


def test_rounding_half_to_even_and_distances_from_the_top(tmp_path):
    # Sizes 10.5 and 11.5 round to 10 and 12; a left edge at 72.5 rounds to 72. The second
    # block reaches above the page top: its distances are mirrored, never negative.
    content = (b"BT /F1 10.5 Tf 72.5 200 Td (ab) Tj ET BT /F1 11.5 Tf 72.5 100 Td (cd) Tj ET "
               b"BT /F1 20 Tf 150 295 Td (up) Tj ET")
    path = build_pdf(tmp_path / "round.pdf", [content])
    elements = {e["text"]: e["metadata"] for e in PDFMinerLoader().load(path)}
    assert elements["ab"]["font_size"] == 10 and elements["cd"]["font_size"] == 12
    assert elements["ab"]["coordinates"][0] == 72
    up = elements["up"]["coordinates"]
    assert up[3] >= 0 and up[2] >= 0
    assert_same_elements(PDFMinerLoader().load(path), reference_containers(path))
    assert_same_elements(PDFMinerWordLoader().load(path), reference_words(path))


# --- Package and bad input ------------------------------------------------------------------------

def test_package_exports_the_loaders():
    # The package order: the service loaders, text loaders, the page loader, then table and
    # MuPDF loaders by name.
    assert pdf_package.__all__ == [
        "AdobePDFExtractLoader", "AzureAIDocumentIntelligenceLoader", "AzureAIDocumentIntelligenceRawLoader",
        "UmbrixVisionOCRLoader", "PDFMinerLoader", "PDFPageLoader", "PDFMinerWordLoader", "PDFPlumberLoader",
        "PyMuPDFLoader", "PyMuPDFSpanLoader", "TabulaLoader", "TextInjectPDFPlumberLoader"]
    import importlib
    modules = {"AdobePDFExtractLoader": "adobe_pdf_extract_loader",
               "AzureAIDocumentIntelligenceLoader": "azure_ai_document_intelligence_loader",
               "AzureAIDocumentIntelligenceRawLoader": "azure_ai_document_intelligence_raw_loader",
               "UmbrixVisionOCRLoader": "umbrix_vision_ocr_loader", "PDFMinerLoader": "pdf_miner_loader",
               "PDFPageLoader": "pdf_page_loader", "PDFMinerWordLoader": "pdf_miner_word_loader",
               "PDFPlumberLoader": "pdf_plumber_loader", "PyMuPDFLoader": "pymupdf_loader",
               "PyMuPDFSpanLoader": "pymupdf_span_loader", "TabulaLoader": "tabula_loader",
               "TextInjectPDFPlumberLoader": "text_inject_pdf_plumber_loader"}
    for name in pdf_package.__all__:
        module_path = "sorvane.loader.pdf." + modules[name]
        cls = getattr(importlib.import_module(module_path), name)
        assert getattr(pdf_package, name) is cls
        assert cls.__module__ == module_path
    assert PDFMinerLoader.__module__ == "sorvane.loader.pdf.pdf_miner_loader"
    assert PDFMinerWordLoader.__module__ == "sorvane.loader.pdf.pdf_miner_word_loader"
    assert issubclass(PDFDocumentError, RuntimeError)


LOADERS = [(PDFMinerLoader, "PDF Miner Loader"), (PDFMinerWordLoader, "PDF Miner Word Loader")]


@pytest.mark.parametrize("loader, name", LOADERS)
@pytest.mark.parametrize("source, extension", [
    ("missing.txt", "txt"), ("x.pdf.bak", "bak"), ("no_dot", "no_dot"), ("dir.pdf/file", "pdf/file"),
])
def test_wrong_extension_is_refused_before_opening(loader, name, source, extension):
    with pytest.raises(UnsupportedFileExtensionError) as caught:
        loader().load(source)
    assert str(caught.value) == f"File extension {extension!r} is not supported for {name!r}"
    assert caught.value.message == str(caught.value)


@pytest.mark.parametrize("loader, name", LOADERS)
def test_upper_case_extension_passes(tmp_path, pdf_dir, loader, name):
    upper = tmp_path / "A.PDF"
    shutil.copyfile(pdf_dir / "a.pdf", upper)
    assert [e["text"] for e in loader().load(str(upper))] == [e["text"] for e in loader().load(str(pdf_dir / "a.pdf"))]


@pytest.mark.parametrize("loader, name", LOADERS)
def test_unreadable_files(tmp_path, pdf_dir, loader, name):
    with pytest.raises(FileNotFoundError):
        loader().load(str(tmp_path / "missing.pdf"))
    (tmp_path / "folder.pdf").mkdir()
    with pytest.raises(IsADirectoryError):
        loader().load(str(tmp_path / "folder.pdf"))
    (tmp_path / "text.pdf").write_text("just some text, no PDF here\n")
    (tmp_path / "empty.pdf").write_bytes(b"")
    for bad, reason in [(pdf_dir / "a_truncated.pdf", "cut short"), (pdf_dir / "a_encrypted.pdf", "password"),
                        (tmp_path / "text.pdf", "not a PDF"), (tmp_path / "empty.pdf", "not a PDF")]:
        with pytest.raises(PDFDocumentError) as caught:
            loader().load(str(bad))
        assert reason in caught.value.reason
        assert caught.value.path == str(bad)
        assert str(caught.value) == f"Cannot read the PDF file {str(bad)!r}: {caught.value.reason}"


def _raw_pdf(path, objects, root=1):
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
    out += b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, root, xref)
    path.write_bytes(bytes(out))
    return str(path)


def test_hostile_files_give_a_result_or_the_document_error(tmp_path):
    font = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
    # A page tree whose kid is the tree itself.
    loop = _raw_pdf(tmp_path / "loop.pdf", [
        b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [2 0 R 3 0 R] /Count 2 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"])
    # An object nested a hundred thousand arrays deep.
    deep = _raw_pdf(tmp_path / "deep.pdf", [
        b"<< /Type /Catalog /Pages 2 0 R /Deep " + b"[" * 100000 + b"]" * 100000 + b" >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << /F1 4 0 R >> >> "
        b"/Contents 5 0 R >>", font,
        b"<< /Length 44 >>\nstream\nBT /F1 10 Tf 20 100 Td (still here) Tj ET   \nendstream"])
    # A content stream of a million characters on one line, and forms that draw themselves.
    text = b"BT /F1 1 Tf 0 100 Td (" + b"x" * 1000000 + b") Tj ET /X1 Do"
    data = zlib.compress(text)
    big = _raw_pdf(tmp_path / "big.pdf", [
        b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << /F1 4 0 R >> "
        b"/XObject << /X1 6 0 R >> >> /Contents 5 0 R >>", font,
        b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(data) + data + b"\nendstream",
        b"<< /Length 6 /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /XObject << /X1 6 0 R >> >> >>"
        b"\nstream\n/X1 Do\nendstream"])
    for path in (loop, deep, big):
        for loader in (PDFMinerLoader(), PDFMinerWordLoader()):
            try:
                result = loader.load(path)
            except PDFDocumentError:
                continue
            assert isinstance(result, list)
    big_elements = PDFMinerLoader().load(big)
    assert len(big_elements) == 1 and len(big_elements[0]["text"]) == 1000000
