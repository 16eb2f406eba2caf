"""The audio track of a video as an audio file, and samples as audio files."""

import io
import shutil
import wave

import pytest
import soundfile

from sorvane.loader.exception import VideoConversionError
from sorvane.loader.video.video_loader_utils import audio_to_bytes, convert_video_to_audio_bytes


def pcm16(data):
    with wave.open(io.BytesIO(data)) as reader:
        params = (reader.getnchannels(), reader.getsampwidth(), reader.getframerate())
        frames = reader.readframes(reader.getnframes())
    samples = memoryview(frames).cast("h").tolist()
    return params, samples


def zero_crossings(samples):
    return sum(1 for a, b in zip(samples, samples[1:]) if (a < 0) != (b < 0))


@pytest.mark.parametrize("name", ["tone.mp4", "tone.webm"])
def test_defaults_give_16k_mono_pcm16_normalised(fixtures, name):
    params, samples = pcm16(convert_video_to_audio_bytes(str(fixtures / "video" / name)))
    assert params == (1, 2, 16000)
    assert abs(len(samples) - 16000) <= 480
    assert abs(max(abs(s) for s in samples) - 0.95 * 32767) < 0.01 * 32767
    # 440 Hz for about a second (the AAC decoder may keep its 1024 priming samples).
    assert abs(zero_crossings(samples) - 880) <= 26


@pytest.mark.parametrize("name", ["tone.mp4", "tone.webm"])
def test_source_rate_and_level_are_kept_on_request(fixtures, name):
    params, samples = pcm16(
        convert_video_to_audio_bytes(str(fixtures / "video" / name), target_sample_rate=None, normalize_audio=False))
    assert params == (1, 2, 44100)
    assert abs(len(samples) - 44100) <= 1323
    # The tone's own level, away from the encoder's onset transient.
    middle = samples[len(samples) // 10: len(samples) * 9 // 10]
    assert abs(max(abs(s) for s in middle) / 32768 - 0.5) < 0.03
    # Equal to the source rate: no resampling either.
    same = convert_video_to_audio_bytes(str(fixtures / "video" / name), target_sample_rate=44100, normalize_audio=False)
    assert pcm16(same) == (params, samples)


def test_other_formats_and_awkward_paths(fixtures, tmp_path):
    path = tmp_path / 'say "hi" #1 100%.mp4'
    shutil.copy(fixtures / "video" / "tone.mp4", path)
    flac = convert_video_to_audio_bytes(str(path), audio_format="flac", audio_subtype="PCM_24")
    data, rate = soundfile.read(io.BytesIO(flac))
    assert flac[:4] == b"fLaC" and rate == 16000 and data.ndim == 1
    assert abs(abs(data).max() - 0.95) < 0.01


@pytest.mark.parametrize(
    "make, error, message",
    [
        (lambda d, t: str(t / "missing.mp4"), FileNotFoundError, "Video file not found: {path}"),
        (lambda d, t: str(d / "txt" / "notes.md"), VideoConversionError,
         "Video to audio conversion failed for '{path}': "),
        # Videos without an audio track, whose decoders the framework would otherwise hold back
        # (H.264) or stop (motion JPEG) each in its own way.
        (lambda d, t: str(d / "video" / "mute.mp4"), VideoConversionError,
         "Video to audio conversion failed for '{path}': the video has no audio stream"),
        (lambda d, t: str(d / "video" / "ten_seconds.mp4"), VideoConversionError,
         "Video to audio conversion failed for '{path}': the video has no audio stream"),
        (lambda d, t: str(t / "a.mp4") + "\0.txt", ValueError, "embedded null byte"),
    ],
)
def test_inputs_without_audio_fail_clearly(fixtures, tmp_path, make, error, message):
    (tmp_path / "a.mp4").write_bytes((fixtures / "video" / "tone.mp4").read_bytes())
    path = make(fixtures, tmp_path)
    with pytest.raises(error) as caught:
        convert_video_to_audio_bytes(path)
    if message:
        assert str(caught.value).startswith(message.format(path=path))
    if isinstance(caught.value, VideoConversionError):
        assert caught.value.message == str(caught.value)


def test_format_errors_name_the_library_tables(fixtures):
    video = str(fixtures / "video" / "tone.mp4")
    formats = "[" + ", ".join(repr(f) for f in soundfile.available_formats()) + "]"
    subtypes = "[" + ", ".join(repr(s) for s in soundfile.available_subtypes()) + "]"
    cases = [
        (dict(audio_format="xyz"), f"Unsupported audio format: XYZ. Available formats: {formats}"),
        (dict(audio_subtype="pcm_16"), f"Unsupported audio subtype: pcm_16. Available subtypes: {subtypes}"),
        (dict(audio_format="wav", audio_subtype="VORBIS"),
         "Incompatible format-subtype combination: WAV with VORBIS. Compatible subtypes for WAV: "
         + repr(soundfile.available_subtypes("WAV"))),
    ]
    for options, message in cases:
        with pytest.raises(ValueError) as caught:
            convert_video_to_audio_bytes(video, **options)
        assert not isinstance(caught.value, VideoConversionError)
        assert str(caught.value) == message
        with pytest.raises(ValueError, match="^" + message[:30]):
            audio_to_bytes([0.0], 8000, options.get("audio_format", "WAV"), options.get("audio_subtype"))


@pytest.mark.parametrize(
    "data, fmt, subtype",
    [
        ([0.0, 0.5, -0.5, 0.999, -1.0], "WAV", None),
        ([0.0, 0.25, -0.75], "wav", "FLOAT"),
        ([[0.1, -0.1], [0.2, -0.2], [0.3, -0.3]], "FLAC", "PCM_24"),
        ([0.5] * 100, "AIFF", "PCM_16"),
    ],
)
def test_audio_to_bytes_equals_the_reference_writer(data, fmt, subtype):
    reference = io.BytesIO()
    soundfile.write(reference, data, 22050, subtype=subtype, format=fmt)
    assert audio_to_bytes(data, 22050, fmt, subtype) == reference.getvalue()


def test_audio_to_bytes_takes_typed_buffers():
    import numpy

    for array in (numpy.array([0.1, -0.2], dtype=numpy.float32), numpy.array([1000, -1000], dtype=numpy.int16),
                  numpy.array([[0.1, 0.2], [0.3, 0.4]])[:, ::-1]):
        reference = io.BytesIO()
        soundfile.write(reference, array, 8000, format="WAV")
        assert audio_to_bytes(array, 8000) == reference.getvalue()
