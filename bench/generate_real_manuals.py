"""Writes element lists parsed from the PDF manuals that Debian installs with the project's
packages (under /usr/share/doc), for the benchmarks that need real documents beside the
synthetic ones.

    PYTHONPATH=build-xyz/python /usr/bin/python3 bench/generate_real_manuals.py MEGABYTES [path] [--mixed]

Each manual is loaded with PyMuPDFLoader and its structure defined by PDFParser, as a caller's
road does; the manuals' element lists follow one another, again and again with running page
numbers, until their text reaches the size asked. The list is written as JSON to `path`
(default /tmp/sorvane_bench_real_manuals_<MEGABYTES>mb.json).

With --mixed the HTML manuals of real_html_pages.py that hold tables, loaded with HTMLFlatLoader
and structured by HTMLFlatParser, take turns with the PDF manuals: their tables (navigation,
option and reference tables, with their grids in "raw_table") make about an eighth of the text
(default path /tmp/sorvane_bench_real_mixed_<MEGABYTES>mb.json).
"""

import glob
import gzip
import json
import pathlib
import shutil
import sys
import tempfile

# The manuals of packages that scripts/debian-packages.txt brings in (the colour management
# library's through the image library, zlib's, fontconfig's through the browser and the office
# suite, the MIME database's through the SVG library). A missing one is left out.
MANUALS = [
    "/usr/share/doc/liblcms2-dev/*.pdf*",
    "/usr/share/doc/zlib1g-dev/*.pdf*",
    "/usr/share/doc/fontconfig/*.pdf*",
    "/usr/share/doc/shared-mime-info/*.pdf*",
]


def manual_paths(folder):
    """The manuals as plain PDF files, the compressed ones unpacked into `folder`."""
    paths = []
    for pattern in MANUALS:
        for found in sorted(glob.glob(pattern)):
            path = pathlib.Path(found)
            if path.suffix == ".gz":
                plain = pathlib.Path(folder) / path.stem
                with gzip.open(path) as source, open(plain, "wb") as out:
                    shutil.copyfileobj(source, out)
                path = plain
            if path.suffix == ".pdf":
                paths.append(path)
    if not paths:
        raise SystemExit("no PDF manual found under /usr/share/doc: install scripts/debian-packages.txt")
    return paths


def parsed_manuals():
    """Each manual's element list as PyMuPDFLoader loads it and PDFParser structures it."""
    from sorvane.loader.pdf import PyMuPDFLoader
    from sorvane.parser.document import PDFParser

    loader, parser = PyMuPDFLoader(), PDFParser()
    with tempfile.TemporaryDirectory() as folder:
        return [parser.parse(loader.load(str(path))) for path in manual_paths(folder)]


def parsed_html_manuals():
    """Each HTML manual that holds tables, its element list as HTMLFlatLoader loads it and
    HTMLFlatParser structures it."""
    from real_html_pages import page_paths, read_page
    from sorvane.loader.html import HTMLFlatLoader
    from sorvane.parser.html import HTMLFlatParser

    loader, parser = HTMLFlatLoader(), HTMLFlatParser()
    manuals = [parser.parse(loader.load(read_page(path))) for path in page_paths()]
    return [manual for manual in manuals if any(element["structure"] == "table" for element in manual)]


def mixed_manuals():
    """The PDF and the HTML manuals, taking turns."""
    pdf, html = parsed_manuals(), parsed_html_manuals()
    mixed = []
    for i in range(max(len(pdf), len(html))):
        mixed += pdf[i:i + 1] + html[i:i + 1]
    return mixed


def element_list(megabytes, mixed=False):
    """The manuals' elements one after another, repeated until their text reaches `megabytes`."""
    manuals = mixed_manuals() if mixed else parsed_manuals()
    texts = [json.dumps(manual) for manual in manuals]
    pages = [max((e["metadata"].get("page_number") or 1 for e in manual), default=1) for manual in manuals]
    out, size, copy = [], 0, 0
    target = int(megabytes * 1_000_000)
    while size < target:
        for text, manual_pages in zip(texts, pages):
            for element in json.loads(text):
                page = element["metadata"].get("page_number")
                if isinstance(page, int):
                    element["metadata"]["page_number"] = page + copy * manual_pages
                out.append(element)
                size += len(element["text"].encode("utf-8", "surrogatepass"))
                if size >= target:
                    return out
        copy += 1
    return out


def path_for(megabytes, mixed=False):
    return pathlib.Path(f"/tmp/sorvane_bench_real_{'mixed' if mixed else 'manuals'}_{megabytes}mb.json")


def main():
    args = [arg for arg in sys.argv[1:] if arg != "--mixed"]
    mixed = "--mixed" in sys.argv[1:]
    if not args:
        raise SystemExit(__doc__)
    path = pathlib.Path(args[1]) if len(args) > 1 else path_for(args[0], mixed)
    partial = path.with_suffix(".partial")
    with open(partial, "w") as out:
        json.dump(element_list(float(args[0]), mixed), out)
    partial.replace(path)
    print(path)


if __name__ == "__main__":
    main()
