"""Video loaders: caption elements with keyframe images, and transcript elements."""

from sorvane.loader.video.video_caption_loader import VideoCaptionLoader
from sorvane.loader.video.video_transcript_loader import VideoTranscriptLoader

__all__ = ["VideoTranscriptLoader", "VideoCaptionLoader"]
