"""Every further image format through the public image components: the loader takes the file,
the MIME parser turns its picture into a PNG of the same pixels, and the plain and small filter
judges it; animated PNG files give one element per frame."""

import base64
import io
import logging

import pytest
from PIL import Image

from sorvane.loader.image import ImageLoader
from sorvane.parser.image import ImageMIMENormalizationParser, ImagePlainSmallFilterParser

FILTER_LOGGER = "sorvane.parser.image.image_plain_small_filter_parser"

# The files of tests/fixtures/image/make_formats.py, each one picture.
SINGLE = [
    "picture.bmp",
    "picture_8bit.bmp",
    "rle8.bmp",
    "rle4.bmp",
    "masks_16bit.bmp",
    "alpha_32bit.bmp",
    "picture.ico",
    "bitmap.ico",
    "picture.tga",
    "picture_rle.tga",
    "picture.ppm",
    "picture.pcx",
    "picture_8bit.pcx",
    "picture.jp2",
    "picture.j2k",
]


def decoded(element):
    return base64.b64decode(element["metadata"]["media"][0]["media_content"])


def on_white(image):
    """The picture as RGB, transparency composited over white (what normalisation does)."""
    rgba = image.convert("RGBA")
    ground = Image.new("RGB", rgba.size, (255, 255, 255))
    ground.paste(rgba, mask=rgba.getchannel("A"))
    return ground


@pytest.mark.parametrize("name", SINGLE)
def test_loader_normaliser_and_filter_take_the_format(fixtures, name, caplog):
    path = fixtures / "image" / name
    loaded = ImageLoader().load(str(path))
    assert len(loaded) == 1
    assert decoded(loaded[0]) == path.read_bytes()

    normalized = ImageMIMENormalizationParser().parse(loaded)
    png = decoded(normalized[0])
    assert png.startswith(b"\x89PNG\r\n\x1a\n")
    converted = Image.open(io.BytesIO(png))
    reference = on_white(Image.open(path))
    assert converted.size == reference.size
    # Five-bit channels widened to eight may round the last bit either way; all else is exact.
    slack = 1 if name == "masks_16bit.bmp" else 0
    for ours, theirs in zip(converted.convert("RGB").getdata(), reference.getdata()):
        assert all(abs(a - b) <= slack for a, b in zip(ours, theirs)), (ours, theirs)

    # No picture can beat a threshold of 0.5: every picture the filter can read is plain. One it
    # cannot read would count as meaningful and stay.
    with caplog.at_level(logging.DEBUG, logger=FILTER_LOGGER):
        assert ImagePlainSmallFilterParser(contrast_threshold=0.5).parse(loaded) == []
    messages = [r.getMessage() for r in caplog.records if r.name == FILTER_LOGGER]
    assert messages[0].startswith("Image has very low contrast: ")
    assert messages[1] == "Image has insufficient meaningful content"
    assert len(ImagePlainSmallFilterParser().parse(loaded)) == 1


@pytest.mark.parametrize("name", ["animated.png", "animated_default.png"])
def test_animated_png_gives_one_png_per_frame(fixtures, name, caplog):
    path = fixtures / "image" / name
    with caplog.at_level(logging.INFO):
        loaded = ImageLoader().load(str(path))
    assert "Image is a multi-page image." in [r.getMessage() for r in caplog.records]
    reference = Image.open(path)
    assert len(loaded) == reference.n_frames == 3
    assert len({e["metadata"]["media"][0]["media_id"] for e in loaded}) == 3
    for index, element in enumerate(loaded):
        frame = Image.open(io.BytesIO(decoded(element)))
        assert frame.format == "PNG"
        assert getattr(frame, "n_frames", 1) == 1
        reference.seek(index)
        assert list(frame.convert("RGB").getdata()) == list(reference.convert("RGB").getdata())
    # Frames are PNG already: normalisation keeps them as they are.
    assert ImageMIMENormalizationParser().parse(loaded) == loaded


def test_damaged_bitmap_is_refused_with_its_reason(tmp_path):
    damaged = tmp_path / "damaged.bmp"
    damaged.write_bytes(b"BM" + b"\0" * 12 + b"\x28\0\0\0" + b"\x10\0\0\0\x10\0\0\0\1\0\x18\0" + b"\0" * 24)
    with pytest.raises(ValueError, match="truncated"):
        ImageLoader().load(str(damaged))


class _Loader(ImageLoader):
    pass


class _Normalizer(ImageMIMENormalizationParser):
    pass


@pytest.mark.parametrize(
    "make, name",
    [
        (ImageLoader, "ImageLoader"),
        (_Loader, "_Loader"),
        (ImageMIMENormalizationParser, "ImageMIMENormalizationParser"),
        (_Normalizer, "_Normalizer"),
    ],
)
def test_image_components_log_under_their_class_name(fixtures, caplog, make, name):
    component = make()
    assert component.logger is logging.getLogger(name)
    elements = ImageLoader().load(str(fixtures / "image" / "picture.png"))
    with caplog.at_level(logging.DEBUG):
        if isinstance(component, ImageLoader):
            component.load(str(fixtures / "image" / "picture.bmp"))
        else:
            component.parse(elements)
    assert {r.name for r in caplog.records if r.name in ("ImageLoader", "ImageMIMENormalizationParser", name)} == {name}


def test_filter_module_logger():
    from sorvane.parser.image import image_plain_small_filter_parser as module

    assert module.logger is logging.getLogger(FILTER_LOGGER)
