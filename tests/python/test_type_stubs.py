"""The package's stubs as a caller's type checker reads them: what the main operations answer, the
subclasses a caller writes as the README invites, and the README examples' extraction."""

import importlib.machinery
import os
import pathlib
import re
import subprocess
import sys
import textwrap
import types

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
CONFIG = ROOT / "mypy.ini"
ELEMENTS = "builtins.list[builtins.dict[builtins.str, Any]]"


def run_mypy(tmp_path, source, config=CONFIG):
    """mypy on one module of a caller, checked against the source tree's stubs; by default with the
    project's strict settings, with config=None as a caller's mypy runs out of the box."""
    module = tmp_path / "caller.py"
    module.write_text(textwrap.dedent(source), encoding="utf-8")
    if config is None:
        config = tmp_path / "defaults.ini"
        config.write_text("[mypy]\n", encoding="utf-8")
    environment = dict(os.environ, MYPYPATH=str(ROOT / "python"))
    return subprocess.run([sys.executable, "-m", "mypy", "--config-file", str(config), "--no-incremental",
                           "--cache-dir", str(tmp_path / "cache"), str(module)],
                          cwd=tmp_path, env=environment, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


REVEALED = {
    "PyMuPDFLoader().load('a.pdf')": ELEMENTS,
    "PipelineLoader().load('a.pdf')": ELEMENTS,
    "PDFParser().parse([])": ELEMENTS,
    "PipelineParser().parse([])": ELEMENTS,
    "StructuredElementChunker().chunk([])": ELEMENTS,
    "ChunkRelationMetadataDataGenerator().generate([])": ELEMENTS,
    "LLMTextRewriteDataGenerator().generate([])": ELEMENTS,
    "PipelineValidator().add_validator(FileSizeValidator())":
        "sorvane.validator.pipeline_validator.PipelineValidator",
    "PipelineValidator().validate(ValidatorInput.from_path('a.pdf'))":
        "builtins.list[sorvane.validator.model.validator_result.ValidatorResult]",
    "ValidatorInput.from_path('a.pdf')": "sorvane.validator.model.validator_input.ValidatorInput",
    "VectorDBIndexer().get_file_chunks('file-1')": "builtins.dict[builtins.str, Any]",
    "HybridCache().retrieve('key')": f"Union[{ELEMENTS}, None]",
    "PipelineLoader().logger": "logging.Logger",
    "StructuredElementChunker().text_splitter": "sorvane.platform.text_splitter.TextSplitter",
    "HTMLJsonProcessor().process_item([])": "builtins.list[sorvane.model.element.Element]",
    "GoogleDocsJSONLoader()._build_table_grid({}, {}, {}, {}, {}, Counter())":
        "builtins.list[builtins.list[builtins.str]]",
    # The crawl framework's own Python code, its postponed annotations read by the stub maker.
    "Response('https://example.org/').follow('/next')": "sorvane.platform.crawler.Request",
    "Response('https://example.org/').css('a::attr(href)').getall()": "builtins.list[builtins.str]",
    "Headers({'Content-Type': 'text/html'}).get('content-type')": "Union[builtins.bytes, None]",
    "ScrapeSpider.from_crawler(CrawlerProcess().create_crawler(ScrapeSpider))":
        "sorvane.downloader.html.scraper.scraper.spiders.scrape_spider.ScrapeSpider",
}


@pytest.fixture(scope="module")
def revealed(tmp_path_factory):
    """The type mypy reveals for each expression of REVEALED, by expression."""
    lines = ["from collections import Counter",
             "from sorvane.chunker.structured_element import StructuredElementChunker",
             "from sorvane.data_generator import ChunkRelationMetadataDataGenerator, LLMTextRewriteDataGenerator",
             "from sorvane.indexer.vector import VectorDBIndexer",
             "from sorvane.loader import PipelineLoader",
             "from sorvane.loader.pdf import PyMuPDFLoader",
             "from sorvane.parser import PipelineParser",
             "from sorvane.parser.document import PDFParser",
             "from sorvane.platform.datastore import HybridCache",
             "from sorvane.validator import FileSizeValidator, PipelineValidator",
             "from sorvane.validator.model import ValidatorInput",
             "from sorvane.loader.google import GoogleDocsJSONLoader",
             "from sorvane.parser.html.nested.html_json_processor import HTMLJsonProcessor",
             "from sorvane.platform.crawler import CrawlerProcess, Headers, Response",
             "from sorvane.downloader.html.scraper.scraper.spiders.scrape_spider import ScrapeSpider"]
    first = len(lines) + 1
    lines += [f"reveal_type({expression})" for expression in REVEALED]
    result = run_mypy(tmp_path_factory.mktemp("revealed"), "\n".join(lines) + "\n")
    found = {}
    for number, text in re.findall(r"caller\.py:(\d+): note: Revealed type is \"(.*)\"", result.stdout):
        found[list(REVEALED)[int(number) - first]] = text
    assert len(found) == len(REVEALED), result.stdout
    return found


@pytest.mark.parametrize("expression", list(REVEALED))
def test_operations_answer_the_types_their_contracts_give(revealed, expression):
    assert revealed[expression] == REVEALED[expression]


CALLER_SUBCLASSES = {
    # The README's own example leaves list bare and kwargs unannotated, as a caller whose mypy
    # runs with its defaults may; the others pass the project's strict settings as well.
    "loader, defaults": """
        from typing import Any, Optional
        from sorvane.loader.base_loader import BaseLoader

        class CustomLoader(BaseLoader):
            def load(self, source: str, loaded_elements: Optional[list] = None, **kwargs) -> list[dict[str, Any]]:
                return [{"text": source, "structure": "paragraph", "metadata": {}}]
        """,
    "parser": """
        from typing import Any
        from sorvane.parser.base_parser import BaseParser

        class CustomParser(BaseParser):
            def parse(self, loaded_elements: list[dict[str, Any]], **kwargs: Any) -> list[dict[str, Any]]:
                return [element for element in loaded_elements if element["text"]]
        """,
    "chunker": """
        from typing import Any
        from sorvane.chunker.base_chunker import BaseChunker

        class CustomChunker(BaseChunker):
            def chunk(self, elements: list[dict[str, Any]], **kwargs: Any) -> list[dict[str, Any]]:
                return elements
        """,
    "validator": """
        from sorvane.validator.base_validator import BaseValidator
        from sorvane.validator.model import ValidatorInput, ValidatorResult

        class NameValidator(BaseValidator):
            def _validate(self, file_validation_input: ValidatorInput) -> ValidatorResult:
                return ValidatorResult(is_valid=bool(file_validation_input.name), source_validator="names")
        """,
}


@pytest.mark.parametrize("name", list(CALLER_SUBCLASSES))
def test_a_subclass_written_as_the_readme_invites_passes_mypy(tmp_path, name):
    config = None if name.endswith("defaults") else CONFIG
    result = run_mypy(tmp_path, textwrap.dedent(CALLER_SUBCLASSES[name]) + "\nreveal_type(1)\n", config)
    # The revealed note shows that mypy read the module and did not stop at an import.
    assert "Revealed type is" in result.stdout, result.stdout
    assert " error: " not in result.stdout, result.stdout


@pytest.mark.parametrize("source, refused", [
    ("""
        from sorvane.loader.base_loader import BaseLoader

        class CustomLoader(BaseLoader):
            def load(self, source: str, loaded_elements: None = None, **kwargs: object) -> int:
                return 0
        """, "incompatible with supertype"),
    ("""
        from sorvane.parser.document import PDFParser
        PDFParser().parse("not a list")
        """, "incompatible type"),
    ("""
        from sorvane.validator import PipelineValidator
        PipelineValidator().add_validator("not a validator")
        """, "incompatible type"),
    # A downloader's own entry names its source; the output directory comes from the contract's.
    ("""
        from sorvane.downloader.html.playwright_downloader import PlaywrightDownloader
        PlaywrightDownloader().download("https://example.org/", 3)
        """, "incompatible type"),
    ("""
        from sorvane.platform.crawler import Request
        Request("https://example.org/", priority="high")
        """, "incompatible type"),
    ("""
        from sorvane.utils.async_utils import run_async_in_sync
        run_async_in_sync(3)
        """, "incompatible type"),
], ids=["loader-answering-int", "parse-of-a-str", "validator-of-a-str", "download-into-a-number",
        "request-priority-of-a-str", "running-a-number"])
def test_mypy_refuses_what_the_contracts_do_not_allow(tmp_path, source, refused):
    result = run_mypy(tmp_path, source)
    assert result.returncode == 1, result.stdout
    assert refused in result.stdout, result.stdout


def check_types_script():
    loader = importlib.machinery.SourceFileLoader("check_types", str(ROOT / "scripts" / "check-types"))
    module = types.ModuleType("check_types")
    module.__file__ = loader.path
    loader.exec_module(module)
    return module


def test_readme_examples_keep_their_lines_and_only_python_blocks():
    readme = textwrap.dedent("""\
        # Title
        ```sh
        pip install x
        ```
        Text.
        ```python
        a = 1
        ```
        1. A step:
           ```python
           b: str = a
           ```
        ```
        c = 3
        ```
        """)
    extracted = check_types_script().readme_examples(readme).splitlines()
    assert len(extracted) == len(readme.splitlines())
    assert extracted[6] == "a = 1"
    assert extracted[10] == "b: str = a"
    assert [line for line in extracted if line] == ["a = 1", "b: str = a"]
