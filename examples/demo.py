"""Takes one document through load, parse and chunk, and prints its elements and chunks.

The loader router names the document's loader type and the parser router the parser type of
what was loaded; the tables below turn those answers into the loaders and parsers to run. A
PDF goes through the block loader and the ruled-table loader, the PDF parser and the
structured chunker; other formats through their loader, their parser where one exists, and
the same chunker.
"""

import json
import pathlib
import sys
from typing import Callable, Dict, List

from sorvane.chunker.structured_element import StructuredElementChunker
from sorvane.loader import PipelineLoader
from sorvane.loader.base_loader import BaseLoader
from sorvane.loader.csv import PandasLoader
from sorvane.loader.docx import PythonDOCXLoader
from sorvane.loader.google import GoogleDocsJSONLoader
from sorvane.loader.html import HTMLFlatLoader
from sorvane.loader.image import ImageLoader
from sorvane.loader.json import JSONElementsLoader
from sorvane.loader.pdf import PDFPlumberLoader, PyMuPDFLoader
from sorvane.loader.pptx import PythonPPTXLoader
from sorvane.loader.txt import TXTLoader
from sorvane.loader.xlsx import OpenpyxlLoader
from sorvane.model import LoaderType, ParserType
from sorvane.parser import BaseParser, PipelineParser
from sorvane.parser.document import DOCXParser, GoogleDocsJSONParser, PDFParser, PPTXParser, TXTParser, XLSXParser
from sorvane.parser.html import HTMLFlatParser
from sorvane.tvr_router import LoaderRouter, ParserRouter

SHOWN_KEYS = ("page_number", "title", "heading 1", "heading 2", "heading 3", "table_id")

LOADERS: Dict[str, Callable[[], List[BaseLoader]]] = {
    LoaderType.PDF_LOADER: lambda: [PyMuPDFLoader(), PDFPlumberLoader()],
    LoaderType.DOCX_LOADER: lambda: [PythonDOCXLoader()],
    LoaderType.PPTX_LOADER: lambda: [PythonPPTXLoader()],
    LoaderType.XLSX_LOADER: lambda: [OpenpyxlLoader()],
    LoaderType.CSV_LOADER: lambda: [PandasLoader()],
    LoaderType.HTML_LOADER: lambda: [HTMLFlatLoader()],
    LoaderType.TXT_LOADER: lambda: [TXTLoader()],
    LoaderType.JSON_ELEMENTS_LOADER: lambda: [JSONElementsLoader()],
    LoaderType.GOOGLE_DOCS_LOADER: lambda: [GoogleDocsJSONLoader()],
    LoaderType.IMAGE_LOADER: lambda: [ImageLoader()],
}

PARSERS: Dict[str, Callable[[], List[BaseParser]]] = {
    ParserType.PDF_PARSER: lambda: [PDFParser()],
    ParserType.DOCX_PARSER: lambda: [DOCXParser()],
    ParserType.PPTX_PARSER: lambda: [PPTXParser()],
    ParserType.XLSX_PARSER: lambda: [XLSXParser()],
    ParserType.HTML_PARSER: lambda: [HTMLFlatParser()],
    ParserType.TXT_PARSER: lambda: [TXTParser()],
    ParserType.GOOGLE_DOCS_PARSER: lambda: [GoogleDocsJSONParser()],
}


def load(path: pathlib.Path, loader_type: LoaderType) -> list:
    if loader_type not in LOADERS:
        sys.exit(f"{path}: no loader runs here for the loader type {loader_type.value!r}")
    loading = PipelineLoader()
    for loader in LOADERS[loader_type]():
        loading.add_loader(loader)
    if loader_type == LoaderType.HTML_LOADER and path.suffix.lower() == ".json":
        # A page saved by the page downloaders: the page and its metadata, in one JSON file.
        saved = json.loads(path.read_text(encoding="utf-8"))
        return loading.load(saved["content"], element_metadata=saved["element_metadata"])
    # A path object: the HTML loaders take a str as the page's own text.
    return loading.load(path)


def parse(elements: list) -> list:
    parsing = PipelineParser()
    for parser in PARSERS.get(ParserRouter().route(elements)["parser_type"], list)():
        parsing.add_parser(parser)
    return parsing.parse(elements)


def main() -> None:
    path = pathlib.Path(sys.argv[1])
    loader_type = LoaderRouter().route(path)["loader_type"]
    elements = load(path, loader_type)
    if loader_type != LoaderType.JSON_ELEMENTS_LOADER:
        elements = parse(elements)   # a stored element list was parsed before it was stored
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
