"""Checks that two builds give the same element lists from both HTML loaders.

    /usr/bin/python3 bench/html_same_output.py OTHER_PYTHONPATH [THIS_PYTHONPATH]

Loads the benchmark pages (generated into /tmp when missing), the real manuals of
real_html_pages.py and every HTML file under tests/fixtures with HTMLFlatLoader and
HTMLNestedLoader in each build, with the page's own metadata and with two kinds of caller
metadata, and compares the full results as json.dumps text. The load time stamp is the only
field that may differ and is blanked first. Exits non-zero on the first page whose output
differs, naming the first differing element.
"""

import glob
import hashlib
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

DUMP = r"""
import hashlib, json, sys
from sorvane.loader.html import HTMLFlatLoader, HTMLNestedLoader

def blank(value):
    if isinstance(value, dict):
        return {k: ("" if k == "loaded_datetime" else blank(v)) for k, v in value.items()}
    if isinstance(value, list):
        return [blank(v) for v in value]
    return value

base = {"source": "https://ex.org/docs/page.html", "source_type": "html", "loaded_datetime": "2000-01-01 00:00:00"}
variants = (("own", {}), ("caller", {"element_metadata": {**base, "lang": "en"}}),
            ("caller_path", {"element_metadata": {**base, "html_tags": ["main"], "authors": ["a"]}}))
out = {}
for path in sys.argv[1:]:
    with open(path, encoding="utf-8", errors="surrogateescape") as handle:
        page = handle.read()
    for name, loader in (("flat", HTMLFlatLoader()), ("nested", HTMLNestedLoader())):
        for variant, options in variants:
            try:
                result = blank(loader.load(page, **options))
                lines = [json.dumps(e, ensure_ascii=False) for e in result] if isinstance(result, list) else [json.dumps(result)]
            except Exception as error:  # the same failure is the same output
                lines = [f"{type(error).__name__}: {error}"]
            out[f"{path} {name} {variant}"] = lines
json.dump(out, sys.stdout)
"""


def run(pythonpath, pages):
    env = dict(os.environ, PYTHONPATH=pythonpath)
    done = subprocess.run([sys.executable, "-c", DUMP, *pages], env=env, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"html_same_output: the build at {pythonpath} failed:\n{done.stderr}")
    return json.loads(done.stdout)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    other = sys.argv[1]
    this = sys.argv[2] if len(sys.argv) > 2 else os.environ.get("PYTHONPATH", "")
    sys.path.insert(0, HERE)
    from generate_html import PATH, PATH_DOUBLE, write_page
    from real_html_pages import page_paths

    if not os.path.exists(PATH):
        write_page(PATH, 5)
    if not os.path.exists(PATH_DOUBLE):
        write_page(PATH_DOUBLE, 10)
    fixtures = sorted(glob.glob(os.path.join(ROOT, "tests", "fixtures", "**", "*.htm*"), recursive=True))
    pages = [PATH, PATH_DOUBLE] + page_paths() + fixtures
    expected, actual = run(other, pages), run(this, pages)
    failed = False
    for key in expected:
        a, b = expected[key], actual.get(key)
        if a == b:
            digest = hashlib.sha256("\n".join(a).encode("utf-8", "surrogatepass")).hexdigest()[:12]
            print(f"same {key}: {len(a)} elements, {digest}")
            continue
        failed = True
        b = b or []
        first = next((i for i, (x, y) in enumerate(zip(a + [None], b + [None])) if x != y), 0)
        print(f"DIFFERENT {key}: {len(a)} vs {len(b)} elements; first at {first}:\n"
              f"  expected {a[first:first + 1]!r}\n  actual   {b[first:first + 1]!r}")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
