"""The video caption loader and the frame extractor it uses."""

import asyncio
import base64
import logging

import pytest

from sorvane.loader.video import VideoCaptionLoader
from sorvane.loader.video.video_loader_utils import extract_video_frame_at_timestamp
from sorvane.platform.multimodal import BaseVideoToCaption, Segment, TextResult


def segment(captions, offsets, **extra):
    keyframes = None if offsets is None else [{"time_offset": t} for t in offsets]
    return Segment(segment_caption=captions, keyframes=keyframes, **extra)


class Captioner(BaseVideoToCaption):
    def __init__(self, segments, summary="A test pattern."):
        self.segments = segments
        self.summary = summary
        self.calls = 0

    async def convert(self, source):
        self.calls += 1
        await asyncio.sleep(0)
        return TextResult(result=self.summary, metadata={"segments": self.segments})


@pytest.fixture
def video(fixtures):
    return str(fixtures / "video" / "ten_seconds.mp4")


def media_of(element):
    return element["metadata"]["media"]


def test_package_exports():
    import sorvane.loader.video as package

    assert package.__all__ == ["VideoTranscriptLoader", "VideoCaptionLoader"]


def test_frames_in_request_order_with_repeats(video):
    frames = extract_video_frame_at_timestamp(video_source=video, timestamps=[4.0, 1.0, 4.0], output_format="png")
    assert len(frames) == 3 and all(f.startswith(b"\x89PNG") for f in frames)
    assert frames[0] == frames[2]
    jpeg = extract_video_frame_at_timestamp(video, [0.0], "JPG")
    assert jpeg[0][:2] == b"\xff\xd8"


@pytest.mark.parametrize("call,message", [
    (lambda v: extract_video_frame_at_timestamp(v, [1.0], "BMP"), "Unsupported output format: BMP. Supported formats: "),
    (lambda v: extract_video_frame_at_timestamp(v + ".missing", [1.0]), "Video file not found: "),
    (lambda v: extract_video_frame_at_timestamp(v, [-1.0]), "Timestamps must be non-negative"),
    (lambda v: extract_video_frame_at_timestamp(v, [100.0]), "No frame available at 100.0s"),
])
def test_extractor_errors(video, call, message):
    with pytest.raises(ValueError, match="^" + message.replace(".", r"\.")):
        call(video)


def test_segment_form_spreads_keyframes_over_segments(video, caplog):
    segments = [segment(["First.", "Second."], [1.0, 4.0]), segment([], None), segment(["Last."], [9.0])]
    converter = Captioner(segments)
    with caplog.at_level(logging.DEBUG):
        out = VideoCaptionLoader(converter, segment_level_elements=True).load(video, loaded_elements=[{"x": 1}])
    assert converter.calls == 1
    assert [len(media_of(e)) for e in out] == [2, 0, 1]
    assert [e["text"] for e in out] == ["First. Second.", "", "Last."]
    assert all(e["structure"] == "video" for e in out)
    meta = out[0]["metadata"]
    assert list(meta) == ["source", "source_type", "loaded_datetime", "video_summary", "segments", "media"]
    assert meta["source"] == "ten_seconds.mp4" and meta["source_type"] == "video"
    assert meta["video_summary"] == "A test pattern."
    assert meta["segments"] == [segments[0].model_dump()]
    for record in media_of(out[0]) + media_of(out[2]):
        assert base64.b64decode(record["media_content"]).startswith(b"\x89PNG")
        assert record["media_id"].startswith("image_")
    keyframe_lines = [r.getMessage() for r in caplog.records if r.getMessage().startswith("Extracted keyframe at ")]
    assert keyframe_lines[0].startswith("Extracted keyframe at 1.0s in media_id: image_")
    assert len(keyframe_lines) == 3


def test_single_form_holds_everything(video):
    segments = [segment(["a"], [1.0, 4.0]), segment(["b"], []), segment(["c"], [9.0, -1.0])]
    loader = VideoCaptionLoader(Captioner(segments))
    out = loader.load(video)
    assert len(out) == 1
    assert out[0]["text"] == "A test pattern."
    assert len(media_of(out[0])) == 3
    assert len(out[0]["metadata"]["segments"]) == 3
    assert len(loader.load(video, segment_level_elements=True)) == 3


def test_shared_offsets_give_equal_media(video):
    out = VideoCaptionLoader(Captioner([segment(["a"], [5.0]), segment(["b"], [5.0])]), True).load(video)
    assert media_of(out[0])[0]["media_id"] == media_of(out[1])[0]["media_id"]


def test_extractor_failure_keeps_the_elements(tmp_path, caplog):
    fake = tmp_path / "clip.mp4"
    fake.write_bytes(b"not a video at all")
    with caplog.at_level(logging.WARNING):
        out = VideoCaptionLoader(Captioner([segment(["a"], [1.0])]), True).load(str(fake))
    assert out[0]["text"] == "a" and media_of(out[0]) == []
    assert [r.getMessage().startswith("Failed to extract frames for video segments: ") for r in caplog.records] == [True]


def test_no_segments(video):
    assert VideoCaptionLoader(Captioner([]), True).load(video) == []
    single = VideoCaptionLoader(Captioner([])).load(video)
    assert single[0]["metadata"]["segments"] == [] and single[0]["metadata"]["media"] == []


def test_converter_errors_pass_unchanged(video, caplog):
    class Broken(BaseVideoToCaption):
        async def convert(self, source):
            raise RuntimeError("model offline")

    class NoSegments(BaseVideoToCaption):
        async def convert(self, source):
            return TextResult(result="s", metadata={})

    with caplog.at_level(logging.INFO), pytest.raises(RuntimeError, match="model offline"):
        VideoCaptionLoader(Broken()).load(video)
    assert [r.getMessage() for r in caplog.records][:2] == [
        f"Starting video caption pipeline for: {video}", "Converting video to captions..."]
    with pytest.raises(KeyError):
        VideoCaptionLoader(NoSegments()).load(video)


def test_runs_inside_an_event_loop(video):
    loader = VideoCaptionLoader(Captioner([segment(["a"], [1.0])]), True)

    async def main():
        return loader.load(video)

    assert len(media_of(asyncio.run(main())[0])) == 1


class _CaptionSubclass(VideoCaptionLoader):
    pass


@pytest.mark.parametrize("make, name", [(VideoCaptionLoader, "VideoCaptionLoader"),
                                        (_CaptionSubclass, "_CaptionSubclass")])
def test_caption_loader_logs_under_the_class_name(video, caplog, make, name):
    loader = make(Captioner([]))
    assert loader.logger is logging.getLogger(name)
    with caplog.at_level(logging.INFO):
        loader.load(video)
    starts = [r for r in caplog.records if r.getMessage().startswith("Starting video caption pipeline")]
    assert [r.name for r in starts] == [name]


def test_transcript_loader_logger_follows_the_class():
    from sorvane.loader.video import VideoTranscriptLoader

    class Mine(VideoTranscriptLoader):
        pass

    assert VideoTranscriptLoader([object()]).logger is logging.getLogger("VideoTranscriptLoader")
    assert Mine([object()]).logger is logging.getLogger("Mine")


def test_caption_steps_are_reachable_with_plain_values(video):
    from sorvane.model.element_metadata import ElementMetadata
    from sorvane.model.media import Media
    from sorvane.platform.multimodal import VideoCaptionMetadata

    loader = VideoCaptionLoader(Captioner([]))
    grouped = loader._process_frame_results([b"one", b"two", b"three"], [1.0, 2.5, 9.0], [2, 0, 1, 3])
    assert [[base64.b64decode(m.media_content) for m in media] for media in grouped] == [
        [b"one", b"two"], [], [b"three"], []]
    assert all(m.media_id.startswith("image_") for media in grouped for m in media)

    segments = [segment(["a", "b"], [1.0, -1.0]), segment(["c"], None)]
    extracted = loader._extract_all_video_media(video, segments)
    assert [len(media) for media in extracted] == [1, 0]
    assert base64.b64decode(extracted[0][0].media_content).startswith(b"\x89PNG")

    base = ElementMetadata(source="clip.mp4", source_type="video", loaded_datetime="2024-01-01 00:00:00")
    picture = Media(media_type="image", media_content="AAAA", media_content_type="base64")
    element = loader._create_element_from_segment(segments[0], "Summary.", base, [picture])
    assert (element.text, element.structure, element.metadata.video_summary) == ("a b", "video", "Summary.")
    assert element.metadata.segments == [segments[0].model_dump()]
    assert [m["media_id"] for m in element.metadata.media] == [picture.media_id]

    metadata = VideoCaptionMetadata(video_summary="Summary.", segments=segments)
    single = loader._create_single_video_element(metadata, base, [picture, picture])
    assert single.text == "Summary." and len(single.metadata.segments) == 2 and len(single.metadata.media) == 2
    per_segment = loader._create_segment_level_elements(metadata, base, [[picture], []])
    assert [(e.text, len(e.metadata.media)) for e in per_segment] == [("a b", 1), ("c", 0)]
    converted = loader._convert_video_caption_metadata_to_elements(metadata, video, True)
    assert [(e.text, e.metadata.source, len(e.metadata.media)) for e in converted] == [
        ("a b", "ten_seconds.mp4", 1), ("c", "ten_seconds.mp4", 0)]
    assert len(loader._convert_video_caption_metadata_to_elements(metadata, video, False)) == 1


class NoFrames(VideoCaptionLoader):
    def _extract_all_video_media(self, source, segments):
        return [[] for _ in segments]


class OnlyFirstFrame(VideoCaptionLoader):
    def _process_frame_results(self, frames, timestamps, counts):
        grouped = super()._process_frame_results(frames, timestamps, counts)
        return [media[:1] for media in grouped]


class Titled(VideoCaptionLoader):
    def _create_element_from_segment(self, segment, video_summary, base_metadata, segment_media):
        element = super()._create_element_from_segment(segment, video_summary, base_metadata, segment_media)
        element.text = "Scene: " + element.text
        return element

    def _create_single_video_element(self, video_caption_metadata, base_metadata, all_media):
        element = super()._create_single_video_element(video_caption_metadata, base_metadata, all_media)
        element.text = "Video: " + element.text
        return element


class FirstSegmentOnly(VideoCaptionLoader):
    def _create_segment_level_elements(self, video_caption_metadata, base_metadata, all_segments_media):
        return super()._create_segment_level_elements(video_caption_metadata, base_metadata, all_segments_media)[:1]


class AlwaysSegments(VideoCaptionLoader):
    def _convert_video_caption_metadata_to_elements(self, video_caption_metadata, source, segment_level_elements):
        return super()._convert_video_caption_metadata_to_elements(video_caption_metadata, source, True)


@pytest.mark.parametrize("loader_class, segment_level, expected", [
    (VideoCaptionLoader, True, [("a", 2), ("b", 1)]),
    (NoFrames, True, [("a", 0), ("b", 0)]),
    (OnlyFirstFrame, True, [("a", 1), ("b", 1)]),
    (Titled, True, [("Scene: a", 2), ("Scene: b", 1)]),
    (Titled, False, [("Video: A test pattern.", 3)]),
    (FirstSegmentOnly, True, [("a", 2)]),
    (AlwaysSegments, False, [("a", 2), ("b", 1)]),
])
def test_load_runs_the_subclass_steps(video, loader_class, segment_level, expected):
    converter = Captioner([segment(["a"], [1.0, 4.0]), segment(["b"], [9.0])])
    out = loader_class(converter, segment_level).load(video)
    assert [(e["text"], len(media_of(e))) for e in out] == expected
