"""Every component that keeps a logger offers it as `logger`, named as its kind of component
is named: after the instance's own class (so a subclass written in Python logs under its own
name), after the module of the concrete class, or after a fixed module."""

import importlib
import logging

import pytest

# A subclass defined here has this module as its module.
HERE = __name__


def subclass_of(cls):
    return type("Host" + cls.__name__, (cls,), {})


# (package, class, constructor arguments, the logger name of a subclass: "class" for its own
# class name, "module" for its own module, else a fixed name)
LOGGERS = [
    ("sorvane.loader", "PipelineLoader", (), "class"),
    ("sorvane.loader.csv", "PandasLoader", (), "class"),
    ("sorvane.loader.txt", "TXTLoader", (), "class"),
    ("sorvane.loader.json", "VantiroJSONLoader", (), "class"),
    ("sorvane.loader.pptx", "PythonPPTXLoader", (), "class"),
    ("sorvane.parser.document", "PPTXParser", (), "class"),
    ("sorvane.tvr_router", "DownloaderRouter", (), "class"),
    ("sorvane.tvr_router", "LoaderRouter", (), "class"),
    ("sorvane.tvr_router", "ParserRouter", (), "class"),
    ("sorvane.downloader.html", "HTMLFirecrawlDownloader", ("key",), "class"),
    ("sorvane.downloader.html", "HTMLDownloader", (), "class"),
    ("sorvane.data_generator", "ChunkRelationMetadataDataGenerator", (), "class"),
    ("sorvane.data_generator", "MultiModelImageCaptionDataGenerator", (), "class"),
    ("sorvane.data_generator", "LLMTextRewriteDataGenerator", (), "class"),
    ("sorvane.validator", "FileSizeValidator", (), "class"),
    ("sorvane.validator", "PageCountValidator", (), "class"),
    ("sorvane.downloader", "DirectFileURLDownloader", (), "module"),
    ("sorvane.downloader", "VantiroDownloader", ("http://127.0.0.1:9",), "module"),
    ("sorvane.downloader", "LumeqDownloader", ("http://127.0.0.1:9", "token"), "module"),
    ("sorvane.downloader.html", "PlaywrightDownloader", (), "sorvane.downloader.html.playwright_downloader"),
    ("sorvane.downloader.html", "RequestsDownloader", (), "sorvane.downloader.html.requests_downloader"),
]


@pytest.mark.parametrize("package, name, args, kind", LOGGERS, ids=[case[1] for case in LOGGERS])
def test_the_logger_attribute_and_its_name_in_a_subclass(package, name, args, kind):
    cls = getattr(importlib.import_module(package), name)
    base, sub = cls(*args), subclass_of(cls)(*args)
    assert isinstance(base.logger, logging.Logger) and isinstance(sub.logger, logging.Logger)
    if kind == "class":
        assert (base.logger.name, sub.logger.name) == (name, "Host" + name)
    elif kind == "module":
        assert (base.logger.name, sub.logger.name) == (cls.__module__, HERE)
    else:
        assert base.logger.name == sub.logger.name == kind


@pytest.mark.parametrize("module", [
    "sorvane.parser.image.image_plain_small_filter_parser",
    "sorvane.loader.google.google_docs_json_loader",
    "sorvane.indexer.vector.utils.vector_db_utils",
])
def test_module_loggers(module):
    logger = importlib.import_module(module).logger
    assert isinstance(logger, logging.Logger) and logger.name == module


def test_a_subclass_may_set_its_own_logger():
    from sorvane.loader.txt import TXTLoader

    class Quiet(TXTLoader):
        def __init__(self):
            super().__init__()
            self.logger = logging.getLogger("quiet")

    assert Quiet().logger.name == "quiet"
    assert TXTLoader().logger.name == "TXTLoader"  # set on the instance, not on the class


def names_of(caplog):
    return {record.name for record in caplog.records}


# What the native work of a subclass writes goes to the subclass's logger.
def test_native_work_logs_under_the_subclass_name(fixtures, tmp_path, caplog):
    from sorvane.loader.csv import PandasLoader
    from sorvane.loader.json import VantiroJSONLoader
    from sorvane.loader.pptx import PythonPPTXLoader
    from sorvane.loader.txt import TXTLoader
    from sorvane.parser.document import PPTXParser

    calls = [
        (PandasLoader, lambda loader: loader.load(str(fixtures / "csv" / "DATA.TSV"))),
        (TXTLoader, lambda loader: loader.is_text_file(str(fixtures / "txt" / "tiny.png"))),
        (VantiroJSONLoader, lambda loader: loader.load(str(fixtures / "json" / "crawl_records.json"))),
        (PythonPPTXLoader, lambda loader: loader.load(str(fixtures / "pptx" / "deck.pptx"))),
        (PPTXParser, lambda parser: parser.parse([])),
    ]
    for cls, call in calls:
        sub = subclass_of(cls)
        caplog.clear()
        with caplog.at_level(logging.DEBUG):
            call(sub())
        assert names_of(caplog) == {sub.__name__}, cls.__name__
        caplog.clear()
        with caplog.at_level(logging.DEBUG):
            call(cls())
        assert names_of(caplog) == {cls.__name__}, cls.__name__
