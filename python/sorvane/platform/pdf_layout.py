"""The PDF layout layer: a text container of a laid-out page, as the layout loaders' steps take
it, and the error for files that cannot be read as PDF documents."""

from sorvane._native.platform.pdf_layout import TextContainer
from sorvane._pickled_errors import rebuilt_from_text as _rebuilt_from_text


class PDFDocumentError(RuntimeError):
    """A file that is not a PDF, is damaged beyond repair, cut short or locked by a password."""

    def __init__(self, path, reason):
        self.path = path
        self.reason = reason
        self.message = f"Cannot read the PDF file {path!r}: {reason}"
        super().__init__(self.message)

    __reduce__ = _rebuilt_from_text
