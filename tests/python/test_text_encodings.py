"""Encodings as Python names them: every spelling of its codec registry reads a file the way
Python's own decode does, in each loader that takes encoding=; a name it does not know is
refused as Python refuses it; a file that does not decode is named in the error."""

import json
import pickle

import pytest

from sorvane.loader.csv import PandasLoader
from sorvane.loader.html import HTMLFlatLoader, HTMLNestedLoader
from sorvane.loader.txt import TXTLoader

LATIN = "Crème brûlée à côté"
TEXTS = {
    "latin": LATIN,
    "western": LATIN + " – “quoted” €",
    "cyrillic": "Привет, мир",
    "japanese": "日本語のテキスト",
    "simplified": "简体中文文本",
    "traditional": "繁體中文文字",
    "korean": "한국어 텍스트",
    "thai": "ภาษาไทย",
    "ascii": "plain text",
    # Control characters, which the DOS code pages keep as they are.
    "dos_latin": "Café\x7f au lait",
    "dos_cyrillic": "Привет\x7f мир",
    "any": LATIN + " – Привет 日本語 😀",
}
# A spelling Python's codec registry accepts, and the text it is given in.
SPELLINGS = [
    ("latin-1", "latin"), ("iso8859_1", "latin"), ("latin1", "latin"), ("L1", "latin"), ("ISO-8859-1", "latin"),
    ("iso-8859-15", "latin"), ("utf8", "any"), ("UTF_8", "any"), ("u8", "any"), ("utf-8-sig", "any"),
    ("utf-16", "any"), ("utf_16_be", "any"), ("UTF-32LE", "any"), ("cp1252", "western"),
    ("windows-1252", "western"), ("mac_roman", "latin"), ("cp437", "latin"), ("437", "dos_latin"),
    ("866", "cyrillic"), ("IBM866", "dos_cyrillic"),
    ("koi8_r", "cyrillic"), ("cp1251", "cyrillic"), ("shift_jis", "japanese"), ("sjis", "japanese"),
    ("cp932", "japanese"), ("euc_jp", "japanese"), ("iso2022_jp", "japanese"), ("gb2312", "simplified"),
    ("gbk", "simplified"), ("gb18030", "simplified"), ("big5", "traditional"), ("euc_kr", "korean"),
    ("tis-620", "thai"), ("us-ascii", "ascii"),
]
IDS = [spelling for spelling, _ in SPELLINGS]


def page_text(loaded):
    return json.dumps(loaded, ensure_ascii=False)


@pytest.mark.parametrize("loader_class", [HTMLFlatLoader, HTMLNestedLoader])
@pytest.mark.parametrize("spelling, text", SPELLINGS, ids=IDS)
def test_html_loaders_read_every_spelling_as_python_decodes(tmp_path, loader_class, spelling, text):
    data = f"<html><body><p>{TEXTS[text]}</p></body></html>".encode(spelling)
    path = tmp_path / "page.html"
    path.write_bytes(data)
    decoded = data.decode(spelling)
    expected = decoded[decoded.index("<p>") + 3:decoded.index("</p>")]
    assert expected == TEXTS[text]
    assert json.dumps(expected, ensure_ascii=False)[1:-1] in page_text(loader_class().load(path, encoding=spelling))


@pytest.mark.parametrize("spelling, text", SPELLINGS, ids=IDS)
def test_the_csv_loader_reads_every_spelling_as_python_decodes(tmp_path, spelling, text):
    data = f"name;note\n{TEXTS[text]};x\n".encode(spelling)
    path = tmp_path / "table.csv"
    path.write_bytes(data)
    rows = [line.split(";") for line in data.decode(spelling).lstrip("\ufeff").splitlines()]
    loader = PandasLoader()
    # The separator is found in the decoded text, so detection reads the spelling too.
    assert loader._detect_separator(str(path), encoding=spelling) == ";"
    (element,) = loader.load(str(path), encoding=spelling)
    assert element["metadata"]["raw_table"] == rows


UNKNOWN = ["no-such-set", "rot13", "base64", "idna", "latin-1x"]


@pytest.mark.parametrize("encoding", UNKNOWN)
@pytest.mark.parametrize("load", [
    lambda path, encoding: HTMLFlatLoader().load(path, encoding=encoding),
    lambda path, encoding: HTMLNestedLoader().load(path, encoding=encoding),
    lambda path, encoding: PandasLoader().load(str(path), encoding=encoding, sep=","),
], ids=["flat", "nested", "csv"])
def test_an_encoding_python_cannot_read_text_with_is_refused_naming_it(tmp_path, load, encoding):
    path = tmp_path / "page.csv"
    path.write_bytes(b"<html><body><p>x</p></body></html>")
    with pytest.raises(LookupError, match=encoding) as refused:
        load(path, encoding)
    assert type(refused.value) is LookupError
    assert pickle.loads(pickle.dumps(refused.value)).args == refused.value.args


@pytest.mark.parametrize("load, data", [
    (lambda path: TXTLoader().load(str(path)), b"one\ncaf\xe9\n"),
    (lambda path: PandasLoader().load(str(path), sep=","), b"a,b\ncaf\xe9,1\n"),
    (lambda path: PandasLoader().load(str(path), sep=",", encoding="cp1252"), b"a,b\nx\x81,1\n"),
], ids=["txt", "csv_utf8", "csv_cp1252"])
def test_a_file_that_does_not_decode_is_named_in_the_error(tmp_path, load, data):
    path = tmp_path / "name with spaces.csv"
    path.write_bytes(data)
    with pytest.raises(UnicodeDecodeError) as refused:
        load(path)
    error = refused.value
    assert error.object[error.start:error.end] in (b"\xe9", b"\x81")
    assert any(str(path) in note for note in error.__notes__)
    copy = pickle.loads(pickle.dumps(error))
    assert type(copy) is UnicodeDecodeError
    assert copy.args == error.args and copy.__notes__ == error.__notes__
