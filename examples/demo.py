"""Takes one document through load, parse and chunk, and prints its chunks.

A PDF goes through the block loader and the ruled-table loader, the PDF parser and the
structured chunker; other formats through their loader, their parser where one exists, and
the same chunker.
"""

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
    if extension == "json":
        from sorvane.loader.json import JSONElementsLoader, VantiroJSONLoader

        with open(path, encoding="utf-8") as file:
            is_crawl = file.read(1).strip() == "{"
        return [VantiroJSONLoader() if is_crawl else JSONElementsLoader()], []
    from sorvane.loader.txt import TXTLoader
    from sorvane.parser.document import TXTParser

    return [TXTLoader()], [TXTParser()]


def main():
    path = sys.argv[1]
    loaders, parsers = stages_for(path)
    loading = PipelineLoader()
    for loader in loaders:
        loading.add_loader(loader)
    parsing = PipelineParser()
    for parser in parsers:
        parsing.add_parser(parser)

    elements = parsing.parse(loading.load(path))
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
