"""The audio loader's converter chain, its elements, and the speech-to-text services it calls."""

import asyncio
import http.server
import json
import logging
import os
import threading

import pytest

from sorvane.loader.audio import AudioLoader
from sorvane.platform.multimodal import (
    AudioTranscript,
    BaseAudioToText,
    OpenAIWhisperAudioToText,
    YouTubeTranscriptAudioToText,
)


class Failing(BaseAudioToText):
    async def convert(self, source):
        raise RuntimeError("service down")


class ThreeSegments(BaseAudioToText):
    def __init__(self):
        self.calls = 0

    async def convert(self, source):
        self.calls += 1
        return [AudioTranscript(start_time=i, end_time=i + 1, lang_id="en", text=f"part {i}") for i in range(3)]


class Empty(BaseAudioToText):
    async def convert(self, source):
        return []


def test_package_exports_and_default_chain(monkeypatch):
    import sorvane.loader.audio as package

    assert package.__all__ == ["AudioLoader"]
    monkeypatch.delenv("OPENAI_API_KEY", raising=False)
    for loader in (AudioLoader(), AudioLoader(None), AudioLoader([])):
        chain = loader.audio_to_text_converters
        assert [type(c).__name__ for c in chain] == ["YouTubeTranscriptAudioToText", "OpenAIWhisperAudioToText"]
        assert chain[1].api_key == ""


def test_first_failure_then_three_segments(caplog):
    second = ThreeSegments()
    loader = AudioLoader([Failing(), second])
    with caplog.at_level(logging.DEBUG):
        out = loader.load("talk.wav", loaded_elements=[{"text": "old"}])
    assert [e["text"] for e in out] == ["part 0", "part 1", "part 2"]
    assert [e["structure"] for e in out] == ["uncategorized"] * 3
    meta = out[0]["metadata"]
    assert list(meta) == ["source", "source_type", "loaded_datetime", "start_time", "end_time", "lang_id"]
    assert meta["source_type"] == "audio" and meta["start_time"] == 0 and meta["lang_id"] == "en"
    assert len({e["metadata"]["loaded_datetime"] for e in out}) == 1
    lines = [r.getMessage() for r in caplog.records if "failed on" in r.getMessage()]
    assert lines == ["Audio to Text Converter: Failing failed on talk.wav: service down"]


def test_empty_result_ends_the_chain():
    second = ThreeSegments()
    assert AudioLoader([Empty(), second]).load("a.wav") == []
    assert second.calls == 0


def test_all_converters_fail_with_one_detail_line_each():
    with pytest.raises(ValueError) as error:
        AudioLoader([Failing(), Failing()]).load("a.wav")
    message = str(error.value)
    assert message.startswith("All Audio to Text Converters failed to process audio file: a.wav\nDetails:\n")
    assert message.count("Audio to Text Converter: Failing failed on a.wav: service down") == 2


def test_chain_emptied_after_construction():
    loader = AudioLoader([Failing()])
    loader.audio_to_text_converters.clear()
    with pytest.raises(ValueError, match=r"\nDetails:\n$"):
        loader.load("a.wav")


def test_original_source_and_file_base_name(tmp_path):
    audio = tmp_path / "speech.wav"
    audio.write_bytes(b"RIFF")
    loader = AudioLoader([ThreeSegments()])
    assert loader.load(str(audio))[0]["metadata"]["source"] == "speech.wav"
    assert loader.load(str(audio), original_source="")[0]["metadata"]["source"] == "speech.wav"
    link = "https://example.com/a.wav"
    assert loader.load(str(audio), original_source=link)[0]["metadata"]["source"] == link


def test_works_inside_a_running_event_loop():
    loader = AudioLoader([ThreeSegments()])

    async def main():
        return loader.load("a.wav")

    assert len(asyncio.run(main())) == 3


class _Recorder(http.server.BaseHTTPRequestHandler):
    requests = []
    answer = b"{}"

    def do_POST(self):
        body = self.rfile.read(int(self.headers["Content-Length"]))
        type(self).requests.append((self.path, dict(self.headers), body))
        self._reply()

    def do_GET(self):
        type(self).requests.append((self.path, dict(self.headers), b""))
        self._reply()

    def _reply(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(type(self).answer)))
        self.end_headers()
        self.wfile.write(type(self).answer)

    def log_message(self, *args):
        pass


@pytest.fixture
def server():
    _Recorder.requests = []
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Recorder)
    thread = threading.Thread(target=httpd.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{httpd.server_address[1]}"
    httpd.shutdown()
    httpd.server_close()


def test_whisper_uploads_the_file_with_the_bearer_key(server, fixtures):
    _Recorder.answer = json.dumps(
        {"language": "english", "segments": [{"start": 0.0, "end": 1.5, "text": " Hello there."}]}
    ).encode()
    wav = fixtures / "audio" / "hello.wav"
    loader = AudioLoader([OpenAIWhisperAudioToText(api_key="sk-test", base_url=server)])
    out = loader.load(str(wav))
    assert [e["text"] for e in out] == ["Hello there."]
    assert out[0]["metadata"]["end_time"] == 1.5 and out[0]["metadata"]["lang_id"] == "english"
    path, headers, body = _Recorder.requests[0]
    assert path == "/v1/audio/transcriptions"
    assert headers["Authorization"] == "Bearer sk-test"
    assert headers["Content-Type"].startswith("multipart/form-data; boundary=")
    assert b'name="file"; filename="hello.wav"' in body
    assert wav.read_bytes() in body


def test_whisper_refuses_a_missing_file_and_youtube_a_non_video_source(server):
    loader = AudioLoader([YouTubeTranscriptAudioToText(base_url=server),
                          OpenAIWhisperAudioToText(api_key="", base_url=server)])
    with pytest.raises(ValueError) as error:
        loader.load("/nonexistent/a.wav")
    assert "YouTubeTranscriptAudioToText failed on /nonexistent/a.wav: Not a video link" in str(error.value)
    assert "OpenAIWhisperAudioToText failed on /nonexistent/a.wav" in str(error.value)
    assert _Recorder.requests == []


def test_youtube_timed_text(server):
    _Recorder.answer = json.dumps(
        {"events": [{"tStartMs": 0, "dDurationMs": 1200, "segs": [{"utf8": "Hi "}, {"utf8": "all"}]},
                    {"tStartMs": 1200, "dDurationMs": 500},
                    {"tStartMs": 1700, "dDurationMs": 800, "segs": [{"utf8": "bye"}]}]}
    ).encode()
    link = "https://www.youtube.com/watch?v=abcdefghijk"
    out = AudioLoader([YouTubeTranscriptAudioToText(base_url=server)]).load(link)
    assert [e["text"] for e in out] == ["Hi all", "bye"]
    assert out[1]["metadata"]["start_time"] == 1.7 and out[1]["metadata"]["source"] == link
    assert _Recorder.requests[0][0].startswith("/api/timedtext?v=abcdefghijk")


def test_native_converter_convert_is_awaitable(server):
    _Recorder.answer = json.dumps({"events": [{"tStartMs": 0, "dDurationMs": 10, "segs": [{"utf8": "x"}]}]}).encode()
    converter = YouTubeTranscriptAudioToText(base_url=server)
    result = asyncio.run(converter.convert("https://youtu.be/abcdefghijk"))
    assert [t.text for t in result] == ["x"]


class _Subclassed(AudioLoader):
    pass


@pytest.mark.parametrize("make, name", [(AudioLoader, "AudioLoader"), (_Subclassed, "_Subclassed")])
def test_logs_under_the_class_name(caplog, make, name):
    loader = make([Failing(), Empty()])
    assert loader.logger is logging.getLogger(name)
    with caplog.at_level(logging.DEBUG):
        loader.load("talk.mp3")
    assert {r.name for r in caplog.records if "failed on" in r.getMessage()} == {name}


def test_steps_are_reachable_and_a_subclass_serves_transcripts_without_a_service(tmp_path):
    loader = AudioLoader([Failing(), ThreeSegments()])
    transcripts = loader._transcribe_audio("talk.wav")
    assert [(t.start_time, t.text) for t in transcripts] == [(0, "part 0"), (1, "part 1"), (2, "part 2")]
    elements = loader._convert_audio_transcripts_to_elements(transcripts[:2], str(tmp_path / "talk.wav"))
    assert [(e.text, e.structure, e.metadata.end_time) for e in elements] == [("part 0", "uncategorized", 1),
                                                                             ("part 1", "uncategorized", 2)]
    assert elements[0].metadata.source == str(tmp_path / "talk.wav") and elements[0].metadata.source_type == "audio"

    class Cached(AudioLoader):
        def _transcribe_audio(self, source):
            return [AudioTranscript(start_time=0.0, end_time=1.5, lang_id="id", text=f"cached {source}")]

    class Numbered(AudioLoader):
        def _convert_audio_transcripts_to_elements(self, audio_transcripts, source):
            elements = super()._convert_audio_transcripts_to_elements(audio_transcripts, source)
            for number, element in enumerate(elements):
                element.text = f"{number}: {element.text}"
            return elements

    out = Cached([Failing()]).load("talk.wav", original_source="https://example.com/talk")
    assert [(e["text"], e["metadata"]["lang_id"], e["metadata"]["source"]) for e in out] == [
        ("cached talk.wav", "id", "https://example.com/talk")]
    assert [e["text"] for e in Numbered([ThreeSegments()]).load("talk.wav")] == ["0: part 0", "1: part 1", "2: part 2"]
