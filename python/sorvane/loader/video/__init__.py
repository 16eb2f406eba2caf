"""Video loaders: caption elements with keyframe images."""

from sorvane.loader.video.video_caption_loader import VideoCaptionLoader

__all__ = ["VideoCaptionLoader"]
