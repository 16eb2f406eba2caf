"""Takes one document through load, parse and chunk, and prints its chunks.

A PDF goes through the block loader and the ruled-table loader, the PDF parser and the
structured chunker; other formats through their loader, their parser where one exists, and
the same chunker.
"""

import re
import sys

from sorvane.chunker.structured_element import StructuredElementChunker
from sorvane.loader import PipelineLoader
from sorvane.parser import PipelineParser

SHOWN_KEYS = ("page_number", "title", "heading 1", "heading 2", "heading 3", "table_id")


def stages_for(path):
    """The loaders and parsers of the document's format, in pipeline order."""
    extension = path.rsplit(".", 1)[-1].lower()
    if extension == "pdf":
        from sorvane.loader.pdf import PDFPlumberLoader, PyMuPDFLoader
        from sorvane.parser.document import PDFParser

        return [PyMuPDFLoader(), PDFPlumberLoader()], [PDFParser()]
    if extension in ("csv", "tsv", "psv", "ssv"):
        from sorvane.loader.csv import PandasLoader

        return [PandasLoader()], []
    if extension == "xlsx":
        from sorvane.loader.xlsx import OpenpyxlLoader
        from sorvane.parser.document import XLSXParser

        return [OpenpyxlLoader()], [XLSXParser()]
    if extension == "docx":
        from sorvane.loader.docx import PythonDOCXLoader
        from sorvane.parser.document import DOCXParser

        return [PythonDOCXLoader()], [DOCXParser()]
    if extension == "pptx":
        from sorvane.loader.pptx import PythonPPTXLoader
        from sorvane.parser.document import PPTXParser

        return [PythonPPTXLoader()], [PPTXParser()]
    if extension in ("html", "htm", "xhtml"):
        from sorvane.loader.html import HTMLFlatLoader
        from sorvane.parser.html import HTMLFlatParser

        return [HTMLFlatLoader()], [HTMLFlatParser()]
    if extension == "json":
        from sorvane.loader.json import JSONElementsLoader, VantiroJSONLoader

        with open(path, encoding="utf-8") as file:
            is_crawl = file.read(1).strip() == "{"
        return [VantiroJSONLoader() if is_crawl else JSONElementsLoader()], []
    from sorvane.loader.txt import TXTLoader
    from sorvane.parser.document import TXTParser

    return [TXTLoader()], [TXTParser()]


def source_for(path):
    """What the loaders take: the page's text for a web page (the HTML loaders read text, not
    files), the path for everything else."""
    if path.rsplit(".", 1)[-1].lower() not in ("html", "htm", "xhtml"):
        return path
    with open(path, "rb") as file:
        data = file.read()
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        pass
    # An older page: the character set it declares, else the one browsers assume for it.
    declared = re.search(rb"""charset\s*=\s*["']?([A-Za-z0-9_.:-]+)""", data[:4096], re.IGNORECASE)
    for encoding in ([declared.group(1).decode("ascii")] if declared else []) + ["cp1252"]:
        try:
            return data.decode(encoding, errors="replace")
        except LookupError:
            continue


def main():
    path = sys.argv[1]
    loaders, parsers = stages_for(path)
    loading = PipelineLoader()
    for loader in loaders:
        loading.add_loader(loader)
    parsing = PipelineParser()
    for parser in parsers:
        parsing.add_parser(parser)

    elements = parsing.parse(loading.load(source_for(path)))
    print(f"{len(elements)} element(s) from {path}:")
    for element in elements:
        first_line = element["text"].split("\n", 1)[0]
        print(f"  {element['structure']:<13} {first_line[:70]}")

    chunks = StructuredElementChunker().chunk(elements)
    for number, chunk in enumerate(chunks, 1):
        metadata = chunk["metadata"]
        context = {key: metadata[key] for key in SHOWN_KEYS if key in metadata}
        pages = sorted({place["page_number"] for place in metadata.get("position", []) if "page_number" in place})
        if pages:
            context["pages"] = pages
        print(f"\n--- chunk {number} of {len(chunks)} ({chunk['structure']}) {context}")
        print(chunk["text"])
    print(f"\n{len(chunks)} chunk(s); chunk ids end in -1 ... -{len(chunks)} under file id {chunks[0]['metadata']['file_id'][:16]}..." if chunks else "no chunks")


if __name__ == "__main__":
    main()
