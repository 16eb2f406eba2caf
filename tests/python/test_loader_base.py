import os

import pytest

from sorvane.loader.base_loader import BaseLoader
from sorvane.loader.exception import UnsupportedFileExtensionError, VideoConversionError
from sorvane.loader.loader_utils import create_base_element_metadata, trim_table_empty_cells, validate_file_extension


def test_abstract_loader_cannot_be_instantiated():
    class Incomplete(BaseLoader):
        pass

    for cls in (BaseLoader, Incomplete):
        with pytest.raises(TypeError, match="abstract method load"):
            cls()

    class Complete(BaseLoader):
        def load(self, source, loaded_elements=None, **options):
            return [source, options]

    assert Complete().load("x", flag=True) == ["x", {"flag": True}]


def test_subclass_init_need_not_call_the_base():
    class OwnInit(BaseLoader):
        def __init__(self, setting):
            self.setting = setting

        def load(self, source, loaded_elements=None, **options):
            return [self.setting]

    class OwnInitNoLoad(BaseLoader):
        def __init__(self):
            self.setting = 1

    assert OwnInit("s").load("x") == ["s"]
    with pytest.raises(TypeError, match="abstract method load"):
        OwnInitNoLoad()


class CheckedLoader(BaseLoader):
    @validate_file_extension(["csv", "tsv"], "Checked Loader")
    def load(self, source, loaded_elements=None, **options):
        return source


@pytest.mark.parametrize("source, refused", [
    ("a.csv", None), ("DATA.TSV", None), ("a.b.csv", None),
    ("a.txt", "txt"), ("report", "report"), ("report.", ""), ("dir.old/report", "old/report"),
    ("x.csv?x=1", "csv?x=1"), ("file.TXT", "TXT"),
])
def test_extension_check(source, refused):
    if refused is None:
        assert CheckedLoader().load(source) == source
        assert CheckedLoader().load(source=source) == source
        return
    with pytest.raises(UnsupportedFileExtensionError) as raised:
        CheckedLoader().load(source)
    assert raised.value.message == f"File extension {refused!r} is not supported for 'Checked Loader'"
    assert str(raised.value) == raised.value.message


def test_extension_check_needs_a_source():
    with pytest.raises(KeyError) as raised:
        CheckedLoader().load()
    assert raised.value.args == ("source",)


def test_exception_messages_quote_as_the_host_does():
    assert UnsupportedFileExtensionError("", "X").message == "File extension '' is not supported for 'X'"
    assert UnsupportedFileExtensionError("a'b", "X").message == "File extension \"a'b\" is not supported for 'X'"
    assert UnsupportedFileExtensionError("a'\"b", "X").message == "File extension 'a\\'\"b' is not supported for 'X'"
    error = VideoConversionError("it's.mp4", "no audio")
    assert str(error) == "Video to audio conversion failed for 'it's.mp4': no audio"
    assert not isinstance(error, ValueError) and isinstance(error, Exception)


def test_base_metadata(tmp_path):
    path = tmp_path / "reports" / "q1.pdf"
    path.parent.mkdir()
    path.write_text("x")
    assert create_base_element_metadata(str(path), "pdf").source == "q1.pdf"
    os.chdir(tmp_path)
    assert create_base_element_metadata("reports/q1.pdf", "pdf").source == "q1.pdf"
    for unchanged in ("https://x.org/q1.pdf", str(tmp_path / "reports"), str(tmp_path / "missing.pdf")):
        assert create_base_element_metadata(unchanged, "pdf").source == unchanged
    metadata = create_base_element_metadata("x", "txt")
    assert list(metadata.model_dump()) == ["source", "source_type", "loaded_datetime"]
    assert len(metadata.loaded_datetime) == 19


@pytest.mark.parametrize("table, trimmed", [
    ([["a", "b", ""], ["", " ", ""], ["c", " ", "d", "  "]], [["a", "b", ""], ["c", " ", "d"]]),
    ([["", "x"], [], ["y"]], [["", "x"], ["y", ""]]),
    ([], []),
    ([[" ", "\u00a0"], [""]], []),
])
def test_trim_table_empty_cells(table, trimmed):
    copy = [list(row) for row in table]
    assert trim_table_empty_cells(table) == trimmed
    assert table == copy
