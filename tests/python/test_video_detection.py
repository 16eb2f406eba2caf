import logging
import pathlib
import shutil

import pytest

from sorvane.loader.video import video_loader_utils as utils

FIXTURES = pathlib.Path(__file__).resolve().parent.parent / "fixtures"
LOGGER = "sorvane.loader.video.video_loader_utils"


def test_constants():
    assert utils.DEFAULT_SAMPLE_RATE == 16000
    assert utils.AUDIO_NORMALIZATION_FACTOR == 0.95
    assert utils.INT16_TO_FLOAT_DIVISOR == 32768.0
    assert utils.PCM_16_MAX_VALUE == 32767
    assert utils.GSTREAMER_MAX_BUFFERS == 1000
    assert utils._FORMAT_TO_ENCODER == {"PNG": "pngenc", "JPEG": "jpegenc", "JPG": "jpegenc"}
    assert len(utils.SUPPORTED_VIDEO_MIME_TYPES) == 13
    assert "application/ogg" in utils.SUPPORTED_VIDEO_MIME_TYPES


def test_gstreamer_probe_succeeded_and_guard_is_silent():
    assert utils._GSTREAMER_AVAILABLE is True
    assert utils._GSTREAMER_ERROR_MSG is None
    assert utils._check_gstreamer_availability() is None
    assert utils.is_supported_video_file.__module__ == "sorvane.loader.video.video_loader_utils"


@pytest.mark.parametrize(
    "fixture, name, expected",
    [
        ("video/ten_seconds.mp4", "clip.txt", True),
        ("video/tiny.ogv", "clip.ogv", True),
        ("video/tiny.webm", "clip", True),
        ("audio/hello.wav", "sound.mp4", False),
        ("image/picture.png", "picture.mp4", False),
    ],
)
def test_detection_reads_the_content_not_the_name(tmp_path, caplog, fixture, name, expected):
    path = tmp_path / name
    shutil.copy(FIXTURES / fixture, path)
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    assert utils.is_supported_video_file(str(path)) is expected
    message = caplog.records[-1].getMessage()
    if expected:
        assert message.startswith(f"File {path} has supported video MIME type: video/")
    else:
        assert message.startswith(f"File {path} has MIME type: ") and message.endswith(" which is not supported")


def test_text_named_mp4_is_no_video_and_the_line_names_the_text_type(tmp_path, caplog):
    path = tmp_path / "movie.mp4"
    path.write_text("just words\n")
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    assert utils.is_supported_video_file(str(path)) is False
    assert caplog.records[-1].getMessage() == f"File {path} has MIME type: text/plain which is not supported"


@pytest.mark.parametrize(
    "make_path, line_start",
    [
        (lambda p: str(p / "missing.mp4"), "Failed to validate video file "),
        (lambda p: str(p / "x.mp4") + "\0tail", "Failed to validate video file "),
        (lambda p: str(p), "Failed to validate video file "),
        (lambda p: None, "Failed to validate video file None: a path is a str, bytes or os.PathLike, not NoneType"),
        (lambda p: 7, "Failed to validate video file 7: a path is a str, bytes or os.PathLike, not int"),
    ],
)
def test_unexaminable_paths_are_no_video_and_never_raise(tmp_path, caplog, make_path, line_start):
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    path = make_path(tmp_path)
    (tmp_path / "x.mp4").write_bytes((FIXTURES / "video/ten_seconds.mp4").read_bytes())
    assert utils.is_supported_video_file(path) is False
    assert caplog.records[-1].getMessage().startswith(line_start)


@pytest.mark.parametrize(
    "path, line",
    [
        ("\udc80missing.mp4", "Failed to validate video file \udc80missing.mp4: "),
        ("\ud800x.mp4", "Failed to validate video file \ud800x.mp4: the path has no form in the file system's encoding"),
    ],
)
def test_a_path_that_is_not_utf8_is_named_in_the_line(caplog, path, line):
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    assert utils.is_supported_video_file(path) is False
    assert caplog.records[-1].name == LOGGER and caplog.records[-1].getMessage().startswith(line)


def test_without_gstreamer_the_module_loads_and_extractions_raise(tmp_path, fixtures):
    import os
    import subprocess
    import sys

    # A broken library of the framework's name, found first: the probe fails as on a host without it.
    (tmp_path / "libgstreamer-1.0.so.0").write_text("not a library\n")
    script = f"""
import logging
logging.basicConfig(level=logging.WARNING, format="%(levelname)s|%(message)s|")
import sorvane.tvr_router
from sorvane.loader.video import video_loader_utils as u
from sorvane.loader.video import VideoTranscriptLoader
print(u._GSTREAMER_AVAILABLE, u.is_supported_video_file({str(fixtures / 'video' / 'tone.mp4')!r}))
for call in (lambda: u._check_gstreamer_availability(), lambda: u.convert_video_to_audio_bytes("missing.mp4"),
             lambda: u.extract_video_frame_at_timestamp("missing.mp4", [1.0]),
             lambda: VideoTranscriptLoader([object()]).load({str(fixtures / 'video' / 'tone.mp4')!r})):
    try:
        call()
    except ImportError as error:
        print(str(error))
"""
    env = dict(os.environ, LD_LIBRARY_PATH=str(tmp_path))
    done = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[0] == "False True"
    guard = ("GStreamer is not compatible with Windows in this environment. Video processing functionality is not "
             "available on Windows. Original error: ")
    assert len(lines) == 5 and all(line.startswith(guard) and "libgstreamer-1.0.so.0" in line for line in lines[1:])
    assert done.stderr.count("WARNING|GStreamer is not available on Windows. Video processing functionality will "
                             "not work. |") == 1


def test_module_logger_is_the_logger_its_records_name(tmp_path, caplog):
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    utils.is_supported_video_file(str(tmp_path / "missing.mp4"))
    assert utils.logger is logging.getLogger(LOGGER)
    assert caplog.records and caplog.records[-1].name == utils.logger.name
