"""Image parsers: MIME normalisation of embedded images and the plain and small image filter."""

import asyncio
import base64
import io
import logging
import os
import shutil
import stat
import subprocess
import sys

import pytest
from PIL import Image

from sorvane.parser.image import ImageMIMENormalizationParser, ImagePlainSmallFilterParser

META = {"source": "doc", "source_type": "pdf", "loaded_datetime": "2024-01-01 00:00:00"}
FILTER_LOGGER = "sorvane.parser.image.image_plain_small_filter_parser"


def b64(path):
    return base64.b64encode(path.read_bytes()).decode()


def image_element(content, media_type="image", content_type="base64", **extra):
    media = {"media_type": media_type, "media_content": content, "media_content_type": content_type,
             "media_id": "image_0123456789abcdef"}
    return {"text": "[image_0123456789abcdef]", "structure": "image",
            "metadata": {**META, "media": [media], **extra}}


def content_of(element):
    return element["metadata"]["media"][0]["media_content"]


def test_package_exports_in_order():
    import sorvane.parser.image as package

    assert package.__all__ == ["ImageMIMENormalizationParser", "ImagePlainSmallFilterParser"]


# ---- MIME normalisation ---------------------------------------------------------------------

def test_constructor_refuses_other_targets_and_names_the_supported_set():
    for target in ("image/gif", "IMAGE/PNG"):
        with pytest.raises(ValueError) as error:
            ImageMIMENormalizationParser(target)
        message = str(error.value)
        assert message.startswith(f"target_mime_type '{target}' is not supported. Supported target MIME types are: {{")
        assert "'image/png'" in message and "'image/jpeg'" in message
    given = {"image/gif"}
    parser = ImageMIMENormalizationParser("image/jpeg", given)
    assert given == {"image/gif"}
    assert parser.supported_mime_types == {"image/gif", "image/jpeg"} and parser.target_format == "JPEG"


def test_png_is_kept_byte_for_byte_with_its_header(fixtures, caplog):
    text = "data:image/png;base64," + b64(fixtures / "image" / "rgba.png")
    with caplog.at_level(logging.DEBUG):
        out = ImageMIMENormalizationParser().parse([image_element(text)])
    assert content_of(out[0]) == text
    assert [r.getMessage() for r in caplog.records if "has mime type" in r.getMessage()] == [
        "Image with id image_0123456789abcdef has mime type image/png"]


def test_rgba_png_to_jpeg_lands_on_white(fixtures):
    out = ImageMIMENormalizationParser("image/jpeg").parse([image_element(b64(fixtures / "image" / "rgba.png"))])
    picture = Image.open(io.BytesIO(base64.b64decode(content_of(out[0]))))
    assert picture.format == "JPEG" and picture.mode == "RGB"
    left = picture.getpixel((2, 8))
    right = picture.getpixel((13, 8))
    assert left[2] > 200 and left[0] < 60  # opaque blue stays blue
    assert min(right) > 240  # transparent red becomes white
    assert out[0]["metadata"]["media"][0]["media_id"] == "image_0123456789abcdef"


def test_gif_becomes_png_and_duplicates_are_converted_once(fixtures, caplog):
    text = b64(fixtures / "image" / "three_frames.gif")
    plain = {"text": "no media", "structure": "paragraph", "metadata": dict(META)}
    with caplog.at_level(logging.DEBUG):
        out = ImageMIMENormalizationParser().parse([image_element(text), plain, image_element(text)])
    assert content_of(out[0]) == content_of(out[2])
    assert base64.b64decode(content_of(out[0])).startswith(b"\x89PNG")
    assert out[1]["metadata"]["media"] == []
    assert sum("has mime type" in r.getMessage() for r in caplog.records) == 1


@pytest.mark.parametrize("media_type,content_type", [("image", "url"), ("audio", "base64"), ("youtube", "base64")])
def test_other_media_records_are_left_alone(media_type, content_type):
    element = image_element("R0lGODlhAQABAAAAACw=", media_type, content_type)
    assert ImageMIMENormalizationParser().parse([element])[0]["metadata"]["media"] == element["metadata"]["media"]


def test_unconvertible_content_keeps_its_text_and_bad_base64_only_warns(caplog):
    junk = "data:application/x-thing;base64," + base64.b64encode(b"\x00\x01\x02 not a picture").decode()
    broken = "abcde"  # one character more than a multiple of four
    with caplog.at_level(logging.WARNING):
        out = ImageMIMENormalizationParser().parse([image_element(junk), image_element(broken)])
    assert content_of(out[0]) == junk
    assert content_of(out[1]) == broken
    warnings = [r.getMessage() for r in caplog.records if r.levelno == logging.WARNING]
    assert len(warnings) == 2 and all(w.startswith("Failed to normalize image with id image_0123456789abcdef") for w in warnings)


def _fake_inkscape(tmp_path, monkeypatch, body):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    script = bin_dir / "inkscape"
    script.write_text("#!/bin/sh\n" + body)
    script.chmod(script.stat().st_mode | stat.S_IEXEC)
    monkeypatch.setenv("PATH", f"{bin_dir}:{os.environ['PATH']}")
    monkeypatch.setenv("TMPDIR", str(tmp_path))


def test_emf_goes_through_the_inkscape_program(fixtures, tmp_path, monkeypatch, caplog):
    png = fixtures / "image" / "picture.png"
    _fake_inkscape(tmp_path, monkeypatch, f'cp "{png}" "$4"\n')
    emf = b64(fixtures / "image" / "drawing.emf")
    with caplog.at_level(logging.DEBUG):
        out = ImageMIMENormalizationParser().parse([image_element(emf)])
    assert base64.b64decode(content_of(out[0])) == png.read_bytes()
    assert any(r.getMessage() == "Trying to convert EMF to PNG using Inkscape" for r in caplog.records)
    assert not any(r.levelno == logging.WARNING for r in caplog.records)
    assert not list(tmp_path.glob("sorvane-inkscape-*"))  # the work directory is gone


@pytest.mark.parametrize("body,reason", [
    ("exit 3\n", "non-zero exit status 3"),
    (': > "$4"\n', "no PNG"),
    ("exit 0\n", "No such file"),
])
def test_failed_inkscape_leaves_the_picture(fixtures, tmp_path, monkeypatch, caplog, body, reason):
    _fake_inkscape(tmp_path, monkeypatch, body)
    emf = b64(fixtures / "image" / "drawing.emf")
    with caplog.at_level(logging.INFO):
        out = ImageMIMENormalizationParser().parse([image_element(emf)])
    assert content_of(out[0]) == emf
    failure = [r.getMessage() for r in caplog.records if "using Inkscape:" in r.getMessage()]
    assert len(failure) == 1 and reason in failure[0]
    assert not list(tmp_path.glob("sorvane-inkscape-*"))


def test_inkscape_running_too_long_is_killed(fixtures, tmp_path, monkeypatch, caplog):
    _fake_inkscape(tmp_path, monkeypatch, "exec sleep 30\n")
    parser = ImageMIMENormalizationParser()
    parser._inkscape_timeout_seconds = 0.3
    with caplog.at_level(logging.INFO):
        out = parser.parse([image_element(b64(fixtures / "image" / "drawing.emf"))])
    assert content_of(out[0]) == b64(fixtures / "image" / "drawing.emf")
    assert any("timed out" in r.getMessage() for r in caplog.records)


@pytest.mark.skipif(shutil.which("inkscape") is None, reason="the inkscape program is not installed")
def test_emf_with_the_real_inkscape(fixtures):
    out = ImageMIMENormalizationParser().parse([image_element(b64(fixtures / "image" / "drawing.emf"))])
    assert base64.b64decode(content_of(out[0])).startswith(b"\x89PNG")


# ---- plain and small filter ----------------------------------------------------------------

def test_flat_grey_is_dropped_and_checkerboard_kept(fixtures, caplog):
    flat = image_element(b64(fixtures / "image" / "flat_grey.png"))
    board = image_element(b64(fixtures / "image" / "checkerboard.png"))
    text = {"text": "x", "structure": "Image", "metadata": dict(META)}
    with caplog.at_level(logging.DEBUG, logger=FILTER_LOGGER):
        out = ImagePlainSmallFilterParser().parse([flat, text, board])
    assert [e["structure"] for e in out] == ["Image", "image"]
    messages = [r.getMessage() for r in caplog.records if r.name == FILTER_LOGGER]
    assert messages == ["Image has very low contrast: 0.0", "Image has insufficient meaningful content"]


def test_filter_inside_a_running_event_loop(fixtures):
    flat = image_element(b64(fixtures / "image" / "flat_grey.png"))

    async def main():
        return ImagePlainSmallFilterParser().parse([flat])

    assert asyncio.run(main()) == []


@pytest.mark.parametrize("coordinates,kept", [
    ([10, 13.9, 0, 20], False), ([0, 4, 0, 4], True), ([14, 10, 20, 0], True), ([0, 0, 0, 0], False), ([], True),
])
def test_size_test(coordinates, kept, caplog):
    element = {"text": "[i]", "structure": "image", "metadata": {**META, "coordinates": coordinates}}
    with caplog.at_level(logging.DEBUG, logger=FILTER_LOGGER):
        out = ImagePlainSmallFilterParser().parse([element])
    assert bool(out) == kept
    if coordinates == [10, 13.9, 0, 20]:
        assert [r.getMessage() for r in caplog.records] == ["Image too small: 3x20, minimum: 4x4"]


# One parser object, one thread parsing and another changing its minimum size meanwhile: every
# parse call judges all its images by the settings as they stood when it started, so each answer
# keeps every image or none. Run in a child: before the settings were read once per call, the
# change could land in the middle of a parse (and the unguarded read could take the process down).
SETTINGS_CHANGED_DURING_PARSE = """
import sys, threading
from sorvane.parser.image import ImagePlainSmallFilterParser

meta = {"source": "doc", "source_type": "pdf", "loaded_datetime": "2024-01-01 00:00:00"}
images = [{"text": "[i]", "structure": "image", "metadata": {**meta, "coordinates": [0, 10, 0, 10]}}] * 20000
parser = ImagePlainSmallFilterParser()
done = threading.Event()

def change_settings():
    while not done.is_set():
        parser.min_width = 100
        parser.min_width = 4

changer = threading.Thread(target=change_settings)
changer.start()
try:
    counts = {len(parser.parse(images)) for _ in range(60)}
finally:
    done.set()
    changer.join()
print(sorted(counts))
print(parser.min_width)
"""


def test_a_parse_reads_its_settings_once_while_another_thread_changes_them():
    child = subprocess.run([sys.executable, "-c", SETTINGS_CHANGED_DURING_PARSE], capture_output=True, text=True,
                           timeout=300, env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert child.returncode == 0, child.stderr[-3000:]
    counts, last = child.stdout.splitlines()
    assert set(eval(counts)) <= {0, 20000}
    assert last == "4"


@pytest.mark.parametrize("name, value, kept", [
    ("min_width", 9, False), ("min_height", 2.5, True), ("min_height", 6, False), ("min_width", 5.0, True),
])
def test_a_changed_setting_reads_back_as_given_and_decides_the_next_parse(name, value, kept):
    parser = ImagePlainSmallFilterParser()
    setattr(parser, name, value)
    assert getattr(parser, name) == value and type(getattr(parser, name)) is type(value)
    element = {"text": "[i]", "structure": "image", "metadata": {**META, "coordinates": [0, 5, 0, 5]}}
    assert bool(parser.parse([element])) == kept


def test_unreadable_picture_counts_as_meaningful(caplog):
    element = image_element("bm90IGFuIGltYWdl", coordinates=[0, 2, 0, 2])
    with caplog.at_level(logging.DEBUG, logger=FILTER_LOGGER):
        assert ImagePlainSmallFilterParser().parse([image_element("bm90IGFuIGltYWdl")]) != []
        assert ImagePlainSmallFilterParser().parse([element]) == []
    messages = [r.getMessage() for r in caplog.records]
    assert messages[0].startswith("Failed to analyze image content, assuming meaningful: ")
    assert messages[-1] == "Image too small: 2x2, minimum: 4x4"


def test_thresholds_and_only_the_first_picture_decides(fixtures):
    board = b64(fixtures / "image" / "checkerboard.png")
    flat = b64(fixtures / "image" / "flat_grey.png")
    element = image_element(board)
    element["metadata"]["media"].append(dict(element["metadata"]["media"][0], media_content=flat))
    assert ImagePlainSmallFilterParser().parse([element]) != []
    assert ImagePlainSmallFilterParser(contrast_threshold=0.5).parse([element]) == []
    assert ImagePlainSmallFilterParser(contrast_threshold=-1).parse([image_element(flat)]) != []


def test_bad_records_fail_the_call():
    element = image_element("x")
    del element["metadata"]["media"][0]["media_content"]
    with pytest.raises(KeyError):
        ImagePlainSmallFilterParser().parse([element])
    with pytest.raises(ValueError):
        ImagePlainSmallFilterParser().parse([{"text": "i", "structure": "image",
                                              "metadata": {**META, "coordinates": [1, 2, 3]}}])


def test_subclass_overrides_reach_the_filter(fixtures):
    calls = []

    class Custom(ImagePlainSmallFilterParser):
        def _has_meaningful_content(self, media_content):
            calls.append(media_content)
            return True

        def _calculate_image_dimensions(self, coordinates):
            return (100, 100)

    flat = image_element(b64(fixtures / "image" / "flat_grey.png"), coordinates=[0, 1, 0, 1])
    assert len(Custom().parse([flat])) == 1 and len(calls) == 1

    class Keeper(ImagePlainSmallFilterParser):
        def _should_keep_image_element(self, element):
            return element.text == "[keep]"

    elements = [dict(image_element("x"), text=t) for t in ("[keep]", "[drop]")]
    assert [e["text"] for e in Keeper().parse(elements)] == ["[keep]"]


def _png(mode, size, colour):
    out = io.BytesIO()
    Image.new(mode, size, colour).save(out, format="PNG")
    return base64.b64encode(out.getvalue()).decode()


def test_many_pictures_keep_list_order_in_results_and_log(fixtures, caplog):
    # Enough pictures for several workers: verdicts and log lines must still follow the list.
    board = b64(fixtures / "image" / "checkerboard.png")
    elements = []
    for i in range(24):
        content = _png("L", (5 + i, 5), 100) if i % 3 == 0 else board
        elements.append(dict(image_element(content), text=f"[{i}]"))
    with caplog.at_level(logging.DEBUG, logger=FILTER_LOGGER):
        out = ImagePlainSmallFilterParser().parse(elements)
    assert [e["text"] for e in out] == [f"[{i}]" for i in range(24) if i % 3]
    assert [r.getMessage() for r in caplog.records] == [
        "Image has very low contrast: 0.0", "Image has insufficient meaningful content"] * 8


def test_normalisation_logs_follow_the_list(caplog):
    contents = [_png("RGB", (3 + i, 3), (i, 0, 0)) for i in range(12)]
    gifs = []
    for i, content in enumerate(contents):
        picture = Image.open(io.BytesIO(base64.b64decode(content)))
        out = io.BytesIO()
        picture.save(out, format="GIF")
        gifs.append(base64.b64encode(out.getvalue()).decode())
    elements = []
    for i, gif in enumerate(gifs):
        element = image_element(gif)
        element["metadata"]["media"][0]["media_id"] = f"image_{i:016x}"
        elements.append(element)
    with caplog.at_level(logging.DEBUG):
        out = ImageMIMENormalizationParser().parse(elements)
    types = [r.getMessage() for r in caplog.records if "has mime type" in r.getMessage()]
    assert types == [f"Image with id image_{i:016x} has mime type image/gif" for i in range(12)]
    sizes = [Image.open(io.BytesIO(base64.b64decode(content_of(e)))).size for e in out]
    assert sizes == [(3 + i, 3) for i in range(12)]


# ---- the grey levels behind the contrast ratio -----------------------------------------------

def _png_bytes(pixels, colour_type, depth):
    """A PNG written by hand: the imaging library cannot write 16-bit colour or grey-alpha."""
    import struct
    import zlib

    import numpy as np

    pixels = np.asarray(pixels)
    rows = b"".join(b"\0" + row.astype(">u2" if depth == 16 else "u1").tobytes() for row in pixels)
    height, width = pixels.shape[:2]

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


def _saved(mode, pixels, file_format, **options):
    import numpy as np

    out = io.BytesIO()
    Image.fromarray(np.asarray(pixels, dtype={"I;16": "uint16", "I": "int32", "F": "float32"}.get(mode, "uint8")),
                    mode).save(out, format=file_format, **options)
    return out.getvalue()


def _logged_ratio(data, caplog):
    """The contrast ratio the filter measures: at the threshold 0.5 every picture is logged plain."""
    caplog.clear()
    with caplog.at_level(logging.DEBUG, logger=FILTER_LOGGER):
        assert ImagePlainSmallFilterParser(contrast_threshold=0.5).parse([image_element(base64.b64encode(data).decode())]) == []
    prefix = "Image has very low contrast: "
    [line] = [r.getMessage() for r in caplog.records if r.getMessage().startswith(prefix)]
    return float(line[len(prefix):])


def _ratio(levels):
    mean = sum(levels) / len(levels)
    return (sum((level - mean) ** 2 for level in levels) / len(levels)) ** 0.5 / 255.0


# Grey levels worked out by hand from the 8-bit grey conversion: a lone 16-bit grey band is
# clipped to 255, 16-bit bands beside others keep their high byte, CMYK inks are taken from
# white under the black ink before the luma (0.299 R + 0.587 G + 0.114 B), profiles play no part.
@pytest.mark.parametrize("name, data, levels", [
    ("16-bit grey PNG", _png_bytes([[0, 100, 1000, 65535]], 0, 16), [0, 100, 255, 255]),
    ("16-bit grey TIFF", _saved("I;16", [[0, 100, 1000, 65535]], "TIFF"), [0, 100, 255, 255]),
    ("16-bit grey and alpha PNG", _png_bytes([[[0x0100, 0], [0x8000, 65535]]], 4, 16), [1, 128]),
    ("16-bit RGB PNG", _png_bytes([[[65535, 0, 0], [0, 0x80ff, 0]]], 2, 16), [76, 75]),
    ("CMYK TIFF", _saved("CMYK", [[[0, 0, 0, 0], [255, 0, 0, 0], [0, 0, 0, 255], [0, 128, 0, 64]]], "TIFF"),
     [255, 179, 0, 135]),
    ("CMYK JPEG", _saved("CMYK", [[[0, 0, 0, 0]] * 8] * 4 + [[[0, 0, 0, 255]] * 8] * 4, "JPEG", quality=100),
     [255] * 32 + [0] * 32),
    ("32-bit integer TIFF", _saved("I", [[-5, 7, 300]], "TIFF"), [0, 7, 255]),
    ("float TIFF", _saved("F", [[-1.5, 7.9, 300.0]], "TIFF"), [0, 7, 255]),
])
def test_contrast_ratio_uses_the_eight_bit_grey_conversion(name, data, levels, caplog):
    assert _logged_ratio(data, caplog) == pytest.approx(_ratio(levels), abs=1e-9), name


@pytest.mark.parametrize("mode, file_format, options", [
    ("I;16", "PNG", {}), ("I;16", "TIFF", {}), ("CMYK", "JPEG", {"quality": 95}), ("CMYK", "TIFF", {}),
    ("RGB", "PNG", {}), ("RGBA", "WEBP", {"lossless": True}), ("P", "GIF", {"transparency": 3}), ("P", "BMP", {}),
    ("LA", "PNG", {}), ("1", "PNG", {}), ("L", "JPEG", {}),
])
def test_contrast_ratio_of_random_pictures_matches_their_grey_version(mode, file_format, options, caplog):
    import numpy as np

    rng = np.random.default_rng(7)
    if mode == "I;16":
        picture = Image.fromarray(rng.integers(0, 600, (12, 12)).astype("uint16"), mode)
    elif mode in ("P", "1"):
        picture = Image.fromarray(rng.integers(0, 256, (12, 12, 3)).astype("uint8"), "RGB").convert(mode)
    else:
        bands = len(Image.new(mode, (1, 1)).getbands())
        picture = Image.fromarray(rng.integers(0, 256, (12, 12, bands)[:2 if bands == 1 else 3]).astype("uint8"), mode)
    out = io.BytesIO()
    picture.save(out, format=file_format, **options)
    data = out.getvalue()
    grey = np.array(Image.open(io.BytesIO(data)).convert("L"), dtype=float)
    assert _logged_ratio(data, caplog) == pytest.approx(grey.std() / 255.0, abs=1e-3)
