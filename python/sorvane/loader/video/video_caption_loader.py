"""A video described by a video-to-caption converter, with keyframe images from the file."""

from sorvane._native.loader.video.video_caption_loader import VideoCaptionLoader
