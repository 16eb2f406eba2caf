"""Long native calls still running on daemon threads when the main thread returns. `main` (the child) starts
two daemon threads that each make the call named on its input, waits until both are inside it, says whether
they still are, and returns: the interpreter then finalizes while our calls run. A finalizer of the program's
own waits for a few seconds meanwhile, as one closing a connection would, so that the calls come to their end
(and want the GIL back) while the interpreter finalizes, not only after the process has gone."""

import sys
import threading
import time
import types

sys.path.insert(0, __file__.rpartition("/")[0])
from interrupted_calls import long_element, write_lines, write_nested_page, write_paragraphs, write_pdf  # noqa: E402


def txt_loader():
    from sorvane.loader.txt import TXTLoader
    return TXTLoader()


def pipeline_loader():
    from sorvane.loader.pipeline_loader import PipelineLoader
    from sorvane.loader.txt import TXTLoader
    pipeline = PipelineLoader()
    pipeline.add_loader(TXTLoader())
    return pipeline


def pymupdf_loader():
    from sorvane.loader.pdf import PyMuPDFLoader
    return PyMuPDFLoader(fallback_to_image=False)


def html_flat_loader():
    from sorvane.loader.html import HTMLFlatLoader
    return HTMLFlatLoader()


def docx_loader():
    from sorvane.loader.docx import PythonDOCXLoader
    return PythonDOCXLoader()


def chunker():
    from sorvane.chunker.structured_element import StructuredElementChunker
    return StructuredElementChunker()


def read_text(path):
    with open(path, encoding="utf-8") as handle:
        return handle.read()


# name: (make the component, the call, write the input into a folder, read it in the child). Each input keeps
# the call busy for seconds, so that it is surely running when the main thread returns.
KINDS = {
    "TXTLoader": (txt_loader, lambda c, path: c.load(path), lambda folder: write_lines(folder / "big.txt", 1_000_000),
                  str),
    "PyMuPDFLoader": (pymupdf_loader, lambda c, path: c.load(path),
                      lambda folder: write_pdf(folder / "big.pdf", 5_000, lines=40), str),
    "HTMLFlatLoader": (html_flat_loader, lambda c, page: c.load(page),
                       lambda folder: write_nested_page(folder / "big.html", 100_000), read_text),
    "PythonDOCXLoader": (docx_loader, lambda c, path: c.load(path),
                         lambda folder: write_paragraphs(folder / "big.docx", 500_000), str),
    "PipelineLoader": (pipeline_loader, lambda c, path: c.load(path),
                       lambda folder: write_lines(folder / "big.txt", 1_000_000), str),
    "StructuredElementChunker": (chunker, lambda c, elements: c.chunk(elements), lambda folder: "100",
                                 lambda megabytes: long_element(int(megabytes))),
}


# Longer than any of the calls above takes after the main thread returns.
FINALIZING_SECONDS = 3.0


class SlowToFinalize:
    """Held by a module of its own, which the interpreter drops while it finalizes. (The main module's names
    stay: the daemon threads' frames hold them.)"""

    def __del__(self, sleep=time.sleep):
        sleep(FINALIZING_SECONDS)

    @classmethod
    def hold_until_exit(cls):
        holder = types.ModuleType("slow_to_finalize")
        holder.finalizer = cls()
        sys.modules[holder.__name__] = holder


def main(kind, argument):
    make, call, _, read = KINDS[kind]
    given = read(argument)
    inside = threading.Barrier(3)
    finished = []

    def work():
        component = make()
        inside.wait()
        try:
            call(component, given)
        finally:
            finished.append(True)

    for _ in range(2):
        threading.Thread(target=work, daemon=True).start()
    inside.wait()
    time.sleep(0.2)  # inside the native work, which lasts about a second or more
    print("busy" if not finished else "finished early", flush=True)


if __name__ == "__main__":
    SlowToFinalize.hold_until_exit()
    main(*sys.argv[1:])
