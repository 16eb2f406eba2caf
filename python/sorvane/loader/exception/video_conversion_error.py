"""Raised when the audio of a video cannot be extracted."""


class VideoConversionError(Exception):
    def __init__(self, video_path, cause):
        self.message = f"Video to audio conversion failed for '{video_path}': {cause}"
        super().__init__(self.message)
