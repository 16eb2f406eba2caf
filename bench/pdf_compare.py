"""Times PDFMinerLoader and PDFMinerWordLoader against python3-pdfminer (extract_pages and the
same walk over its objects) and against MuPDF's own plain-text extraction (python3-fitz,
page.get_text() over all pages) on the same file.

    /usr/bin/python3 bench/generate_pdf.py /tmp/sorvane_bench.pdf
    PYTHONPATH=build-xyz/python /usr/bin/python3 bench/pdf_compare.py [/tmp/sorvane_bench.pdf] [runs]

The benchmark document is generated when it is missing.
"""

import os
import pathlib
import sys
import time

import fitz
from pdfminer.high_level import extract_pages
from pdfminer.layout import LTChar, LTTextContainer

from sorvane.loader.pdf import PDFMinerLoader, PDFMinerWordLoader

HERE = pathlib.Path(__file__).resolve().parent


def best_of(runs, action):
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        action()
        best = min(best, time.perf_counter() - start)
    return best


def _styles(frequency):
    return [style for style, _ in sorted(frequency.items(), key=lambda item: item[1], reverse=True)]


def _box(obj, height):
    return [round(obj.x0), round(obj.x1), round(abs(height - obj.y0)), round(abs(height - obj.y1))]


def _element(text, styles, box, width, height, number):
    return {"text": text, "structure": "uncategorized",
            "metadata": {"source": "bench.pdf", "source_type": "pdf", "loaded_datetime": "2024-01-01 00:00:00",
                         "font_size": styles[0][0] if styles else None,
                         "font_family": styles[0][1] if styles else None, "coordinates": box,
                         "layout_width": width, "layout_height": height, "page_number": number,
                         "sorted_element_format": styles}}


def pdfminer_walk(path, words):
    """extract_pages plus the walk the loaders make: containers in reading order, cut into
    elements (one per container, or one per word) with their styles and boxes."""
    out = []
    for index, page in enumerate(extract_pages(path)):
        width, height = round(page.bbox[2] - page.bbox[0]), round(page.bbox[3] - page.bbox[1])
        for obj in sorted(page, key=lambda o: (-o.y1, o.x0)):
            if not isinstance(obj, LTTextContainer):
                continue
            text = obj.get_text()
            if not words:
                frequency = {}
                for line in obj:
                    if isinstance(line, LTTextContainer):
                        for char in line:
                            if isinstance(char, LTChar):
                                style = (round(char.size), char.fontname)
                                frequency[style] = frequency.get(style, 0) + 1
                cleaned = text.replace("\n", " ").replace("  ", " ").strip()
                if cleaned:
                    out.append(_element(cleaned, _styles(frequency), _box(obj, height), width, height, index + 1))
                continue
            position, word, box, frequency = 0, "", None, {}
            for line in obj:
                if not isinstance(line, LTTextContainer):
                    continue
                for char in list(line) + [None]:
                    if char is not None and not isinstance(char, LTChar):
                        continue
                    value = char.get_text() if char is not None else ""
                    separator = position < len(text) and text[position].isspace()
                    if char is None or value.isspace() or (separator and not value.isspace()):
                        if word:
                            out.append(_element(word, _styles(frequency), box, width, height, index + 1))
                        word, box, frequency = "", None, {}
                        while char is not None and not value.isspace() and position < len(text) and text[position].isspace():
                            position += 1
                    if char is None:
                        continue
                    if not value.isspace():
                        word += value
                        b = _box(char, height)
                        box = b if box is None else [min(box[0], b[0]), max(box[1], b[1]), max(box[2], b[2]), min(box[3], b[3])]
                        style = (round(char.size), char.fontname)
                        frequency[style] = frequency.get(style, 0) + 1
                    position += len(value)
    return out


def fitz_text(path):
    with fitz.open(path) as document:
        return sum(len(page.get_text()) for page in document)


def compare(name, path, runs):
    containers = PDFMinerLoader().load(path)
    words = PDFMinerWordLoader().load(path)
    print(f"{name}: {len(containers)} containers, {len(words)} words")
    ours = best_of(runs, lambda: PDFMinerLoader().load(path))
    ours_words = best_of(runs, lambda: PDFMinerWordLoader().load(path))
    mupdf = best_of(runs, lambda: fitz_text(path))
    miner = best_of(1 if runs > 1 else runs, lambda: pdfminer_walk(path, False))
    miner_words = best_of(1 if runs > 1 else runs, lambda: pdfminer_walk(path, True))
    print(f"RATIO pdf_miner {name}: sorvane {ours:.4f}s, peer {miner:.4f}s, x{miner / ours:.1f}")
    print(f"RATIO pdf_miner_word {name}: sorvane {ours_words:.4f}s, peer {miner_words:.4f}s, x{miner_words / ours_words:.1f}")
    print(f"RATIO pdf_miner_vs_fitz {name}: sorvane {ours:.4f}s, peer {mupdf:.4f}s, x{mupdf / ours:.2f}")
    print(f"RATIO pdf_miner_word_vs_fitz {name}: sorvane {ours_words:.4f}s, peer {mupdf:.4f}s, x{mupdf / ours_words:.2f}")


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "/tmp/sorvane_bench.pdf"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    if not os.path.exists(path):
        sys.path.insert(0, str(HERE))
        import generate_pdf

        generate_pdf.write(path)
    compare("200 pages", path, runs)
    fixtures = HERE.parent / "tests" / "fixtures" / "pdf"
    largest = max((p for p in fixtures.glob("*.pdf") if "_" not in p.stem), key=lambda p: p.stat().st_size)
    compare(largest.name, str(largest), runs * 4)


if __name__ == "__main__":
    main()
