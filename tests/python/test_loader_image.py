"""The image loader: one element per picture or frame, content-based image detection."""

import base64
import hashlib
import logging
import re

import pytest

from sorvane.loader.image import ImageLoader


def decoded(element):
    return base64.b64decode(element["metadata"]["media"][0]["media_content"])


def test_package_exports():
    import sorvane.loader.image as package

    assert package.__all__ == ["ImageLoader"]
    assert ImageLoader.__module__ == "sorvane.loader.image.image_loader"


@pytest.mark.parametrize("name", ["picture.png", "picture.jpg"])
def test_single_picture_keeps_the_file_bytes(fixtures, name):
    path = fixtures / "image" / name
    out = ImageLoader().load(str(path), loaded_elements=[{"text": "ignored"}])
    assert len(out) == 1
    element = out[0]
    assert element["structure"] == "image"
    assert decoded(element) == path.read_bytes()
    media = element["metadata"]["media"][0]
    assert list(media) == ["media_type", "media_content", "media_content_type", "media_id"]
    assert media["media_id"] == "image_" + hashlib.sha256(media["media_content"].encode()).hexdigest()[:16]
    assert re.fullmatch(r"\[image_[0-9a-f]{16}\]", element["text"])
    assert element["text"] == "[" + media["media_id"] + "]"
    assert list(element["metadata"]) == ["source", "source_type", "loaded_datetime", "media"]
    assert element["metadata"]["source"] == name and element["metadata"]["source_type"] == "image"
    assert ImageLoader().load(str(path))[0]["text"] == element["text"]


def test_three_frame_gif_gives_three_gif_frames(fixtures, caplog):
    with caplog.at_level(logging.INFO):
        out = ImageLoader().load(str(fixtures / "image" / "three_frames.gif"))
    assert len(out) == 3
    frames = [decoded(e) for e in out]
    assert all(f.startswith(b"GIF8") for f in frames)
    assert len({f for f in frames}) == 3
    assert len({e["metadata"]["loaded_datetime"] for e in out}) == 1
    messages = [r.getMessage() for r in caplog.records]
    assert "Image is a multi-page image." in messages
    assert "Successfully loaded image with total 3 elements." in messages


def test_frames_keep_their_colours(fixtures):
    from PIL import Image
    import io

    out = ImageLoader().load(str(fixtures / "image" / "three_frames.gif"))
    colours = [Image.open(io.BytesIO(decoded(e))).convert("RGB").getpixel((8, 8)) for e in out]
    assert colours == [(255, 0, 0), (0, 255, 0), (0, 0, 255)]


def test_missing_path_and_non_image(fixtures, caplog, tmp_path):
    missing = str(tmp_path / "nope.png")
    with caplog.at_level(logging.INFO), pytest.raises(FileNotFoundError) as error:
        ImageLoader().load(missing)
    assert str(error.value) == f"File {missing} does not exist."
    assert not any("MIME type" in r.getMessage() for r in caplog.records)
    text = str(fixtures / "image" / "not_an_image.txt")
    caplog.clear()
    with caplog.at_level(logging.INFO), pytest.raises(ValueError, match=r"^File is not a valid image file\.$"):
        ImageLoader().load(text)
    messages = [r.getMessage() for r in caplog.records]
    assert f"MIME type of {text}: text/plain" in messages
    assert f"File {text} is not a valid image file." in messages
    assert ImageLoader().is_image_file(text) is False


def test_is_image_file_on_unreadable_path_logs_and_says_no(tmp_path, caplog):
    with caplog.at_level(logging.ERROR):
        assert ImageLoader().is_image_file(str(tmp_path / "gone.png")) is False
    assert any(r.getMessage().startswith("Error checking if file is a valid image file: ") for r in caplog.records)


def test_original_source(fixtures):
    path = str(fixtures / "image" / "picture.png")
    assert ImageLoader().load(path, original_source="https://x/y.png")[0]["metadata"]["source"] == "https://x/y.png"
    assert ImageLoader().load(path, original_source="")[0]["metadata"]["source"] == "picture.png"


def test_image_type_that_cannot_be_opened_fails(tmp_path):
    fake = tmp_path / "broken.png"
    fake.write_bytes(b"\x89PNG\r\n\x1a\n" + b"\x00" * 40)
    with pytest.raises(ValueError):
        ImageLoader().load(str(fake))


def test_decompression_bomb_is_refused(tmp_path):
    from PIL import Image

    # A PNG header claiming 17000 x 17000 pixels: refused before any pixel is decoded.
    big = tmp_path / "big.png"
    Image.new("1", (17000, 17000)).save(big, optimize=True)
    with pytest.raises(ValueError, match="exceeds limit"):
        ImageLoader().load(str(big))


def test_subclass_can_override_is_image_file(fixtures):
    class Never(ImageLoader):
        def is_image_file(self, source):
            return False

    with pytest.raises(ValueError):
        Never().load(str(fixtures / "image" / "picture.png"))


def test_single_picture_step_is_reachable_and_a_subclass_replaces_it(fixtures):
    from sorvane.model.element_metadata import ElementMetadata

    path = fixtures / "image" / "picture.png"
    base = ElementMetadata(source="shown.png", source_type="image", loaded_datetime="2024-01-01 00:00:00")
    [element] = ImageLoader()._load_single_page_image(str(path), base)
    assert element.structure == "image" and element.metadata.source == "shown.png"
    assert base64.b64decode(element.metadata.media[0]["media_content"]) == path.read_bytes()

    class Marked(ImageLoader):
        def _load_single_page_image(self, source, element_metadata):
            elements = super()._load_single_page_image(source, element_metadata)
            elements[0].text = "picture " + elements[0].text
            return elements

    out = Marked().load(str(path))
    assert out[0]["text"].startswith("picture [image_") and decoded(out[0]) == path.read_bytes()
    assert len(Marked().load(str(fixtures / "image" / "three_frames.gif"))) == 3  # frames take the other road
