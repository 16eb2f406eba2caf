"""Video helpers: frames of a video file at given times."""

from sorvane._native.loader.video.video_loader_utils import extract_video_frame_at_timestamp
