"""Writes the element list a PDF loader gives for a manual of N pages, as JSON: lines of text with
their font, box and page, as PDFParser reads them.

    /usr/bin/python3 bench/generate_pdf_elements.py PAGES [path]

Each page holds a running header and a page number at the same places, a heading now and then,
about thirty lines of body text on the page's line grid (shifted a little after a heading, as
typeset pages are), and on some pages a footnote in small type. Page one opens with a title.
"""

import json
import random
import sys

WORDS = ("install package configure server client option default value file directory network "
         "service user group access control manual section example command output error").split()
BASE = {"source": "manual.pdf", "source_type": "pdf", "loaded_datetime": "2024-05-01 10:00:00"}
WIDTH, HEIGHT = 612, 792
BODY = ("DejaVuSerif", 10)
HEADING = ("DejaVuSans-Bold", 14)
TITLE = ("DejaVuSans-Bold", 24)
SMALL = ("DejaVuSerif", 8)


def words(rng, low, high):
    return " ".join(rng.choice(WORDS) for _ in range(rng.randint(low, high)))


def line(text, font, top, page, left=72):
    family, size = font
    bottom = top + size + 2
    return {"text": text, "structure": "uncategorized",
            "metadata": {**BASE, "font_size": size, "font_family": family,
                         "coordinates": [left, WIDTH - 72, bottom, top],
                         "layout_width": WIDTH, "layout_height": HEIGHT, "page_number": page,
                         "sorted_element_format": [[size, family]]}}


def elements(pages, seed=11):
    rng = random.Random(seed)
    out = []
    for page in range(1, pages + 1):
        out.append(line("Network Services Manual", SMALL, 36, page))
        top = 72
        if page == 1:
            out.append(line("Network Services Manual", TITLE, top, page))
            top += 40
        while top < 640:
            if rng.random() < 0.08:
                out.append(line(words(rng, 2, 5).title(), HEADING, top + 6, page))
                top += 27
            else:
                out.append(line(words(rng, 8, 14).capitalize() + ".", BODY, top, page))
                top += 14
        if rng.random() < 0.3:
            out.append(line("1 " + words(rng, 6, 12) + ".", SMALL, 680, page))
        out.append(line(str(page), SMALL, 750, page, left=300))
    return out


def write(pages, path):
    with open(path, "w", encoding="utf-8") as handle:
        json.dump(elements(pages), handle)
    return path


def main():
    pages = int(sys.argv[1])
    path = sys.argv[2] if len(sys.argv) > 2 else f"/tmp/sorvane_bench_pdf_elements_{pages}.json"
    print(f"wrote {write(pages, path)}")


if __name__ == "__main__":
    main()
