"""The README's Python examples run as written, in order, as one session, on small files.

Each ```python block of README.md runs in a child process whose working folder holds the files
the examples name: report.pdf, and docs/ with one file of each kind the folder example routes.
A block fenced as ```python needs-service speaks to a model service or a search engine and is
not run.
"""

import json
import pathlib
import re
import shutil
import subprocess
import sys

import sorvane

ROOT = pathlib.Path(__file__).resolve().parents[2]
FIXTURES = ROOT / "tests" / "fixtures"
BUILD_PYTHON = pathlib.Path(sorvane.__file__).resolve().parents[1]
SERVICE_TAG = "needs-service"

# Where each file of the examples' working folder comes from.
WORKING_FILES = {
    "report.pdf": ROOT / "examples" / "sample.pdf",
    "docs/report.pdf": ROOT / "examples" / "sample.pdf",
    "docs/prices.csv": ROOT / "examples" / "sample.csv",
    "docs/letter.docx": FIXTURES / "docx" / "content.docx",
    "docs/sales.xlsx": FIXTURES / "xlsx" / "sales.xlsx",
    "docs/slides.pptx": FIXTURES / "pptx" / "counts.pptx",
    "docs/article.html": FIXTURES / "html" / "article.html",
    "docs/notes.md": FIXTURES / "txt" / "notes.md",
    "docs/picture.png": FIXTURES / "image" / "checkerboard.png",
}

# Runs the blocks handed in as JSON, each compiled under its place in the README so that a
# failure points at the README's own line.
RUNNER = """
import json, sys
namespace = {"__name__": "__main__"}
for block in json.load(open(sys.argv[1])):
    code = compile("\\n" * (block["line"] - 1) + block["source"], "README.md", "exec")
    exec(code, namespace)
"""


def python_blocks(markdown):
    """(first line number, fence tags, source) of every ```python block."""
    blocks = []
    lines = markdown.splitlines()
    at = 0
    while at < len(lines):
        fence = re.fullmatch(r"```python(.*)", lines[at])
        at += 1
        if not fence:
            continue
        first = at + 1
        body = []
        while lines[at] != "```":
            body.append(lines[at])
            at += 1
        at += 1
        blocks.append((first, fence.group(1).split(), "\n".join(body) + "\n"))
    return blocks


def test_every_python_block_of_the_readme_runs(tmp_path):
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    blocks = python_blocks(readme)
    runnable = [{"line": line, "source": source} for line, tags, source in blocks if SERVICE_TAG not in tags]
    assert runnable, "README.md has no Python example to run"
    assert all(tags in ([], [SERVICE_TAG]) for _, tags, _ in blocks), "a fence tag the test does not know"
    for name, origin in WORKING_FILES.items():
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(origin, tmp_path / name)
    (tmp_path / "blocks.json").write_text(json.dumps(runnable), encoding="utf-8")
    (tmp_path / "runner.py").write_text(RUNNER, encoding="utf-8")

    run = subprocess.run([sys.executable, "runner.py", "blocks.json"], cwd=tmp_path, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True, env={"PYTHONPATH": str(BUILD_PYTHON)})
    assert run.returncode == 0, run.stderr[-4000:]

    # The figures the README gives are the ones its examples print.
    measured = re.search(r"^\d+ of \d+ chunks past \d+ characters$", run.stdout, re.MULTILINE)
    assert measured and f"`{measured.group(0)}`" in readme, run.stdout
    # The folder example chunked every routed document it holds.
    for name in ("report.pdf", "letter.docx", "sales.xlsx", "prices.csv", "article.html", "notes.md", "slides.pptx"):
        assert re.search(rf"^{re.escape(name)}: [1-9]\d* chunks$", run.stdout, re.MULTILINE), (name, run.stdout)

