"""Writes a generated web page of about 5 MB (and one of twice that size) for the HTML benchmarks.

    /usr/bin/python3 bench/generate_html.py [megabytes]

Sections of headings, paragraphs with bold text and links, nested lists, tables and images.
"""

import random
import sys

PATH = "/tmp/sorvane_bench.html"
PATH_DOUBLE = "/tmp/sorvane_bench_2x.html"
WORDS = "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron pi rho sigma".split()


def sentence(rng, n):
    return " ".join(rng.choice(WORDS) for _ in range(n))


def section(rng, i):
    parts = [f"<h2>Section {i}</h2>"]
    for _ in range(3):
        parts.append(
            f"<p>{sentence(rng, 12)} <b>{sentence(rng, 2)}</b> {sentence(rng, 8)} "
            f'<a href="/page/{rng.randint(1, 999)}.html">{sentence(rng, 3)}</a>.</p>'
        )
    items = "".join(f"<li>{sentence(rng, 5)}<ul><li>{sentence(rng, 3)}</li></ul></li>" for _ in range(4))
    parts.append(f"<ul>{items}</ul>")
    rows = "".join(f"<tr><td>{sentence(rng, 2)}</td><td>{rng.randint(1, 999)}</td><td>{sentence(rng, 1)}</td></tr>" for _ in range(5))
    parts.append(f"<table><thead><tr><th>Name</th><th>Count</th><th>Tag</th></tr></thead><tbody>{rows}</tbody></table>")
    parts.append(f'<div class="figure"><img src="img/{i}.png" alt="{sentence(rng, 2)}"><span>{sentence(rng, 4)}</span></div>')
    return "<div class=\"section\">" + "".join(parts) + "</div>\n"


def write_page(path, megabytes, seed=7):
    rng = random.Random(seed)
    target = int(megabytes * 1024 * 1024)
    chunks = ['<!DOCTYPE html><html><head><meta charset="utf-8"><meta name="description" content="bench">'
              "<title>Benchmark page</title></head><body>\n"]
    size = len(chunks[0])
    i = 0
    while size < target:
        chunk = section(rng, i)
        chunks.append(chunk)
        size += len(chunk)
        i += 1
    chunks.append("</body></html>\n")
    with open(path, "w", encoding="utf-8") as handle:
        handle.write("".join(chunks))
    return path


def main():
    megabytes = float(sys.argv[1]) if len(sys.argv) > 1 else 5
    write_page(PATH, megabytes)
    write_page(PATH_DOUBLE, megabytes * 2)


if __name__ == "__main__":
    main()
