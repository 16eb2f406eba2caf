"""Times what PyMuPDFLoader spends on the images of a manual heavy with pictures against
python3-fitz extracting the same images (Page.get_images, Document.extract_image).

    /usr/bin/python3 bench/generate_image_manual_pdf.py
    PYTHONPATH=build-xyz/python /usr/bin/python3 bench/pymupdf_images_compare.py [rounds]

Our cost of the images is our load of the manual less our load of its twin without images (the
same pages and text, bench/generate_image_manual_pdf.py writes both; they are generated when
missing). The rounds take turns, ours and the peer's, so that a change in the machine's load
falls on all alike; the medians are compared. Prints a TIME line with every figure and the load
average, and a GOAL line: our image cost at most 1.5 times the peer's extraction.
"""

import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import fitz  # noqa: E402

from generate_image_manual_pdf import PATH, TEXT_PATH, write  # noqa: E402
from goals import goal  # noqa: E402
from sorvane.loader.pdf import PyMuPDFLoader  # noqa: E402


def fitz_images(path):
    """Every image of every page as fitz hands it out: the stored file or a PNG of the pixels."""
    count = 0
    with fitz.open(path) as document:
        for page in document:
            for entry in page.get_images():
                count += len(document.extract_image(entry[0])["image"]) > 0
    return count


def fitz_text(path):
    with fitz.open(path) as document:
        return sum(len(page.get_text("text")) for page in document)


def ours(path):
    return PyMuPDFLoader().load(path)


def timed(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    if not os.path.exists(PATH):
        write(PATH)
    if not os.path.exists(TEXT_PATH):
        write(TEXT_PATH, images=False)
    loaded, text_only = ours(PATH), ours(TEXT_PATH)
    images = [e for e in loaded if e["structure"] == "image"]
    if [e["text"] for e in loaded if e["structure"] != "image"] != [e["text"] for e in text_only]:
        sys.exit("pymupdf_images_compare: the manual and its twin without images give other texts")
    extracted = fitz_images(PATH)
    del loaded, text_only

    calls = {"ours": lambda: ours(PATH), "ours_text": lambda: ours(TEXT_PATH),
             "fitz_images": lambda: fitz_images(PATH), "fitz_text": lambda: fitz_text(PATH)}
    times = {name: [] for name in calls}
    for _ in range(rounds):
        for name, call in calls.items():
            times[name].append(timed(call))
    median = {name: statistics.median(values) for name, values in times.items()}
    ours_images = median["ours"] - median["ours_text"]
    print(f"TIME pymupdf_images {os.path.basename(PATH)}: {len(images)} image elements, fitz extracts {extracted} "
          f"images; medians of {rounds}: ours {median['ours']:.3f}s, ours without the images "
          f"{median['ours_text']:.3f}s, so {ours_images:.3f}s on the images; fitz extracting them "
          f"{median['fitz_images']:.3f}s, fitz's text {median['fitz_text']:.3f}s; load average "
          f"{' '.join(open('/proc/loadavg').read().split()[:3])} on {os.cpu_count()} cores")
    goal("pymupdf images vs fitz extracting them", ours_images / median["fitz_images"], "<=", 1.5, "x")


if __name__ == "__main__":
    main()
