"""The video transcript loader and its converter chain."""

import asyncio
import base64
import http.server
import io
import json
import logging
import threading
import wave

import pytest

from sorvane.loader.exception import VideoConversionError
from sorvane.loader.video import VideoTranscriptLoader
from sorvane.platform.multimodal import AudioTranscript, BaseAudioToText, OpenAIWhisperAudioToText


class Failing(BaseAudioToText):
    async def convert(self, source):
        raise RuntimeError("service down")


class Good(BaseAudioToText):
    def __init__(self, segments=None):
        self.sources = []
        self.segments = segments

    async def convert(self, source):
        self.sources.append(source)
        await asyncio.sleep(0)
        if self.segments is not None:
            return self.segments
        return [AudioTranscript(start_time=0.0, end_time=0.5, lang_id="en", text="Hello"),
                AudioTranscript(start_time=0.5, end_time=1.0, lang_id="en", text="there")]


@pytest.fixture
def video(fixtures):
    return str(fixtures / "video" / "tone.mp4")


def test_first_failure_then_success(video, caplog):
    good = Good()
    loader = VideoTranscriptLoader([Failing(), good])
    with caplog.at_level(logging.DEBUG):
        out = loader.load(video, loaded_elements=[{"text": "old"}], original_source="s3://x")
    assert [e["text"] for e in out] == ["Hello", "there"]
    for element in out:
        assert list(element) == ["text", "structure", "metadata"]
        assert element["structure"] == "uncategorized"
        assert list(element["metadata"]) == ["source", "source_type", "loaded_datetime", "start_time", "end_time",
                                             "lang_id"]
        assert element["metadata"]["source"] == "s3://x" and element["metadata"]["source_type"] == "video"
    assert out[0]["metadata"]["loaded_datetime"] == out[1]["metadata"]["loaded_datetime"]
    assert out[1]["metadata"]["start_time"] == 0.5 and out[1]["metadata"]["lang_id"] == "en"
    (sent,) = good.sources
    with wave.open(io.BytesIO(base64.b64decode(sent, validate=True))) as reader:
        assert (reader.getnchannels(), reader.getsampwidth(), reader.getframerate()) == (1, 2, 16000)
    messages = [r.getMessage() for r in caplog.records if r.name == "VideoTranscriptLoader"]
    assert f"Audio to Text Converter: Failing failed on {video}: service down" in messages
    assert "Successfully transcribed audio using Good" in messages
    assert messages[-1] == "Video processing pipeline completed. Total elements: 2"


def test_source_defaults_to_the_video_and_empty_result_stops_the_chain(video, caplog):
    later = Good()
    with caplog.at_level(logging.INFO):
        out = VideoTranscriptLoader([Good(segments=[]), later]).load(video, original_source="")
    assert out == [] and later.sources == []
    assert caplog.records[-1].getMessage() == "Video processing pipeline completed. Total elements: 0"
    (element,) = VideoTranscriptLoader([Good(segments=[AudioTranscript(text="x")])]).load(video, original_source="")
    assert element["metadata"]["source"] == "tone.mp4"


def test_all_converters_failing(video):
    class AlsoFailing(BaseAudioToText):
        async def convert(self, source):
            raise ValueError("no speech")

    with pytest.raises(ValueError) as caught:
        VideoTranscriptLoader([Failing(), AlsoFailing()]).load(video)
    assert str(caught.value) == (
        f"All Audio to Text Converters failed to process audio file: {video}\nDetails:\n"
        f"Audio to Text Converter: Failing failed on {video}: service down\n"
        f"Audio to Text Converter: AlsoFailing failed on {video}: no speech")


def test_inputs_that_are_no_video(fixtures, tmp_path):
    good = Good()
    loader = VideoTranscriptLoader([good])
    with pytest.raises(FileNotFoundError, match="^Video file not found: .*missing.mp4$"):
        loader.load(str(tmp_path / "missing.mp4"))
    text = fixtures / "txt" / "notes.md"
    with pytest.raises(ValueError, match="^VideoLoader only supports video files compatible with GStreamer. Got: "):
        loader.load(str(text))
    assert good.sources == []


def test_a_video_without_sound_fails_with_the_conversion_error(fixtures):
    good = Good()
    video = str(fixtures / "video" / "mute.mp4")
    with pytest.raises(VideoConversionError) as caught:
        VideoTranscriptLoader([good]).load(video)
    assert str(caught.value) == f"Video to audio conversion failed for '{video}': the video has no audio stream"
    assert good.sources == []


def test_default_converter_comes_from_the_environment(monkeypatch):
    monkeypatch.setenv("OPENAI_API_KEY", "sk-test")
    for given in (None, []):
        (converter,) = VideoTranscriptLoader(given).audio_to_text_converters
        assert isinstance(converter, OpenAIWhisperAudioToText) and converter.api_key == "sk-test"
    for value in ("", None):
        if value is None:
            monkeypatch.delenv("OPENAI_API_KEY")
        else:
            monkeypatch.setenv("OPENAI_API_KEY", value)
        with pytest.raises(ValueError, match="^OPENAI_API_KEY environment variable is required when no converters"):
            VideoTranscriptLoader()
    chain = [Good()]
    assert VideoTranscriptLoader(chain).audio_to_text_converters is chain


def test_runs_inside_an_event_loop(video):
    loader = VideoTranscriptLoader([Good()])

    async def main():
        return loader.load(video)

    assert len(asyncio.run(main())) == 2


class _Transcriber(http.server.BaseHTTPRequestHandler):
    bodies = []

    def do_POST(self):
        type(self).bodies.append(self.rfile.read(int(self.headers["Content-Length"])))
        answer = json.dumps({"language": "english", "segments": [{"start": 0.0, "end": 1.0, "text": " A tone."}]})
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer.encode())

    def log_message(self, *args):
        pass


def test_whisper_converter_uploads_the_extracted_wav(video):
    _Transcriber.bodies = []
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Transcriber)
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    try:
        converter = OpenAIWhisperAudioToText(api_key="sk-test", base_url=f"http://127.0.0.1:{httpd.server_address[1]}")
        (element,) = VideoTranscriptLoader([converter]).load(video)
    finally:
        httpd.shutdown()
        httpd.server_close()
    assert element["text"] == "A tone." and element["metadata"]["lang_id"] == "english"
    (body,) = _Transcriber.bodies
    assert b'name="file"; filename="audio.wav"' in body
    wav = body[body.index(b"RIFF"):]
    with wave.open(io.BytesIO(wav)) as reader:
        assert (reader.getnchannels(), reader.getframerate()) == (1, 16000)


def test_steps_are_reachable_and_a_subclass_serves_transcripts_without_a_service(video):
    good = Good()
    loader = VideoTranscriptLoader([Failing(), good])
    transcripts = loader._transcribe_audio("UklGRg==", video)
    assert good.sources == ["UklGRg=="] and [t.text for t in transcripts] == ["Hello", "there"]
    with pytest.raises(ValueError, match="failed to process audio file: clip.mp4\nDetails:\n"):
        VideoTranscriptLoader([Failing()])._transcribe_audio("UklGRg==", "clip.mp4")
    elements = loader._convert_audio_transcripts_to_elements(transcripts, "https://example.com/v")
    assert [(e.text, e.metadata.source, e.metadata.source_type, e.metadata.start_time) for e in elements] == [
        ("Hello", "https://example.com/v", "video", 0.0), ("there", "https://example.com/v", "video", 0.5)]

    class Cached(VideoTranscriptLoader):
        def _transcribe_audio(self, audio_base64, source):
            assert base64.b64decode(audio_base64)[:4] == b"RIFF"
            return [AudioTranscript(start_time=1.0, end_time=2.0, lang_id="en", text="from the cache")]

    class Upper(VideoTranscriptLoader):
        def _convert_audio_transcripts_to_elements(self, audio_transcripts, source):
            elements = super()._convert_audio_transcripts_to_elements(audio_transcripts, source)
            for element in elements:
                element.text = element.text.upper()
            return elements

    assert [e["text"] for e in Cached([Failing()]).load(video)] == ["from the cache"]
    assert [e["text"] for e in Upper([Good()]).load(video)] == ["HELLO", "THERE"]
