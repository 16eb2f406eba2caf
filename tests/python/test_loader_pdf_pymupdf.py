"""PyMuPDFLoader, PyMuPDFSpanLoader and PDFPageLoader: against a python3-fitz walk that builds
the same elements, on the fixture PDFs, and their options, pipelines and bad inputs."""

import base64
import re
import shutil
import struct

import fitz
import pytest

import sorvane.loader.pdf as pdf_package
from sorvane.loader.exception import UnsupportedFileExtensionError
from sorvane.loader.pdf import PDFPageLoader, PyMuPDFLoader, PyMuPDFSpanLoader
from sorvane.loader.pipeline_loader import PipelineLoader
from sorvane.model.element import Element
from sorvane.model.element_metadata import ElementMetadata
from sorvane.platform.pdf import Document
from sorvane.platform.pdf_layout import PDFDocumentError

IMAGE_TEXT = re.compile(r"^\[image_[0-9a-f]{16}\]$")
BLOCK_KEYS = ["source", "source_type", "loaded_datetime", "font_size", "font_family", "font_color", "coordinates",
              "links", "layout_width", "layout_height", "page_number", "sorted_element_format"]
SPAN_KEYS = BLOCK_KEYS[:-1]
IMAGE_KEYS = ["source", "source_type", "loaded_datetime", "coordinates", "layout_width", "layout_height",
              "page_number", "media"]
PAGE_KEYS = ["source", "source_type", "loaded_datetime", "media", "coordinates", "layout_width", "layout_height",
             "page_number"]


@pytest.fixture
def blocks_pdf(fixtures):
    return str(fixtures / "pdf" / "pymupdf_blocks.pdf")


# --- Reference: the walk written directly on python3-fitz -------------------------------------------

def _style(span):
    return [round(span["size"]), span["font"], "#{:06x}".format(span["color"])]


def _related_link(box, links):
    for link in links:
        r = link["from"]
        w, h = r[2] - r[0], r[3] - r[1]
        if fitz.Rect(r[0] + w * 0.1, r[1] + h * 0.1, r[2] - w * 0.1, r[3] - h * 0.1).intersects(box):
            return link
    return None


def _coordinates(bbox):
    return [round(bbox[0]), round(bbox[2]), round(bbox[3]), round(bbox[1])]


def reference(path, spans, markdown=True):
    """(structure, text, page_number, style triple or None, links, sorted styles) per element."""
    out = []
    with fitz.open(path) as document:
        for index, page in enumerate(document):
            links = [link for link in page.get_links() if link.get("uri")]
            page_out = []
            for block in page.get_text("dict")["blocks"]:
                if "lines" not in block:
                    if block["image"]:
                        page_out.append(("image", None, index + 1, None, None, None, _coordinates(block["bbox"])))
                    continue
                if spans:
                    for line in block["lines"]:
                        for span in line["spans"]:
                            text, targets = span["text"], []
                            link = _related_link(span["bbox"], links)
                            if link:
                                text = f"[{text}]({link['uri']})" if markdown else text
                                targets = [link["uri"]]
                                links.remove(link)
                            page_out.append(("uncategorized", text, index + 1, _style(span), targets, None,
                                             _coordinates(span["bbox"])))
                    continue
                text, weights, targets = "", {}, []
                for line in block["lines"]:
                    line_text = ""
                    for span in line["spans"]:
                        piece = span["text"]
                        link = _related_link(span["bbox"], links)
                        if link:
                            piece = f"[{piece}]({link['uri']})" if markdown else piece
                            targets.append(link["uri"])
                            links.remove(link)
                        line_text += piece
                        key = tuple(_style(span))
                        weights[key] = weights.get(key, 0) + len(span["text"])
                    if text and not text[-1].isspace() and not (line_text and line_text[0].isspace()):
                        text += " "
                    text += line_text
                text = text.strip()
                if text:
                    ranked = [list(style) for style, _ in sorted(weights.items(), key=lambda item: item[1], reverse=True)]
                    page_out.append(("uncategorized", text, index + 1, ranked[0], targets, ranked,
                                     _coordinates(block["bbox"])))
            if not page_out:
                page_out.append(("image", None, index + 1, None, None, None, [0, round(page.rect.width),
                                                                              round(page.rect.height), 0]))
            out.extend(page_out)
    return out


def summary(elements, spans):
    out = []
    for element in elements:
        m = element["metadata"]
        if element["structure"] == "image":
            out.append(("image", None, m["page_number"], None, None, None, m["coordinates"]))
            continue
        style = [m["font_size"], m["font_family"], m["font_color"]]
        out.append(("uncategorized", element["text"], m["page_number"], style, m["links"],
                    None if spans else m["sorted_element_format"], m["coordinates"]))
    return out


FIXTURE_NAMES = ["pymupdf_blocks.pdf", "a.pdf", "styles.pdf", "ligature.pdf"]


@pytest.mark.parametrize("name", FIXTURE_NAMES)
@pytest.mark.parametrize("spans", [False, True], ids=["blocks", "spans"])
def test_elements_match_a_fitz_walk(fixtures, name, spans):
    path = str(fixtures / "pdf" / name)
    loader = PyMuPDFSpanLoader() if spans else PyMuPDFLoader()
    assert summary(loader.load(path), spans) == reference(path, spans)


@pytest.mark.parametrize("name", FIXTURE_NAMES)
@pytest.mark.parametrize("options", [{}, {"hyperlink_as_markdown": False}])
def test_one_page_gives_what_load_gives_for_it(fixtures, name, options):
    """_extract_elements_from_page is the page walk of load: the same elements for each page
    that yields any (a page without them gets load's page image instead)."""
    path = str(fixtures / "pdf" / name)
    loader = PyMuPDFLoader(fallback_to_image=False)
    loaded = loader.load(path, **options)
    first = loaded[0]["metadata"]
    base = ElementMetadata(source=first["source"], source_type="pdf", loaded_datetime=first["loaded_datetime"],
                           dropped="extra keys of the base do not reach the elements")
    with Document(path) as document:
        pages = [loader._extract_elements_from_page(page, index, base, options) for index, page in enumerate(document)]
    assert all(isinstance(element, Element) for page in pages for element in page)
    assert [element.model_dump() for page in pages for element in page] == loaded
    assert [element["metadata"]["page_number"] for element in loaded] == [
        index + 1 for index, page in enumerate(pages) for _ in page]


def test_one_page_numbers_and_refusals(blocks_pdf):
    loader = PyMuPDFLoader()
    base = ElementMetadata(source="a.pdf", source_type="pdf", loaded_datetime="2024-01-01 00:00:00")
    with Document(blocks_pdf) as document:
        elements = loader._extract_elements_from_page(document[0], 6, base, None)
        assert elements and {element.metadata.page_number for element in elements} == {7}
        assert {element.metadata.source for element in elements} == {"a.pdf"}
        with pytest.raises(TypeError, match="page must be a Page"):
            loader._extract_elements_from_page(object(), 0, base, {})
        with pytest.raises(TypeError, match="options must be a dict"):
            loader._extract_elements_from_page(document[0], 0, base, [("hyperlink_as_markdown", False)])


@pytest.mark.parametrize("spans", [False, True], ids=["blocks", "spans"])
def test_plain_links_match_a_fitz_walk(blocks_pdf, spans):
    loader = PyMuPDFSpanLoader() if spans else PyMuPDFLoader()
    ours = summary(loader.load(blocks_pdf, hyperlink_as_markdown=False), spans)
    assert ours == reference(blocks_pdf, spans, markdown=False)


# --- The block loader on the fixture ------------------------------------------------------------------

def _png_size(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    return struct.unpack(">II", data[16:24])


def _fitz_render_size(path, index, dpi):
    """The pixel size python3-fitz renders the page at: the page box scaled and rounded out."""
    with fitz.open(path) as document:
        pixmap = document[index].get_pixmap(matrix=fitz.Matrix(dpi / 72, dpi / 72))
        return pixmap.width, pixmap.height


def _media_bytes(element):
    return base64.b64decode(element["metadata"]["media"][0]["media_content"], validate=True)


def test_block_loader_styles_links_images_and_fallback(blocks_pdf):
    elements = PyMuPDFLoader().load(blocks_pdf)
    by_text = {element["text"]: element for element in elements}

    heading = by_text["Quarterly river report"]
    assert list(heading["metadata"]) == BLOCK_KEYS
    assert heading["structure"] == "uncategorized"
    assert (heading["metadata"]["font_size"], heading["metadata"]["font_family"],
            heading["metadata"]["font_color"]) == (14, "Helvetica-Bold", "#ff0000")
    assert heading["metadata"]["layout_width"] == 595 and heading["metadata"]["layout_height"] == 842

    linked = by_text["Read more on our [site](https://example.org) today."]
    assert linked["metadata"]["links"] == ["https://example.org"]
    # The black text outweighs the blue link word; both styles are ranked.
    assert linked["metadata"]["sorted_element_format"] == [[11, "Helvetica", "#000000"], [11, "Helvetica", "#0000ff"]]

    # A link into the document carries no address and is never written into the text.
    paragraph = by_text["The valley survey covers three stations along the river and their water levels."]
    assert paragraph["metadata"]["links"] == []

    mixed = by_text["Mixed styles here"]
    assert mixed["metadata"]["sorted_element_format"] == [
        [12, "Courier", "#336699"], [12, "Times-Italic", "#009900"], [10, "Helvetica", "#000000"]]

    # One link over two words: only the first word takes it.
    assert by_text["[alpha](https://example.org/two)beta"]["metadata"]["links"] == ["https://example.org/two"]

    images = [element for element in elements if element["structure"] == "image"]
    assert [image["metadata"]["page_number"] for image in images] == [1, 1, 2, 3]
    for image in images:
        assert IMAGE_TEXT.match(image["text"])
        assert image["text"] == "[" + image["metadata"]["media"][0]["media_id"] + "]"
    upright_png, jpeg, page_image, turned = images
    assert list(upright_png["metadata"]) == IMAGE_KEYS
    assert _png_size(_media_bytes(upright_png)) == (40, 20)
    assert _media_bytes(jpeg)[:3] == b"\xff\xd8\xff"  # the embedded JPEG itself
    assert _png_size(_media_bytes(turned)) == (20, 40)  # drawn a quarter turn: redrawn upright

    # The blank page becomes a picture of itself.
    assert list(page_image["metadata"]) == PAGE_KEYS
    assert page_image["metadata"]["coordinates"] == [0, 595, 842, 0]
    assert _png_size(_media_bytes(page_image)) == _fitz_render_size(blocks_pdf, 1, 150)

    assert len({element["metadata"]["loaded_datetime"] for element in elements}) == 1


def test_span_loader_makes_one_element_per_span(blocks_pdf):
    elements = PyMuPDFSpanLoader().load(blocks_pdf)
    texts = [element["text"] for element in elements if element["structure"] != "image"]
    assert texts[4:7] == ["Read more on our ", "[site](https://example.org)", " today."]
    assert texts[7:10] == ["Mixed ", "styles ", "here"]
    assert texts[-2:] == ["[alpha](https://example.org/two)", "beta"]
    spans = {element["text"]: element["metadata"] for element in elements}
    assert list(spans["here"]) == SPAN_KEYS
    assert (spans["here"]["font_size"], spans["here"]["font_family"]) == (10, "Helvetica")  # 10.5 rounds to even
    assert spans["beta"]["links"] == [] and spans["[alpha](https://example.org/two)"]["links"] == [
        "https://example.org/two"]
    assert spans["Read more on our "]["page_number"] == 1


def test_block_loader_counts_span_styles_through_its_frequency_step(blocks_pdf):
    weights = {(12, "Helvetica", "#000000"): 3}
    span = {"size": 11.5, "font": "Times", "color": 0x1F2E3D, "text": "h\u00e9llo", "bbox": (0, 0, 1, 1)}
    loader = PyMuPDFLoader()
    assert loader._update_font_size_frequency(weights, span) is weights
    loader._update_font_size_frequency(weights, dict(span, size=10.5, text=""))
    loader._update_font_size_frequency(font_style_frequency=weights,
                                       span=dict(span, size=12.4, font="Helvetica", color=0, text="ab"))
    assert list(weights.items()) == [((12, "Helvetica", "#000000"), 5), ((12, "Times", "#1f2e3d"), 5),
                                     ((10, "Times", "#1f2e3d"), 0)]

    class OneStyle(PyMuPDFLoader):
        def _update_font_size_frequency(self, font_style_frequency, span):
            key = (99, "Replaced", "#abcdef")
            font_style_frequency[key] = font_style_frequency.get(key, 0) + len(span["text"])
            return font_style_frequency

    texts = [e["metadata"] for e in OneStyle().load(blocks_pdf) if e["structure"] == "uncategorized"]
    assert texts and all(m["font_size"] == 99 and m["sorted_element_format"] == [[99, "Replaced", "#abcdef"]]
                         for m in texts)
    assert all(e["metadata"]["font_size"] != 99 for e in PyMuPDFLoader().load(blocks_pdf) if "font_size" in e["metadata"])


@pytest.mark.parametrize("loader_class", [PyMuPDFLoader, PyMuPDFSpanLoader])
def test_fallback_off_leaves_out_empty_pages(blocks_pdf, loader_class):
    elements = loader_class(fallback_to_image=False).load(blocks_pdf)
    assert 2 not in {element["metadata"]["page_number"] for element in elements}
    with_fallback = loader_class().load(blocks_pdf)
    # The two loads may fall in different seconds; their load times are not what is compared.
    for element in elements + with_fallback:
        del element["metadata"]["loaded_datetime"]
    assert [e for e in elements if e["structure"] == "image"] == [
        e for e in with_fallback if e["structure"] == "image" and e["metadata"]["page_number"] != 2]


@pytest.mark.parametrize("loader_class", [PyMuPDFLoader, PyMuPDFSpanLoader])
def test_sort_elements_is_called_per_page_and_its_result_kept(blocks_pdf, loader_class):
    calls = []

    def keep_images_reversed(elements):
        assert all(isinstance(element, Element) for element in elements)
        calls.append(len(elements))
        return [element for element in reversed(elements) if element.structure == "image"]

    elements = loader_class(fallback_to_image=False).load(blocks_pdf, sort_elements=keep_images_reversed)
    assert len(calls) == 3 and calls[1] == 0  # the empty page too
    assert [element["metadata"]["page_number"] for element in elements] == [1, 1, 3]
    unsorted = [e for e in loader_class().load(blocks_pdf) if e["structure"] == "image"]
    assert [e["text"] for e in elements] == [unsorted[1]["text"], unsorted[0]["text"], unsorted[3]["text"]]


def test_sort_elements_errors_reach_the_caller(blocks_pdf):
    class Refused(Exception):
        pass

    def refuse(elements):
        raise Refused("no")

    with pytest.raises(Refused):
        PyMuPDFLoader().load(blocks_pdf, sort_elements=refuse)
    with pytest.raises(TypeError):
        PyMuPDFLoader().load(blocks_pdf, sort_elements=5)
    # None means no sorting.
    assert PyMuPDFLoader().load(blocks_pdf, sort_elements=None)[0]["text"] == "Quarterly river report"


@pytest.mark.parametrize("loader_class", [PyMuPDFLoader, PyMuPDFSpanLoader, PDFPageLoader])
def test_source_in_metadata_and_earlier_elements_ignored(blocks_pdf, loader_class):
    default = loader_class().load(blocks_pdf)
    named = loader_class().load(blocks_pdf, original_source="https://example.org/r.pdf")
    assert {element["metadata"]["source"] for element in named} == {"https://example.org/r.pdf"}
    empty_name = loader_class().load(blocks_pdf, original_source="")
    assert {e["metadata"]["source"] for e in empty_name} == {e["metadata"]["source"] for e in default}
    if loader_class is not PDFPageLoader:
        earlier = [{"text": "x", "structure": "title", "metadata": default[0]["metadata"]}]
        assert [e["text"] for e in loader_class().load(blocks_pdf, earlier)] == [e["text"] for e in default]


def test_settings_are_kept_and_reach_cache_keys():
    loader = PyMuPDFLoader(fallback_to_image=False, page_dpi=96)
    assert (loader.fallback_to_image, loader.page_dpi) == (False, 96)
    loader.page_dpi = 72
    assert loader.page_dpi == 72 and PDFPageLoader(dpi=200).dpi == 200

    def prefix(loader):
        pipeline = PipelineLoader()
        pipeline.add_loader(loader)
        return pipeline._get_pipeline_loader_cache_key_prefix()

    assert prefix(PyMuPDFLoader(page_dpi=96)) != prefix(PyMuPDFLoader(page_dpi=150))
    assert prefix(PDFPageLoader(dpi=96)) != prefix(PDFPageLoader(dpi=150))
    assert prefix(PyMuPDFSpanLoader()) == prefix(PyMuPDFSpanLoader())


def test_package_exports_the_loaders():
    assert PyMuPDFLoader.__module__ == "sorvane.loader.pdf.pymupdf_loader"
    assert PyMuPDFSpanLoader.__module__ == "sorvane.loader.pdf.pymupdf_span_loader"
    assert PDFPageLoader.__module__ == "sorvane.loader.pdf.pdf_page_loader"
    for loader_class in (PyMuPDFLoader, PyMuPDFSpanLoader, PDFPageLoader):
        assert getattr(pdf_package, loader_class.__name__) is loader_class


# --- The page loader ------------------------------------------------------------------------------

def test_page_loader_alone_gives_page_images(blocks_pdf):
    pages = PDFPageLoader(dpi=72).load(blocks_pdf)
    assert [page["structure"] for page in pages] == ["page"] * 3
    for number, page in enumerate(pages, start=1):
        assert IMAGE_TEXT.match(page["text"]) and page["text"] == "[" + page["metadata"]["media"][0]["media_id"] + "]"
        assert list(page["metadata"]) == PAGE_KEYS
        assert page["metadata"]["page_number"] == number
        assert page["metadata"]["coordinates"] == [0, 595, 842, 0]
        assert _png_size(_media_bytes(page)) == _fitz_render_size(blocks_pdf, number - 1, 72)
    # An empty list of earlier elements is no merge: the texts stay the bracketed ids.
    assert [page["text"] for page in PDFPageLoader(dpi=72).load(blocks_pdf, [])] == [page["text"] for page in pages]


def test_pipeline_block_loader_then_page_loader(blocks_pdf):
    pipeline = PipelineLoader()
    pipeline.add_loader(PyMuPDFLoader())
    pipeline.add_loader(PDFPageLoader(dpi=72))
    elements = pipeline.load(blocks_pdf)
    blocks = PyMuPDFLoader().load(blocks_pdf)
    structures = [element["structure"] for element in elements]
    assert structures.count("page") == 3
    pages = [i for i, s in enumerate(structures) if s == "page"]
    for number, (start, end) in enumerate(zip(pages, pages[1:] + [len(elements)]), start=1):
        page, components = elements[start], elements[start + 1:end]
        assert page["metadata"]["page_number"] == number
        assert all(component["metadata"]["page_number"] == number for component in components)
        own = page["metadata"]["media"][0]
        assert page["text"] == "[" + own["media_id"] + "]\n\n" + "\n".join(c["text"] for c in components)
        expected_media = [own] + [m for c in components for m in c["metadata"].get("media", [])]
        assert page["metadata"]["media"] == expected_media
    assert [e for e in elements if e["structure"] != "page"] == [
        dict(b, metadata=dict(b["metadata"], loaded_datetime=elements[1]["metadata"]["loaded_datetime"]))
        for b in blocks]


def _component(text, page_number, base, media=None):
    metadata = dict(base, page_number=page_number)
    if media is not None:
        metadata["media"] = media
    return {"text": text, "structure": "paragraph", "metadata": metadata}


BASE = {"source": "s.pdf", "source_type": "pdf", "loaded_datetime": "2024-01-01 00:00:00"}


def test_page_loader_groups_components_out_of_order(blocks_pdf):
    components = [_component("one", 1, BASE), _component("two", 1, BASE), _component("three", 3, BASE),
                  _component("late two", 2, BASE)]
    elements = PDFPageLoader(dpi=36).load(blocks_pdf, components)
    assert [(e["structure"], e["text"] if e["structure"] != "page" else e["metadata"]["page_number"])
            for e in elements] == [("page", 1), ("paragraph", "one"), ("paragraph", "two"), ("page", 2),
                                   ("paragraph", "late two"), ("page", 3), ("paragraph", "three")]
    assert elements[0]["text"].endswith("]\n\none\ntwo")
    assert elements[3]["text"].endswith("]\n\nlate two")
    assert elements[1:3] == components[:2]  # components unchanged


def test_page_loader_gives_pages_without_components_an_empty_tail(blocks_pdf):
    elements = PDFPageLoader(dpi=36).load(blocks_pdf, [_component("a", 1, BASE), _component("c", 3, BASE)])
    page_two = elements[2]
    assert page_two["structure"] == "page" and page_two["metadata"]["page_number"] == 2
    assert re.fullmatch(r"\[image_[0-9a-f]{16}\]\n\n", page_two["text"])
    assert elements[3]["structure"] == "page"


def test_page_loader_deduplicates_media_of_its_components(blocks_pdf):
    shared = {"media_type": "image", "media_content": "AAAA", "media_content_type": "base64",
              "media_id": "image_0000000000000001"}
    anonymous = {"media_type": "image", "media_content": "BBBB", "media_content_type": "base64"}
    components = [_component("a", 1, BASE, [shared, anonymous]), _component("b", 1, BASE, [shared, anonymous])]
    elements = PDFPageLoader(dpi=36).load(blocks_pdf, components)
    media = elements[0]["metadata"]["media"]
    assert media[1:] == [shared, anonymous, anonymous]
    assert elements[1]["metadata"]["media"] == [shared, anonymous]
    assert elements[2]["metadata"]["media"] == [shared, anonymous]


def test_page_loader_steps_are_reachable_and_a_subclass_replaces_them(blocks_pdf):
    from sorvane.model.element import Element

    shared = {"media_type": "image", "media_content": "AAAA", "media_content_type": "base64",
              "media_id": "image_0000000000000001"}
    anonymous = {"media_type": "image", "media_content": "BBBB", "media_content_type": "base64"}
    page_image = dict(shared, media_content="PPPP", media_id="image_00000000000000aa")
    pages = [Element.from_dict({"text": "[p1]", "structure": "page",
                                "metadata": dict(BASE, page_number=1, media=[page_image])}),
             Element.from_dict({"text": "[p2]", "structure": "page", "metadata": dict(BASE, page_number=2)})]
    components = [Element.from_dict(_component(text, 1, BASE, [shared, anonymous])) for text in ("a", "b")]
    loader = PDFPageLoader()
    merged = loader._combine_page_and_component_elements(pages, components)
    assert [e.text for e in merged] == ["[p1]\n\na\nb", "a", "b", "[p2]\n\n"]
    assert merged[0].metadata.media == [page_image, shared, anonymous, anonymous]
    assert pages[0].text == "[p1]" and pages[0].metadata.media == [page_image]  # the pages are copied
    assert loader._deduplicate_media([shared, anonymous, shared, anonymous]) == [shared, anonymous, anonymous]

    class KeepAll(PDFPageLoader):
        def _deduplicate_media(self, media_list):
            return list(media_list)

    class PagesLast(PDFPageLoader):
        def _combine_page_and_component_elements(self, page_elements, component_elements):
            merged = super()._combine_page_and_component_elements(page_elements, component_elements)
            return [e for e in merged if e.structure != "page"] + [e for e in merged if e.structure == "page"]

    given = [_component("a", 1, BASE, [shared]), _component("b", 1, BASE, [shared])]
    assert len(PDFPageLoader(dpi=36).load(blocks_pdf, given)[0]["metadata"]["media"]) == 2
    assert KeepAll(dpi=36).load(blocks_pdf, given)[0]["metadata"]["media"][1:] == [shared, shared]
    assert len(KeepAll()._combine_page_and_component_elements(pages, components)[0].metadata.media) == 5
    reordered = PagesLast(dpi=36).load(blocks_pdf, given)
    assert [e["text"] for e in reordered[:2]] == ["a", "b"]
    assert [e["metadata"]["page_number"] for e in reordered[2:]] == [1, 2, 3]


@pytest.mark.parametrize("components, error, message", [
    ([_component("a", 1, BASE), _component("x", 5, BASE)], ValueError, "page_number 5"),
    ([_component("x", "1", BASE)], ValueError, "page_number '1'"),
    ([{"text": "x", "metadata": BASE}], AttributeError, "page_number"),
    ([_component("x", 1, BASE, media="not a list")], TypeError, "media"),
    ([{"text": "x"}], KeyError, "metadata"),
])
def test_page_loader_refuses_bad_components(blocks_pdf, components, error, message):
    with pytest.raises(error, match=message):
        PDFPageLoader(dpi=36).load(blocks_pdf, components)


# --- Bad input ------------------------------------------------------------------------------------

LOADERS = [(PyMuPDFLoader, "PyMuPDF Loader"), (PyMuPDFSpanLoader, "PyMuPDF Span Loader"),
           (PDFPageLoader, "PDF Page Loader")]


@pytest.mark.parametrize("loader_class, name", LOADERS)
def test_extension_check(blocks_pdf, tmp_path, loader_class, name):
    with pytest.raises(UnsupportedFileExtensionError) as caught:
        loader_class().load("notes.txt")
    assert caught.value.message == f"File extension 'txt' is not supported for '{name}'"
    with pytest.raises(UnsupportedFileExtensionError, match="'report.pdf.txt'|'txt'"):
        loader_class().load("report.pdf.txt")
    with pytest.raises(UnsupportedFileExtensionError) as caught:
        loader_class().load("no_dot_here")
    assert caught.value.message == f"File extension 'no_dot_here' is not supported for '{name}'"
    mixed_case = tmp_path / "report.Pdf"
    shutil.copy(blocks_pdf, mixed_case)
    assert loader_class().load(str(mixed_case))


@pytest.mark.parametrize("loader_class, name", LOADERS)
def test_unreadable_files(fixtures, tmp_path, loader_class, name):
    with pytest.raises(FileNotFoundError):
        loader_class().load(str(tmp_path / "missing.pdf"))
    for damaged in ("a_truncated.pdf", "a_encrypted.pdf"):
        with pytest.raises(PDFDocumentError) as caught:
            loader_class().load(str(fixtures / "pdf" / damaged))
        assert isinstance(caught.value, RuntimeError)
    not_pdf = tmp_path / "text.pdf"
    not_pdf.write_text("just words\n")
    with pytest.raises(PDFDocumentError):
        loader_class().load(str(not_pdf))


UNREADABLE_IMAGE_CASES = {
    # A junk JPEG 2000 image XObject and one too large to decode.
    "unreadable_images.pdf": ([[300, 350, 232, 182]], [
        "Page 1: image 'Bad' is left out, as it cannot be read: Failed to read JPX header",
        "Page 1: image 'Huge' is left out, as it cannot be read: it needs more memory than allowed",
    ]),
    # A readable inline image, then one whose pixels cannot be held: MuPDF decodes an inline
    # image while reading the content, so this one would otherwise end the page's reading.
    "unreadable_inline_image.pdf": ([[180, 280, 232, 132], [300, 350, 232, 182]], [
        "Page 1: inline image 2 of its content is left out, as it cannot be read: it needs more memory than allowed",
    ]),
}


@pytest.mark.parametrize("name", sorted(UNREADABLE_IMAGE_CASES))
@pytest.mark.parametrize("loader_class", [PyMuPDFLoader, PyMuPDFSpanLoader, PDFPageLoader])
def test_unreadable_images_are_left_out_with_a_warning(fixtures, caplog, loader_class, name):
    """An image that cannot be decoded or held costs only itself: the page's text and its
    readable images stay, and each left-out image is named with its page."""
    path = str(fixtures / "pdf" / name)
    coordinates, expected_warnings = UNREADABLE_IMAGE_CASES[name]
    with caplog.at_level("WARNING", logger=loader_class.__name__):
        elements = loader_class().load(path)
    warnings = sorted(record.getMessage() for record in caplog.records if record.name == loader_class.__name__)
    if loader_class is PDFPageLoader:
        # The page is still rendered, the broken images drawn as nothing.
        assert [e["structure"] for e in elements] == ["page"] and warnings == []
        return
    assert [e["text"] for e in elements if e["structure"] != "image"] == ["Hello", "World"]
    images = [e for e in elements if e["structure"] == "image"]
    assert [image["metadata"]["coordinates"] for image in images] == coordinates
    assert warnings == expected_warnings


@pytest.mark.parametrize("make, error", [
    (lambda: PyMuPDFLoader(page_dpi=0), ValueError),
    (lambda: PyMuPDFSpanLoader(page_dpi=-72), ValueError),
    (lambda: PyMuPDFLoader(page_dpi=float("nan")), ValueError),
    (lambda: PyMuPDFLoader(page_dpi="150"), TypeError),
    (lambda: PDFPageLoader(dpi=0), ValueError),
    (lambda: PDFPageLoader(dpi=None), TypeError),
    (lambda: PDFPageLoader(dpi=100_000), ValueError),  # beyond the pixel limit of a page image
])
def test_bad_resolutions_are_refused_before_rendering(blocks_pdf, make, error):
    with pytest.raises(error):
        make().load(blocks_pdf)


def test_resolution_unused_without_fallback(blocks_pdf):
    assert PyMuPDFLoader(fallback_to_image=False, page_dpi=0).load(blocks_pdf)


def test_document_without_pages(tmp_path):
    body = [b"%PDF-1.4\n"]
    offsets = []
    for number, obj in enumerate([b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [] /Count 0 >>"], 1):
        offsets.append(sum(map(len, body)))
        body.append(b"%d 0 obj\n%s\nendobj\n" % (number, obj))
    xref = sum(map(len, body))
    body.append(b"xref\n0 3\n0000000000 65535 f \n" + b"".join(b"%010d 00000 n \n" % o for o in offsets))
    body.append(b"trailer\n<< /Size 3 /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % xref)
    path = tmp_path / "empty.pdf"
    path.write_bytes(b"".join(body))
    assert PyMuPDFLoader().load(str(path)) == []
    assert PyMuPDFSpanLoader().load(str(path)) == []
    assert PDFPageLoader().load(str(path)) == []
    with pytest.raises(ValueError, match="page_number 1"):
        PDFPageLoader().load(str(path), [_component("a", 1, BASE)])


def _open_files():
    import os
    return len(os.listdir("/proc/self/fd"))


def test_document_is_closed_on_every_path(blocks_pdf, fixtures):
    def refuse(elements):
        raise RuntimeError("stop")

    before = _open_files()
    for _ in range(5):
        PyMuPDFLoader().load(blocks_pdf)
        with pytest.raises(RuntimeError):
            PyMuPDFSpanLoader().load(blocks_pdf, sort_elements=refuse)
        with pytest.raises(PDFDocumentError):
            PDFPageLoader().load(str(fixtures / "pdf" / "a_truncated.pdf"))
        with pytest.raises(ValueError):
            PDFPageLoader(dpi=36).load(blocks_pdf, [_component("x", 9, BASE)])
    assert _open_files() == before


@pytest.fixture
def many_blocks_pdf(tmp_path):
    """Twelve pages of 26 separate lines each (312 blocks), a link on the first line of each page
    and a page left empty: more elements than a load hands to Python at once."""
    path = tmp_path / "many.pdf"
    with fitz.open() as document:
        for number in range(12):
            page = document.new_page()
            if number == 5:
                continue
            for line in range(26):
                page.insert_text((72, 60 + line * 28), f"Page {number + 1} line {line + 1}", fontsize=9 + line % 3)
            page.insert_link({"kind": fitz.LINK_URI, "from": fitz.Rect(70, 50, 200, 64),
                              "uri": f"https://example.org/{number}"})
        document.save(str(path))
    return str(path)


def without_load_time(elements):
    for element in elements:
        del element["metadata"]["loaded_datetime"]
    return elements


@pytest.mark.parametrize("loader_class", [PyMuPDFLoader, PyMuPDFSpanLoader])
def test_direct_load_gives_what_the_core_gives_a_pipeline(many_blocks_pdf, loader_class):
    pipeline = PipelineLoader()
    pipeline.add_loader(loader_class())
    direct = without_load_time(loader_class().load(many_blocks_pdf))
    assert len(direct) == 11 * 26 + 1
    assert direct[0]["text"] == "[Page 1 line 1](https://example.org/0)"
    assert direct[5 * 26]["structure"] == "image"  # the empty page's image
    assert direct == without_load_time(pipeline.load(many_blocks_pdf))
    reversed_pages = without_load_time(loader_class().load(many_blocks_pdf, sort_elements=lambda es: es[::-1]))
    assert reversed_pages[:26] == direct[:26][::-1]
    assert len(reversed_pages) == len(direct)


def test_an_error_after_elements_went_to_python_reaches_the_caller(many_blocks_pdf):
    pages = []

    def sort(elements):
        pages.append(len(elements))
        if len(pages) == 12:
            raise RuntimeError("page twelve")
        return elements

    with pytest.raises(RuntimeError, match="page twelve"):
        PyMuPDFLoader().load(many_blocks_pdf, sort_elements=sort)
    assert sum(pages[:11]) > 256  # a batch of the list was made before the error
    assert len(PyMuPDFLoader().load(many_blocks_pdf)) == 287


# --- Replaced page and block steps ----------------------------------------------------------------

PAGE_AND_BLOCK_STEPS = [
    pytest.param(PyMuPDFLoader, "_extract_elements_from_page", id="blocks-page"),
    pytest.param(PyMuPDFLoader, "_extract_text_element", id="blocks-text-block"),
    pytest.param(PyMuPDFLoader, "_update_font_size_frequency", id="blocks-font-styles"),
    pytest.param(PyMuPDFSpanLoader, "_extract_elememts_from_page", id="spans-page"),
    pytest.param(PyMuPDFSpanLoader, "_extract_text_elements_per_span", id="spans-text-block"),
]


def _deferring(loader_class, name, calls, answer=None):
    """A subclass whose step `name` records its arguments and answers super()'s (or `answer`)."""
    def step(self, *args):
        calls.append(args)
        own = getattr(super(subclass, self), name)(*args)
        return own if answer is None else answer
    subclass = type(loader_class.__name__, (loader_class,), {name: step})
    return subclass


@pytest.mark.parametrize("options", [{}, {"hyperlink_as_markdown": False}], ids=["markdown", "plain"])
@pytest.mark.parametrize("loader_class, name", PAGE_AND_BLOCK_STEPS)
def test_a_replaced_step_deferring_to_ours_changes_nothing(blocks_pdf, loader_class, name, options):
    """Every page goes through the replaced step, links are used up across blocks as before, the
    page image fallback and the sort still run, and the elements are those of a plain load."""
    calls, sorted_pages = [], []

    def sort(elements):
        sorted_pages.append(len(elements))
        return elements

    replaced = _deferring(loader_class, name, calls)().load(blocks_pdf, sort_elements=sort, **options)
    assert calls and len(sorted_pages) == 3
    plain = loader_class().load(blocks_pdf, **options)
    assert without_load_time(replaced) == without_load_time(plain)


def test_a_replaced_page_step_is_handed_a_usable_page_of_the_loaded_document(blocks_pdf):
    from sorvane.loader.pdf.pymupdf_utils import convert_page_to_image_base64
    seen = []

    class Rendering(PyMuPDFLoader):
        def _extract_elements_from_page(self, page, page_idx, element_metadata, options):
            seen.append((page.number, page_idx, round(page.rect.width), len(convert_page_to_image_base64(page, 36)) > 0))
            return []

    elements = Rendering().load(blocks_pdf)
    assert seen == [(0, 0, 595, True), (1, 1, 595, True), (2, 2, 595, True)]
    # No page gave elements: each falls back to its page image.
    assert [(e["structure"], e["metadata"]["page_number"]) for e in elements] == [("image", 1), ("image", 2),
                                                                                  ("image", 3)]


def test_the_links_a_block_step_answers_are_those_later_blocks_may_take(blocks_pdf):
    """A block step that uses up every link of the page leaves no link to later blocks."""
    class TakingAllLinks(PyMuPDFLoader):
        def _extract_text_element(self, text_instance, page_idx, element_metadata, width, height, links, options):
            assert all(set(link) == {"from", "uri"} and link["uri"] for link in links)
            element, _ = super()._extract_text_element(text_instance, page_idx, element_metadata, width, height,
                                                       links, options)
            return element, []

    texts = [e["text"] for e in TakingAllLinks().load(blocks_pdf) if e["structure"] == "uncategorized"]
    plain = [e["text"] for e in PyMuPDFLoader().load(blocks_pdf) if e["structure"] == "uncategorized"]
    assert "Read more on our [site](https://example.org) today." in plain
    assert not any("](" in text for text in texts)
    assert len(texts) == len(plain)


WRONG_ANSWERS = [
    pytest.param(PyMuPDFLoader, "_extract_elements_from_page", 3, id="blocks-page-number"),
    pytest.param(PyMuPDFLoader, "_extract_elements_from_page", [{"text": 1}], id="blocks-page-bad-element"),
    pytest.param(PyMuPDFLoader, "_extract_text_element", [None], id="blocks-text-block-short"),
    pytest.param(PyMuPDFLoader, "_extract_text_element", (None, [{"uri": "x"}]), id="blocks-text-link-no-area"),
    pytest.param(PyMuPDFLoader, "_update_font_size_frequency", {(1, "a"): 2}, id="blocks-font-style-pair"),
    pytest.param(PyMuPDFSpanLoader, "_extract_elememts_from_page", "text", id="spans-page-text"),
    pytest.param(PyMuPDFSpanLoader, "_extract_text_elements_per_span", ([], None), id="spans-text-block-no-links"),
]


@pytest.mark.parametrize("loader_class, name, answer", WRONG_ANSWERS)
def test_a_wrong_answer_is_refused_naming_the_step(blocks_pdf, loader_class, name, answer):
    with pytest.raises(TypeError, match=name):
        _deferring(loader_class, name, [], answer)().load(blocks_pdf)


def test_a_block_step_answering_no_element_leaves_the_page_to_its_images(blocks_pdf):
    class Silent(PyMuPDFSpanLoader):
        def _extract_text_elements_per_span(self, text_instance, page_number, element_metadata, width, height,
                                            links, options):
            return [], links

    elements = Silent(fallback_to_image=False).load(blocks_pdf)
    assert elements and {e["structure"] for e in elements} == {"image"}
