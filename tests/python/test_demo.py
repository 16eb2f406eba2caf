"""The demo's road on a web page as older manuals are written: ISO-8859-1, declared in a meta tag."""

import pathlib
import subprocess
import sys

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
