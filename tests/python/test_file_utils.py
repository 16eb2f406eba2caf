import json
import os
import signal
import stat
import subprocess
import sys

import pandas as pd
import pytest

from sorvane.utils.file_utils import (
    create_folder,
    create_full_path,
    read_json_file,
    save_file,
    save_to_csv,
    save_to_json,
)

RICH = {
    "element_metadata": {"source": "https://example.org/a?b=1", "title": "Caf\u00e9 \u20ac \U0001F600"},
    "content": "line\nbreak\ttab \"quoted\" back\\slash \x01 \x7f",
    "numbers": [0, -7, 2**63 - 1, 1.0, 0.1, 1e-05, 1.5e16, -0.0],
    "flags": [True, False, None],
    "empty": {"list": [], "dict": {}},
    "nested": [[1, [2, {"k": []}]], {}],
}


@pytest.mark.parametrize("value", [RICH, [RICH, {"a": 1}], [], {}, ["\u00e9"], {"z": 1, "a": 2}])
def test_save_to_json_writes_the_host_layout(tmp_path, value):
    folder = tmp_path / "new" / "nested"
    path = save_to_json(value, str(folder), "page")
    assert path == str(folder / "page.json")
    data = (folder / "page.json").read_bytes()
    assert data == json.dumps(value, indent=4, ensure_ascii=True).encode("ascii")
    assert read_json_file(path) == value


def test_read_json_file_keeps_order_and_number_kinds(tmp_path):
    path = tmp_path / "ordered.json"
    path.write_text('{"z": 1, "a": 1.0, "m": [1, 2.5, "x"], "z": 3}', encoding="utf-8")
    value = read_json_file(str(path))
    assert list(value) == ["z", "a", "m"]
    assert value == {"z": 3, "a": 1.0, "m": [1, 2.5, "x"]}
    assert type(value["z"]) is int and type(value["a"]) is float


def test_save_to_json_replaces_and_keeps_old_content_on_failure(tmp_path):
    path = save_to_json({"long": "x" * 100}, str(tmp_path), "page")
    save_to_json([], str(tmp_path), "page")
    assert open(path, encoding="utf-8").read() == "[]"
    with pytest.raises(ValueError):
        save_to_json({"bad": float("nan")}, str(tmp_path), "page")
    with pytest.raises(TypeError):
        save_to_json({"bad": object()}, str(tmp_path), "page")
    assert open(path, encoding="utf-8").read() == "[]"
    assert os.listdir(tmp_path) == ["page.json"]  # no temporary file left behind


def test_save_to_json_creates_the_folder_before_checking_values(tmp_path):
    folder = tmp_path / "made"
    with pytest.raises(TypeError):
        save_to_json([{"a": {1, 2}}], str(folder), "page")
    assert folder.is_dir() and os.listdir(folder) == []


def test_save_file(tmp_path):
    target = tmp_path / "links.txt"
    save_file("a\u00e9\nb" * 10, str(target))
    save_file("short", str(target))
    assert target.read_bytes() == b"short"
    with pytest.raises(FileNotFoundError):
        save_file("x", str(tmp_path / "missing" / "f.txt"))
    with pytest.raises(IsADirectoryError):
        save_file("x", str(tmp_path))
    assert sorted(os.listdir(tmp_path)) == ["links.txt"]


def test_a_writer_killed_mid_write_leaves_nothing_for_good(tmp_path):
    # The file size limit stops the writer with SIGXFSZ a megabyte into its 8 MiB.
    target = tmp_path / "big.txt"
    code = (
        "import resource, signal\n"
        "signal.signal(signal.SIGXFSZ, signal.SIG_DFL)\n"  # the interpreter ignores it
        "resource.setrlimit(resource.RLIMIT_CORE, (0, 0))\n"
        "resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))\n"
        "from sorvane.utils.file_utils import save_file\n"
        f"save_file('x' * (8 << 20), {str(target)!r})\n"
    )
    run = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True)
    assert run.returncode == -signal.SIGXFSZ, run.stderr
    save_file("small", str(target))
    assert os.listdir(tmp_path) == ["big.txt"] and target.read_text() == "small"


def test_written_files_keep_modes(tmp_path):
    mask = os.umask(0o027)
    try:
        fresh = tmp_path / "fresh.txt"
        save_file("x", str(fresh))
        assert stat.S_IMODE(fresh.stat().st_mode) == 0o640
    finally:
        os.umask(mask)
    kept = tmp_path / "kept.txt"
    kept.write_text("old")
    kept.chmod(0o600)
    save_file("new", str(kept))
    assert stat.S_IMODE(kept.stat().st_mode) == 0o600 and kept.read_text() == "new"


@pytest.mark.parametrize("save, name, content", [
    (lambda folder: save_to_json({"a": 1}, str(folder), "page"), "page.json", '{\n    "a": 1\n}'),
    (lambda folder: save_file("plain text", str(folder / "links.txt")), "links.txt", "plain text"),
    (lambda folder: save_to_csv([{"a": 1}], str(folder), "page"), "page.csv", "a\n1\n"),
])
@pytest.mark.parametrize("dangling", [False, True])
def test_a_link_at_the_destination_is_replaced_not_written_through(tmp_path, save, name, content, dangling):
    outside = tmp_path / "outside.txt"
    if not dangling:
        outside.write_text("keep me")
        outside.chmod(0o600)
    folder = tmp_path / "out"
    folder.mkdir()
    (folder / name).symlink_to(outside)
    save(folder)
    written = folder / name
    assert not written.is_symlink() and written.is_file()
    assert written.read_text() == content
    if dangling:
        assert not outside.exists()
    else:
        assert outside.read_text() == "keep me" and stat.S_IMODE(outside.stat().st_mode) == 0o600
    assert sorted(os.listdir(folder)) == [name]


def test_save_to_csv_matches_the_data_frame_export(tmp_path):
    records = [
        {"name": "a,b", "quote": 'say "hi"', "slash": "back\\slash"},
        {"text": "line\nbreak", "name": "", "extra": "\u00e9"},
        {"quote": "plain"},
    ]
    save_to_csv(records, str(tmp_path / "out"), "table")
    ours = (tmp_path / "out" / "table.csv").read_bytes()
    pd.DataFrame(records).to_csv(tmp_path / "peer.csv", index=False, sep=",", escapechar="\\")
    assert ours == (tmp_path / "peer.csv").read_bytes()
    assert ours.splitlines()[0] == b"name,quote,slash,text,extra"


def test_save_to_csv_cell_forms(tmp_path):
    save_to_csv([{"i": 1, "f": 0.5, "b": True, "n": None, "l": [1, "x"], "d": {"k": 1}}, {"i": 2}],
                str(tmp_path), "forms")
    # Integers stay integers where a key is missing (no 1.0), lists and objects as JSON text.
    assert (tmp_path / "forms.csv").read_text() == 'i,f,b,n,l,d\n1,0.5,True,,"[1, ""x""]","{""k"": 1}"\n2,,,,,\n'


def test_save_to_csv_quotes_carriage_returns_so_they_read_back(tmp_path):
    save_to_csv([{"a": "cr\rinside", "b": "z"}], str(tmp_path), "cr")
    frame = pd.read_csv(tmp_path / "cr.csv", dtype=str, keep_default_na=False)
    assert frame.to_numpy().tolist() == [["cr\rinside", "z"]]


@pytest.mark.parametrize("elements", [{"a": 1}, [1, 2], [{"a": 1}, "x"]])
def test_save_to_csv_wants_a_list_of_dictionaries(tmp_path, elements):
    with pytest.raises(TypeError):
        save_to_csv(elements, str(tmp_path), "bad")
    assert os.listdir(tmp_path) == []


def test_create_folder(tmp_path):
    nested = tmp_path / "a" / "b" / ".." / "c"
    create_folder(str(nested))
    assert (tmp_path / "a" / "c").is_dir() and (tmp_path / "a" / "b").is_dir()
    create_folder(str(nested))  # exists: nothing happens
    plain = tmp_path / "file"
    plain.write_text("keep")
    create_folder(str(plain))
    assert plain.read_text() == "keep"
    with pytest.raises(NotADirectoryError):
        create_folder(str(plain / "sub"))
    with pytest.raises(FileNotFoundError):
        create_folder("")


@pytest.mark.parametrize("arguments, expected", [
    (("out", "page", "json"), "out/page.json"),
    (("out/", "page", "json"), "out/page.json"),
    (("", "page", "json"), "page.json"),
    (("out", "page", ".json"), "out/page..json"),
    (("out", "page.json", "json"), "out/page.json.json"),
    (("out", "/abs/page", "txt"), "/abs/page.txt"),
    (("a/../b", "p", "csv"), "a/../b/p.csv"),
])
def test_create_full_path(arguments, expected):
    assert create_full_path(*arguments) == expected
    assert create_full_path(dir_path=arguments[0], filename=arguments[1], file_extension=arguments[2]) == expected


def test_read_json_file_errors(tmp_path):
    with pytest.raises(FileNotFoundError):
        read_json_file(str(tmp_path / "missing.json"))
    with pytest.raises(IsADirectoryError):
        read_json_file(str(tmp_path))
    broken = tmp_path / "broken.json"
    broken.write_bytes(b'["ok", "\xff"]')
    with pytest.raises(UnicodeDecodeError) as caught:
        read_json_file(str(broken))
    assert (caught.value.start, caught.value.reason) == (8, "invalid start byte")


@pytest.mark.parametrize("content, match", [
    # The host's decoder names the same positions (in characters).
    ('{"a": 1,\n "b": }', r"line 2 column 7 \(char 15\)$"),
    ('{"\u00e9": 1,\n "\u20ac": }', r"line 2 column 7 \(char 15\)$"),
    ("\ufeff[]", r"^Unexpected UTF-8 BOM \(decode using utf-8-sig\): line 1 column 1 \(char 0\)$"),
    ("[NaN]", r"line 1 column 2 \(char 1\)$"),
    ('{"x": -Infinity}', "line 1 column"),
    ("[" * 5000 + "]" * 5000, r"^JSON nested deeper than 500 levels: line 1 column 501 \(char 500\)$"),
    # A raw NUL is no end of the text: what follows it is not dropped.
    ('[]\0{"garbage', r"^Unexpected NUL character: line 1 column 3 \(char 2\)$"),
    ('{"\u00e9": [1,\n 2\0]}', r"^Unexpected NUL character: line 2 column 3 \(char 12\)$"),
    ('["a\0"]', r"control character U\+0000 \(NUL\) must be escaped.*line 1 column 4 \(char 3\)$"),
])
def test_read_json_file_refuses_what_is_not_plain_json(tmp_path, content, match):
    broken = tmp_path / "broken.json"
    broken.write_text(content, encoding="utf-8")
    with pytest.raises(ValueError, match=match):
        read_json_file(str(broken))


LONE_SURROGATES = [
    "\ud800",
    ["a\udfffb", "\udc00\ud800", "\U0001F600\ud83d", "\ud83d"],
    {"\ud800key": "value", "plain": "\udbff\x00\udc00", "\x00\ud800\x00": ["\x00", "x\x00y"]},
    {"k": [{"s": "\ud800", "n": [2**70, "\x00sorvane-number:0"]}]},
]


@pytest.mark.parametrize("value", LONE_SURROGATES)
def test_read_json_file_reads_back_lone_surrogates_as_the_host_does(tmp_path, value):
    path = save_to_json(value, str(tmp_path), "lone")
    text = open(path, encoding="utf-8").read()
    assert read_json_file(path) == json.loads(text) == value


@pytest.mark.parametrize("content", ['["\\ud800", }', '{"\\udc00": 1,\n "\\u00e9\\ud800": }',
                                     '["\\ud800"] x'])
def test_faults_after_a_lone_surrogate_are_placed_as_the_host_places_them(tmp_path, content):
    path = tmp_path / "broken.json"
    path.write_text(content, encoding="utf-8")
    with pytest.raises(json.JSONDecodeError) as expected:
        json.loads(content)
    with pytest.raises(ValueError) as raised:
        read_json_file(str(path))
    place = f"line {expected.value.lineno} column {expected.value.colno} (char {expected.value.pos})"
    assert str(raised.value).endswith(": " + place)


def test_read_json_file_reads_numbers_beyond_a_double_as_the_host_does(tmp_path):
    import json
    import math

    digits = "9" * 400
    text = f'{{"x": [1e400, -1e999, 1e-400, {digits}, -{digits}], "s": "1e400"}}'
    path = tmp_path / "numbers.json"
    path.write_text(text, encoding="utf-8")
    value = read_json_file(str(path))
    assert value == json.loads(text)
    assert value["x"][0] == math.inf and value["x"][1] == -math.inf and value["x"][3] == int(digits)


def test_read_json_file_takes_the_deepest_nesting_allowed(tmp_path):
    deep = tmp_path / "deep.json"
    deep.write_text("[" * 500 + "]" * 500, encoding="utf-8")
    value = read_json_file(str(deep))
    for _ in range(499):
        value = value[0]
    assert value == []
