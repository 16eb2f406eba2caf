"""Audio files and video links to transcript elements through a chain of speech-to-text converters."""

from sorvane._native.loader.audio.audio_loader import AudioLoader
