"""Times the validators that read file content against the host's own ways of doing the same:

- CharacterCountValidator against a Python loop over codecs' incremental UTF-8 decoder reading
  131072-byte pieces, on two 200 MB text files (one mostly ASCII with some two-, three- and
  four-byte characters, one plain ASCII), counting to the end; the peak memory the count adds
  is printed too.
- PageCountValidator against python3-fitz (the whole file read, opened from memory, page_count)
  on a 2,000-page PDF.

    PYTHONPATH=build-xyz/python /usr/bin/python3 bench/validator_compare.py [runs]

Inputs are generated into /tmp when missing.
"""

import codecs
import os
import resource
import sys
import time

import fitz

from sorvane.validator import CharacterCountValidator, PageCountValidator
from sorvane.validator.model import ValidatorInput

TEXT = "/tmp/sorvane_bench_validator.txt"
ASCII = "/tmp/sorvane_bench_validator_ascii.txt"
PDF = "/tmp/sorvane_bench_validator.pdf"
TEXT_BYTES = 200 * 1024 * 1024
PAGES = 2000


def best_of(runs, action):
    best, value = float("inf"), None
    for _ in range(runs):
        start = time.perf_counter()
        value = action()
        best = min(best, time.perf_counter() - start)
    return best, value


MIXED_LINE = ("The quick brown fox jumps over the lazy dog, 0123456789; "
              "Zoë café naïve – €5 \U0001F600 中文\r\n").encode("utf-8")
ASCII_LINE = b"The quick brown fox jumps over the lazy dog, 0123456789; plain ASCII only.\r\n"


def write_text(path, line):
    block = line * (1024 * 1024 // len(line))
    with open(path + ".part", "wb") as out:
        written = 0
        while written < TEXT_BYTES:
            out.write(block)
            written += len(block)
    os.replace(path + ".part", path)


def write_pdf(path):
    from reportlab.pdfgen import canvas

    document = canvas.Canvas(path + ".part", invariant=1)
    for number in range(1, PAGES + 1):
        document.drawString(72, 720, f"Page {number}")
        document.showPage()
    document.save()
    os.replace(path + ".part", path)


def python_count(path, limit):
    with open(path, "rb") as handle:
        decoder = codecs.getincrementaldecoder("utf-8")(errors="strict")
        total = 0
        while True:
            chunk = handle.read(131072)
            if not chunk:
                break
            total += len(decoder.decode(chunk))
            if total > limit:
                return total
        return total + len(decoder.decode(b"", final=True))


def our_count(path, limit):
    with ValidatorInput.from_path(path) as record:
        return CharacterCountValidator(limit).validate(record).params["character_count_input_character_count"]


def fitz_pages(path):
    with open(path, "rb") as handle:
        with fitz.open(stream=handle.read(), filetype="pdf") as document:
            return len(document)


def our_pages(path):
    with ValidatorInput.from_path(path) as record:
        return PageCountValidator(10**6).validate(record).params["page_count_input_page_count"]


def peak_kib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    for path, line in [(TEXT, MIXED_LINE), (ASCII, ASCII_LINE)]:
        if not os.path.exists(path):
            write_text(path, line)
    if not os.path.exists(PDF):
        write_pdf(PDF)

    limit = 10**12
    for label, path in [("mixed", TEXT), ("ascii", ASCII)]:
        before = peak_kib()
        ours, counted = best_of(runs, lambda: our_count(path, limit))
        added = peak_kib() - before
        peer, expected = best_of(runs, lambda: python_count(path, limit))
        assert counted == expected, (counted, expected)
        size_mb = os.path.getsize(path) / 2**20
        print(f"RATIO character_count {label} {size_mb:.0f} MB: sorvane {ours:.4f}s, peer {peer:.4f}s, "
              f"x{peer / ours:.1f} (peak memory added by the count: {added} KiB)")

    ours, pages = best_of(runs * 3, lambda: our_pages(PDF))
    peer, expected = best_of(runs * 3, lambda: fitz_pages(PDF))
    assert pages == expected == PAGES, (pages, expected)
    print(f"RATIO page_count {PAGES} pages: sorvane {ours:.4f}s, peer {peer:.4f}s, x{peer / ours:.2f}")


if __name__ == "__main__":
    main()
