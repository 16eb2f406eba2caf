"""The HTML manuals that Debian installs with the project's packages (under /usr/share/doc), for
the HTML benchmarks that need real pages beside the generated one.

    /usr/bin/python3 bench/real_html_pages.py

prints the pages found. Each is a whole manual or reference page as its package ships it: prose,
definition lists, code blocks, navigation and index tables, nested lists, a few images.
"""

import glob
import os
import sys

# The pages of packages that scripts/debian-packages.txt brings in (Python's own policy, ccache,
# bzip2's manual through the image libraries, ninja's through the build tools, the structured
# file library's reference through libvips, the office suite's macro library reference). A
# missing one is left out.
PAGES = [
    "/usr/share/doc/python3/python-policy.html",
    "/usr/share/doc/ninja-build/manual.html",
    "/usr/share/doc/libgsf-1-dev/html/gsf/gsf-Utilities.html",
    "/usr/share/doc/bzip2/manual.html",
    "/usr/share/doc/ccache/manual.html",
    "/usr/share/doc/libreoffice-common/access2base.html",
]


def page_paths():
    """The pages installed on this machine, smallest first."""
    paths = [path for pattern in PAGES for path in sorted(glob.glob(pattern))]
    if not paths:
        raise SystemExit("no HTML manual found under /usr/share/doc: install scripts/debian-packages.txt")
    return sorted(paths, key=os.path.getsize)


def read_page(path):
    """The page as a caller hands it in: text, a byte that is no UTF-8 read as U+FFFD."""
    with open(path, encoding="utf-8", errors="replace") as handle:
        return handle.read()


def main():
    for path in page_paths():
        print(f"{os.path.getsize(path):>9} {path}")


if __name__ == "__main__":
    sys.exit(main())
