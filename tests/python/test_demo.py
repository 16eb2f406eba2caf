"""The demo's road from a file to chunks: each kind of file routed to its loaders and parsers."""

import json
import pathlib
import shutil
import subprocess
import sys

import pytest

import sorvane

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD_PYTHON = pathlib.Path(sorvane.__file__).resolve().parents[1]


def test_demo_reads_a_page_in_its_declared_character_set(tmp_path):
    page = tmp_path / "manual.html"
    page.write_bytes('<html><head><meta http-equiv="Content-Type" content="text/html; charset=ISO-8859-1">'
                     "<title>Manual</title></head><body><h1>Caf\u00e9 setup</h1><p>Na\u00efve steps \u00a9 2024.</p>"
                     "</body></html>".encode("iso-8859-1"))
    output = subprocess.run([sys.executable, str(ROOT / "examples" / "demo.py"), str(page)], check=True,
                            stdout=subprocess.PIPE, text=True, env={"PYTHONPATH": str(BUILD_PYTHON)}).stdout
    assert "Caf\u00e9 setup" in output and "Na\u00efve steps \u00a9 2024." in output
    assert "no chunks" not in output


SAVED_PAGE = {
    "content": "<html><head><title>Saved page</title></head><body><h1>Opening hours</h1>"
               "<p>Mondays closed.</p></body></html>",
    "element_metadata": {"source": "https://example.org/hours", "source_type": "html",
                         "loaded_datetime": "2024-05-01 10:00:00"},
}


@pytest.mark.parametrize("name, write, shown", [
    # A page the page downloaders saved: the page is loaded, not the JSON around it.
    ("hours.json", lambda path: path.write_text(json.dumps(SAVED_PAGE)),
     ["title         Saved page", "heading 1     Opening hours", "paragraph     Mondays closed."]),
    # A stored element list keeps the structure it was stored with.
    ("stored.json", lambda path: shutil.copyfile(ROOT / "tests/fixtures/json/chunked_elements.json", path),
     ["title         Quarterly report", "uncategorized Revenue grew."]),
    ("letter.docx", lambda path: shutil.copyfile(ROOT / "tests/fixtures/docx/content.docx", path),
     ["heading 1     Report"]),
    # No extension the router knows: the content says it is text.
    ("notes", lambda path: path.write_text("# Notes\n\nPlain words.\n"), ["paragraph     Plain words."]),
])
def test_demo_routes_each_kind_of_file_to_its_loader_and_parser(tmp_path, name, write, shown):
    document = tmp_path / name
    write(document)
    output = subprocess.run([sys.executable, str(ROOT / "examples" / "demo.py"), str(document)], check=True,
                            stdout=subprocess.PIPE, text=True, env={"PYTHONPATH": str(BUILD_PYTHON)}).stdout
    listed = output.split("\n\n", 1)[0].splitlines()
    assert all(f"  {line}" in listed for line in shown), output
    assert "no chunks" not in output
