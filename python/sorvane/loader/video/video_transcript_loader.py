"""A video's speech as transcript elements, through a chain of speech-to-text converters."""

from sorvane._native.loader.video.video_transcript_loader import VideoTranscriptLoader
