"""The image, link and page helpers of the MuPDF loaders (sorvane.loader.pdf.pymupdf_utils),
the image redraw checked against python3-pil following the same steps."""

import base64
import hashlib
import io
import math

import fitz
import numpy as np
import pytest
from PIL import Image

from sorvane.loader.pdf.pymupdf_utils import (
    convert_page_to_image_base64,
    create_page_element,
    extract_image_element,
    find_related_link,
    fix_image_with_transform,
)
from sorvane.loader.pdf import PyMuPDFLoader
from sorvane.model.element import PAGE, Element
from sorvane.model.element_metadata import ElementMetadata
from sorvane.platform.pdf import Document

MAX_PIXELS = 40_000_000


def encode(image, fmt="PNG", **options):
    out = io.BytesIO()
    image.save(out, format=fmt, **options)
    return out.getvalue()


def decode(data):
    image = Image.open(io.BytesIO(data))
    image.load()
    return image


def quadrants(width, height):
    """Red, green on top; blue, yellow below."""
    pixels = np.zeros((height, width, 3), np.uint8)
    pixels[: height // 2, : width // 2] = (255, 0, 0)
    pixels[: height // 2, width // 2:] = (0, 255, 0)
    pixels[height // 2:, : width // 2] = (0, 0, 255)
    pixels[height // 2:, width // 2:] = (255, 255, 0)
    return Image.fromarray(pixels)


def pil_redraw(data, transform):
    """The redraw on Pillow and numpy, step by step."""
    image = decode(data)
    if image.mode == "CMYK":
        image = image.convert("RGB")
    a, b, c, d, _, _ = transform
    w, h = image.size
    m = np.array([[a / w, c / h], [b / w, d / h]], dtype=np.float64)
    if abs(a * d - b * c) < 1e-12 or math.hypot(a, b) == 0 or math.hypot(c, d) == 0:
        return image
    p = max(w / math.hypot(a, b), h / math.hypot(c, d))
    corners = np.array([[0, 0], [w, 0], [0, h], [w, h]], dtype=np.float64) @ m.T * p
    low, high = corners.min(axis=0), corners.max(axis=0)
    size = (max(1, math.ceil(high[0] - low[0])), max(1, math.ceil(high[1] - low[1])))
    inverse = np.linalg.inv(m)
    s, bias = inverse / p, inverse @ (low / p)
    return image.transform(size, Image.AFFINE, (s[0, 0], s[0, 1], bias[0], s[1, 0], s[1, 1], bias[1]),
                           resample=Image.BICUBIC)


# --- fix_image_with_transform -----------------------------------------------------------------------

def test_quarter_turn_of_quadrants():
    out = decode(fix_image_with_transform(encode(quadrants(200, 100)), (0, 100, -200, 0, 0, 0)))
    assert out.format == "PNG" and out.size == (400, 200)
    pixels = np.asarray(out.convert("RGB"))
    # The width edge now points down and the height edge left: the source's top left corner
    # (red) lands top right, its bottom left (blue) top left.
    expected = {(100, 50): (0, 0, 255), (300, 50): (255, 0, 0), (100, 150): (255, 255, 0), (300, 150): (0, 255, 0)}
    for (x, y), colour in expected.items():
        assert tuple(pixels[y, x]) == colour, (x, y)


def test_vertical_mirror_puts_the_last_row_first():
    source = np.arange(50, dtype=np.uint8).repeat(100 * 3).reshape(50, 100, 3) * 5
    out = decode(fix_image_with_transform(encode(Image.fromarray(source)), (100, 0, 0, -50, 0, 0)))
    assert out.size == (100, 50)
    pixels = np.asarray(out.convert("RGB")).astype(int)
    assert np.abs(pixels[0, 5:-5] - source[49, 5:-5]).max() <= 2
    assert np.abs(pixels[49, 5:-5] - source[0, 5:-5]).max() <= 2


@pytest.mark.parametrize("transform, size", [
    ((100, 0, 100, 0, 0, 0), (64, 48)),            # both edges parallel: unchanged
    ((1e-7, 0, 0, 1e-7, 0, 0), (64, 48)),          # determinant below 1e-12: unchanged
    ((0, 0, 0, 5, 0, 0), (64, 48)),                # an edge of length 0
    ((0.001, 0, 0, 0.001, 0, 0), (64, 64)),        # tiny but regular: drawn at the denser axis
    ((128, 0, 0, 48, 36, 72), (128, 48)),          # stretched; the translation plays no part
])
def test_degenerate_and_tiny_placements(transform, size):
    data = encode(quadrants(64, 48))
    out = decode(fix_image_with_transform(data, transform))
    assert out.format == "PNG"
    assert out.size == size == pil_redraw(data, transform).size


@pytest.mark.parametrize("wrap", [bytearray, memoryview])
def test_image_bytes_in_any_bytes_form(wrap):
    data = encode(quadrants(64, 48))
    transform = (128, 0, 0, 48, 0, 0)
    assert fix_image_with_transform(wrap(data), transform) == fix_image_with_transform(data, transform)


@pytest.mark.parametrize("transform", [
    (200, 0, 0, 100, 36, 72), (100, 0, 0, -50, 0, 0), (0, 100, -200, 0, 0, 0), (30, 30, -30, 30, 0, 0),
    (50, 10, -5, 40, 0, 0),
])
def test_redraw_matches_pillow(transform):
    gradient = np.zeros((48, 64, 3), np.uint8)
    gradient[..., 0] = np.arange(64)[None, :] * 4
    gradient[..., 1] = np.arange(48)[:, None] * 5
    data = encode(Image.fromarray(gradient))
    ours = decode(fix_image_with_transform(data, transform)).convert("RGB")
    theirs = pil_redraw(data, transform).convert("RGB")
    assert ours.size == theirs.size
    difference = np.abs(np.asarray(ours).astype(int) - np.asarray(theirs).astype(int))
    # The two bicubic resamplers differ at the image's edges only.
    assert difference.mean() < 2.5


TURN = (86.6, 50, -50, 86.6, 0, 0)
SHEAR_NOISE = (39.18, 2.4e-06, 1.48e-06, 58.52, 1, 2)  # as placements in real manuals carry


@pytest.mark.parametrize("name, transform, digest", [
    ("picture.png", TURN, "1a86fef03ad561be82874683e39b13e7a652f46a4294c298333931c36fe03970"),
    ("picture.png", SHEAR_NOISE, "19e6283d3cd76cdbafff55c7b0725b60e0f4ab0fef9f0a7c6290b40ea814afd0"),
    ("picture.png", (0, 0, 0, 0, 0, 0), "33299637aa9c1480d38f2f22f441a6c17d30a6d2f890d82e9ae9d139efa719b6"),
    ("picture.jpg", TURN, "9416842104fabd73aea3ccfd6401182bedc60852245bbc5bf5302d8cdfcd4512"),
    ("picture.jpg", SHEAR_NOISE, "a549c7d01abfd0701727a437e1db7c1821a6a54bba0d63ce40755d0525dc03de"),
    ("rgba.png", TURN, "300406df6a776003e806212b73f7b05aa31cd878468ca7a39a3ede7e67c75e15"),
    ("rgba.png", SHEAR_NOISE, "c8da4a5ae322f3126a6dbb464e2e3c603880c048661a2002e3672b36220912e7"),
    ("flat_grey.png", TURN, "f176ec07e91887c424240bfeda0a6719f295ad39c768b27b9e32b69324956472"),
])
def test_redrawn_bytes_stay_the_same(fixtures, name, transform, digest):
    # The bytes are the media content and name the media id callers store: a change of how the
    # redraw runs must not change one byte of them.
    data = (fixtures / "image" / name).read_bytes()
    assert hashlib.sha256(fix_image_with_transform(data, transform)).hexdigest() == digest


def test_cmyk_becomes_rgb_as_pillow_converts_it():
    cmyk = Image.new("CMYK", (32, 16), (0, 200, 255, 40))
    cmyk.paste((200, 0, 40, 0), (0, 0, 16, 16))
    data = encode(cmyk, "JPEG", quality=95)
    expected = np.asarray(decode(data).convert("RGB")).astype(int)
    for transform in ((32, 0, 0, 16, 0, 0), (100, 0, 100, 0, 0, 0)):  # redrawn, and the unchanged fallback
        out = decode(fix_image_with_transform(data, transform))
        assert out.format == "PNG" and out.mode == "RGB"
        assert np.abs(np.asarray(out).astype(int) - expected)[2:-2, 2:-2].max() <= 3


def test_unbounded_redraw_is_capped():
    data = encode(Image.new("L", (1000, 1000), 128))
    out = decode(fix_image_with_transform(data, (1, 0, 0, 1000, 0, 0)))
    width, height = out.size
    assert width * height <= MAX_PIXELS
    assert width * height > MAX_PIXELS * 0.99  # as dense as the cap allows
    assert height == 1000 * width  # proportions kept


@pytest.mark.parametrize("transform, error, message", [
    ((1, 0, 0, 1, 0), ValueError, "not enough values to unpack"),
    ((1, 0, 0, 1, 0, 0, 0), ValueError, "too many values to unpack"),
    ((float("nan"), 0, 0, 1, 0, 0), ValueError, "finite"),
    ((1, 0, 0, float("inf"), 0, 0), ValueError, "finite"),
    ((1, 0, 0, "1", 0, 0), TypeError, "number"),
])
def test_bad_transforms(transform, error, message):
    with pytest.raises(error, match=message):
        fix_image_with_transform(encode(quadrants(8, 8)), transform)


@pytest.mark.parametrize("data", [b"", b"not an image", encode(quadrants(64, 64))[:60]])
def test_undecodable_images(data):
    with pytest.raises(ValueError):
        fix_image_with_transform(data, (64, 0, 0, 64, 0, 0))


# --- extract_image_element --------------------------------------------------------------------------

def metadata(**extra):
    return ElementMetadata(source="doc.pdf", source_type="pdf", loaded_datetime="2024-01-01 00:00:00", **extra)


def test_image_element_from_a_block():
    jpeg = encode(quadrants(20, 10), "JPEG")
    block = {"image": jpeg, "bbox": (10.4, 20.5, 110.5, 70.5), "width": 20}
    element = extract_image_element(block, 0, metadata(extra_key="dropped"), 595, 842)
    assert isinstance(element, Element) and element.structure == "image"
    dumped = element.metadata.model_dump()
    assert list(dumped) == ["source", "source_type", "loaded_datetime", "coordinates", "layout_width",
                            "layout_height", "page_number", "media"]
    assert dumped["coordinates"] == [10, 110, 70, 20]
    assert (dumped["layout_width"], dumped["layout_height"], dumped["page_number"]) == (595, 842, 1)
    media = dumped["media"]
    assert len(media) == 1 and list(media[0]) == ["media_type", "media_content", "media_content_type", "media_id"]
    assert base64.b64decode(media[0]["media_content"]) == jpeg  # stays JPEG, byte for byte
    assert element.text == "[" + media[0]["media_id"] + "]"
    again = extract_image_element(dict(block), 4, metadata(), 1.5, "as given")
    assert again.text == element.text  # same bytes, same id
    assert again.metadata.page_number == 5 and again.metadata.layout_height == "as given"


def test_image_element_with_a_placement_is_redrawn():
    png = encode(quadrants(40, 20))
    element = extract_image_element({"image": png, "bbox": (0, 0, 40, 80), "transform": (0, -80, 40, 0, 160, 200)},
                                    2, metadata(), 595, 842)
    stored = decode(base64.b64decode(element.metadata.media[0]["media_content"]))
    assert stored.format == "PNG" and stored.size == (20, 40)


@pytest.mark.parametrize("block, expected", [
    ({"image": b"", "bbox": (0, 0, 1, 1)}, None),
    ({"image": None}, None),                       # no bytes: nothing else is read
    ({"bbox": (0, 0, 1, 1)}, KeyError),
    ({"image": b"\xff\xd8\xff\xe0"}, KeyError),    # no bbox
    ({"image": b"garbage", "bbox": (0, 0, 1, 1), "transform": (1, 0, 0, 1, 0, 0)}, ValueError),
    ({"image": b"garbage", "bbox": (0, 0, 1, 1), "transform": (1, 0, 0)}, ValueError),
])
def test_image_blocks_without_usable_data(block, expected):
    if expected is None:
        assert extract_image_element(block, 0, metadata(), 1, 1) is None
    else:
        with pytest.raises(expected):
            extract_image_element(block, 0, metadata(), 1, 1)


# --- find_related_link --------------------------------------------------------------------------------

def test_link_area_is_shrunk_by_a_tenth():
    links = [{"from": fitz.Rect(100, 200, 200, 220), "uri": "https://a"}, {"from": (100, 200, 300, 220), "uri": "b"}]
    assert find_related_link([50, 210, 111, 215], links) is links[0]
    assert find_related_link([50, 210, 105, 215], links) is None
    assert find_related_link([150, 210, 160, 215], links) is links[0]  # both cover it: the first wins
    assert find_related_link([250, 210, 260, 215], links) is links[1]
    assert find_related_link([150, 218.5, 160, 230], links) is None   # below the shrunk area
    assert find_related_link([190, 210, 200, 215], links[:1]) is None  # touching counts as no overlap
    assert len(links) == 2
    assert find_related_link([0, 0, 1000, 1000], []) is None
    with pytest.raises(IndexError):
        find_related_link([0, 0, 1, 1], [{"from": (1, 2, 3)}])
    with pytest.raises(KeyError):
        find_related_link([0, 0, 1, 1], [{"uri": "x"}])


# --- pages ------------------------------------------------------------------------------------------------

@pytest.fixture
def document(fixtures):
    with Document(fixtures / "pdf" / "pymupdf_blocks.pdf") as opened:
        yield opened


def test_page_rendering(document, fixtures):
    page = document[1]
    assert page.number == 1 and round(page.rect.width) == 595 and round(page.rect.height) == 842
    image = decode(base64.b64decode(convert_page_to_image_base64(page, 72)))
    with fitz.open(fixtures / "pdf" / "pymupdf_blocks.pdf") as peer:
        pixmap = peer[1].get_pixmap(matrix=fitz.Matrix(1, 1))
        default = peer[1].get_pixmap(matrix=fitz.Matrix(150 / 72, 150 / 72))
    assert image.format == "PNG" and image.size == (pixmap.width, pixmap.height)
    assert set(np.asarray(image.convert("RGB")).reshape(-1, 3).min(axis=0)) == {255}  # a blank white page
    assert decode(base64.b64decode(convert_page_to_image_base64(page))).size == (default.width, default.height)
    for dpi in (0, -10, float("nan")):
        with pytest.raises(ValueError):
            convert_page_to_image_base64(page, dpi)
    with pytest.raises(ValueError, match="limit"):
        convert_page_to_image_base64(page, 20_000)
    with pytest.raises(TypeError):
        convert_page_to_image_base64("page", 72)
    assert len(document) == document.page_count == 3 and [p.number for p in document] == [0, 1, 2]
    with pytest.raises(IndexError):
        document[3]


class StandInPixmap:
    def __init__(self, png):
        self.png = png

    def tobytes(self, output):
        assert output == "png"
        return self.png


class StandInPage:
    """A page of another PDF library: it renders through get_pixmap(matrix=...)."""

    def __init__(self, png=b"\x89PNG stand-in", error=None):
        self.png, self.error, self.matrices = png, error, []

    def get_pixmap(self, matrix):
        self.matrices.append(tuple(matrix))
        if self.error:
            raise self.error
        return StandInPixmap(self.png)


@pytest.mark.parametrize("dpi, zoom", [(72, 1.0), (150, 150 / 72), (36, 0.5)])
def test_page_rendering_of_another_library(dpi, zoom):
    page = StandInPage()
    assert convert_page_to_image_base64(page, dpi) == base64.b64encode(page.png).decode()
    assert page.matrices == [(zoom, 0, 0, zoom, 0, 0)]


def test_page_rendering_of_another_library_default_dpi_and_errors():
    page = StandInPage(png=bytearray(b"png bytes"))
    assert convert_page_to_image_base64(page) == base64.b64encode(b"png bytes").decode()
    assert page.matrices == [(150 / 72, 0, 0, 150 / 72, 0, 0)]
    with pytest.raises(RuntimeError, match="cannot draw"):
        convert_page_to_image_base64(StandInPage(error=RuntimeError("cannot draw")), 72)
    with pytest.raises(ValueError):
        convert_page_to_image_base64(StandInPage(), 0)
    with pytest.raises(TypeError, match="get_pixmap"):
        convert_page_to_image_base64(object(), 72)


def test_page_rendering_of_a_fitz_page_matches_our_own(document, fixtures):
    ours = decode(base64.b64decode(convert_page_to_image_base64(document[1], 72)))
    with fitz.open(fixtures / "pdf" / "pymupdf_blocks.pdf") as peer:
        theirs = decode(base64.b64decode(convert_page_to_image_base64(peer[1], 72)))
    assert theirs.format == "PNG" and theirs.size == ours.size


def test_closed_document_cannot_render(fixtures):
    document = Document(str(fixtures / "pdf" / "pymupdf_blocks.pdf"))
    page = document[0]
    document.close()
    with pytest.raises(ValueError, match="closed"):
        convert_page_to_image_base64(page, 72)


def test_page_element(document):
    image = convert_page_to_image_base64(document[0], 36)
    element = create_page_element(image, 1, document[0], metadata(extra="dropped"))
    assert element.structure == "image"
    dumped = element.metadata.model_dump()
    assert list(dumped) == ["source", "source_type", "loaded_datetime", "media", "coordinates", "layout_width",
                            "layout_height", "page_number"]
    assert dumped["coordinates"] == [0, 595, 842, 0]
    assert (dumped["layout_width"], dumped["layout_height"], dumped["page_number"]) == (595, 842, 1)
    assert dumped["media"][0]["media_content"] == image
    assert element.text == "[" + dumped["media"][0]["media_id"] + "]"
    as_page = create_page_element(image, 7, document[0], metadata(), PAGE)
    assert as_page.structure == "page" and as_page.text == element.text and as_page.metadata.page_number == 7


def test_page_element_reads_any_page_with_a_rect():
    class Letter:
        class rect:
            width, height = 612.5, 792.0

    element = create_page_element("AAAA", 3, Letter, metadata())
    assert element.metadata.coordinates == [0, 612, 792, 0]  # halves to even


@pytest.mark.parametrize("mode, dpi", [("RGB", None), ("L", None), ("RGB", (300, 300)), ("L", (96, 72))])
def test_stretched_image_redraws_as_the_upright_one_would(tmp_path, mode, dpi):
    # The same image drawn upright (its bytes handed out as they are written) and stretched
    # (redrawn): the redraw must be what redrawing the upright image's bytes gives.
    image = Image.fromarray(np.asarray(quadrants(60, 40).convert(mode)))
    data = encode(image, **({"dpi": dpi} if dpi else {}))
    document = fitz.open()
    page = document.new_page()
    page.insert_image(fitz.Rect(50, 50, 110, 90), stream=data)
    page.insert_image(fitz.Rect(50, 200, 170, 231), stream=data, keep_proportion=False)
    path = tmp_path / "stretched.pdf"
    document.save(path)
    images = [e for e in PyMuPDFLoader().load(str(path)) if e["structure"] == "image"]
    assert len(images) == 2
    upright = base64.b64decode(images[0]["metadata"]["media"][0]["media_content"])
    redrawn = base64.b64decode(images[1]["metadata"]["media"][0]["media_content"])
    assert redrawn == fix_image_with_transform(upright, (120, 0, 0, 31, 50, 200))
