"""Frames of a video at given times."""

import io
import math
import shutil

import pytest
from PIL import Image

from sorvane.loader.video.video_loader_utils import extract_video_frame_at_timestamp

# colours.mp4 shows one solid colour per second.
COLOURS = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0), (255, 0, 255)]


@pytest.fixture
def video(fixtures, tmp_path):
    # A name a plain "file://" + path address would break on.
    path = tmp_path / "my clip #2 100%.mp4"
    shutil.copy(fixtures / "video" / "colours.mp4", path)
    return str(path)


def colour_of(image_bytes):
    with Image.open(io.BytesIO(image_bytes)) as image:
        return image.convert("RGB").getpixel((image.width // 2, image.height // 2))


def close_to(actual, expected):
    return all(abs(a - e) <= 24 for a, e in zip(actual, expected))


def test_frames_follow_the_request_order_and_repeat_equal_times(video):
    frames = extract_video_frame_at_timestamp(video_source=video, timestamps=[3.0, 1.0, 3.0], output_format="PNG")
    assert len(frames) == 3 and all(f.startswith(b"\x89PNG\r\n\x1a\n") for f in frames)
    assert frames[0] == frames[2]
    assert close_to(colour_of(frames[0]), COLOURS[3]) and close_to(colour_of(frames[1]), COLOURS[1])
    with Image.open(io.BytesIO(frames[1])) as image:
        assert image.size == (32, 24)


@pytest.mark.parametrize("fmt", ["jpg", "JPEG", "Jpg"])
def test_jpeg_output(video, fmt):
    (frame,) = extract_video_frame_at_timestamp(video, [4.5], fmt)
    assert frame[:2] == b"\xff\xd8"
    assert close_to(colour_of(frame), COLOURS[4])


def test_no_times_gives_no_frames(video):
    assert extract_video_frame_at_timestamp(video, []) == []


@pytest.mark.parametrize(
    "timestamps, output_format, message",
    [
        ([60.0], "PNG", "No frame available at 60.0s"),
        ([1.0, 60.0], "PNG", "No frame available at 60.0s"),
        ([1.0, -0.5], "PNG", "Timestamps must be non-negative"),
        ([math.nan], "PNG", "Timestamps must be finite"),
        ([math.inf], "PNG", "Timestamps must be finite"),
        ([1e300], "PNG", "Timestamp out of range: 1e+300s"),
        ([1.0], "bmp", "Unsupported output format: bmp. Supported formats: ['PNG', 'JPEG', 'JPG']"),
    ],
)
def test_bad_requests_are_value_errors(video, timestamps, output_format, message):
    with pytest.raises(ValueError) as caught:
        extract_video_frame_at_timestamp(video, timestamps, output_format)
    assert str(caught.value) == message


@pytest.mark.parametrize("make", [lambda t: str(t / "missing.mp4"), lambda t: "", lambda t: str(t)])
def test_paths_that_are_no_file(tmp_path, make):
    path = make(tmp_path)
    with pytest.raises(ValueError, match="^Video file not found: "):
        extract_video_frame_at_timestamp(path, [1.0])
    # The format is checked first.
    with pytest.raises(ValueError, match="^Unsupported output format: "):
        extract_video_frame_at_timestamp(path, [1.0], "gif")


def test_a_file_that_is_no_video_is_a_runtime_error(tmp_path):
    path = tmp_path / "clip.mp4"
    path.write_bytes(b"definitely not a video\n" * 10)
    with pytest.raises(RuntimeError, match="^GStreamer state change failed: |^Failed to change pipeline state"):
        extract_video_frame_at_timestamp(str(path), [0.0])
