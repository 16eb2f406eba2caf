"""Fails an audio or video file that plays longer than a limit."""

from sorvane._native.validator.media_duration_validator import MediaDurationValidator

__all__ = ["MediaDurationValidator"]
