"""The audio loader: transcripts of audio files and video links."""

from sorvane.loader.audio.audio_loader import AudioLoader

__all__ = ["AudioLoader"]
