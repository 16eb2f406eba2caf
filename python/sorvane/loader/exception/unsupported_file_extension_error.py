"""Raised for a source whose file extension a loader does not accept."""

from sorvane._pickled_errors import rebuilt_from_text as _rebuilt_from_text


class UnsupportedFileExtensionError(Exception):
    def __init__(self, ext, loader_name):
        self.message = f"File extension {ext!r} is not supported for {loader_name!r}"
        super().__init__(self.message)

    __reduce__ = _rebuilt_from_text
