"""Raised when the audio of a video cannot be extracted."""

from sorvane._pickled_errors import rebuilt_from_text as _rebuilt_from_text


class VideoConversionError(Exception):
    def __init__(self, video_path, cause):
        self.message = f"Video to audio conversion failed for '{video_path}': {cause}"
        super().__init__(self.message)

    __reduce__ = _rebuilt_from_text
