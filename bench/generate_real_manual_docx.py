"""Writes a DOCX made from a real manual that Debian installs with the project's packages (an
HTML manual under /usr/share/doc), turned into a Word document by LibreOffice headless and its
body repeated until the main document part reaches the size asked.

    /usr/bin/python3 bench/generate_real_manual_docx.py MEGABYTES [path]

The default path is /tmp/sorvane_bench_real_manual_<MEGABYTES>mb.docx. Everything LibreOffice
wrote (styles, numbering, hyperlink relationships) stays as it was; only the body's content is
repeated, before the body's own section properties.
"""

import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import zipfile

# HTML manuals of packages that scripts/debian-packages.txt brings in (nettle's through the TLS
# libraries, the Python policy through python3, ccache's and ninja's directly); the first one
# found is used.
MANUALS = [
    "/usr/share/doc/nettle-dev/nettle.html",
    "/usr/share/doc/python3/python-policy.html",
    "/usr/share/doc/ccache/manual.html",
    "/usr/share/doc/ninja-build/manual.html",
]
MAIN_PART = "word/document.xml"


def manual_path():
    for path in MANUALS:
        if os.path.exists(path):
            return pathlib.Path(path)
    raise SystemExit("no HTML manual found under /usr/share/doc: install scripts/debian-packages.txt")


def converted(manual, folder):
    """The manual as LibreOffice writes it to DOCX."""
    page = pathlib.Path(folder) / manual.name
    shutil.copyfile(manual, page)
    subprocess.run(
        ["soffice", f"-env:UserInstallation=file://{folder}/profile", "--headless", "--convert-to",
         "docx:MS Word 2007 XML", "--outdir", folder, str(page)],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return page.with_suffix(".docx")


def repeated_body(document, megabytes):
    """The main part with its body's content repeated until the part reaches `megabytes`."""
    body_start = document.index(b"<w:body>") + len(b"<w:body>")
    closing = document.rindex(b"<w:sectPr")
    head, content, tail = document[:body_start], document[body_start:closing], document[closing:]
    copies = max(1, -(-(int(megabytes * 1_000_000) - len(head) - len(tail)) // len(content)))
    return head + content * copies + tail


def generate(megabytes, path):
    path = pathlib.Path(path)
    with tempfile.TemporaryDirectory() as folder:
        source = converted(manual_path(), folder)
        partial = path.with_suffix(".partial")
        with zipfile.ZipFile(source) as original, \
                zipfile.ZipFile(partial, "w", compression=zipfile.ZIP_DEFLATED) as out:
            for item in original.infolist():
                data = original.read(item)
                if item.filename == MAIN_PART:
                    data = repeated_body(data, megabytes)
                out.writestr(item.filename, data)
        partial.replace(path)
    return path


def path_for(megabytes):
    return pathlib.Path(f"/tmp/sorvane_bench_real_manual_{megabytes}mb.docx")


def main():
    args = sys.argv[1:]
    if not args:
        raise SystemExit(__doc__)
    print(generate(float(args[0]), args[1] if len(args) > 1 else path_for(args[0])))


if __name__ == "__main__":
    main()
