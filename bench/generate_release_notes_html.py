"""Writes a news page of release notes of about 275 KB, shaped like a project's real one: a
header with navigation links, then release after release, each a heading with its date and
sections of short headings over long lists whose items mix text with inline links, code and
bold words, a nested list now and then; a footer of links. As a documentation generator writes
it: indented source with a line per item, classes on most elements, code words in spans of
their own, permalinks beside the headings, entities and typographic quotes and dashes.

    /usr/bin/python3 bench/generate_release_notes_html.py [/tmp/sorvane_release_notes.html]
"""

import random
import sys

PATH = "/tmp/sorvane_release_notes.html"
SIZE = 275 * 1024
WORDS = (
    "fix crash when the parser reads an empty file add option to keep comments improve speed of "
    "the index rebuild handle unicode names in paths update documentation for the new flag drop "
    "support for old versions allow custom timeouts report errors with line numbers"
).split()
NAMES = "load_config read_table --verbose Session.close() parse_url max_retries utf-8 Path.open".split()
SECTIONS = ["New features", "Bug fixes", "Performance", "Deprecations", "Documentation", "Internal changes"]


def words(rng, count):
    return " ".join(rng.choice(WORDS) for _ in range(count))


def item(rng):
    parts = [words(rng, rng.randint(3, 9))]
    for _ in range(rng.randint(1, 3)):
        kind = rng.random()
        if kind < 0.4:
            parts.append(f'<code class="docutils literal notranslate"><span class="pre">{rng.choice(NAMES)}</span></code>')
        elif kind < 0.7:
            number = rng.randint(1000, 9999)
            parts.append(f'(<a class="reference external" href="https://example.org/issues/{number}">#{number}</a>)')
        else:
            parts.append(f"<strong>{words(rng, rng.randint(1, 2))}</strong>")
        parts.append(rng.choice(("\u2014 ", "&amp; ", "\u201cnow\u201d ", "", "", "")) + words(rng, rng.randint(2, 7)))
    text = " ".join(parts) + "."
    if rng.random() < 0.08:
        text += '\n<ul class="simple">\n' + "".join(
            f'<li><p>{words(rng, 5)} <code class="docutils literal notranslate"><span class="pre">'
            f"{rng.choice(NAMES)}</span></code></p></li>\n" for _ in range(2)) + "</ul>\n"
    return f"<li><p>{text}</p></li>\n"


def release(rng, major, minor):
    anchor = f"version-{major}-{minor}-0"
    out = [f'<section id="{anchor}">\n<h2>Version {major}.{minor}.0<a class="headerlink" href="#{anchor}" '
           f'title="Permalink to this heading">\u00b6</a></h2>\n',
           f"<p><em>Released 20{10 + major}-{rng.randint(1, 12):02d}-{rng.randint(1, 28):02d}</em></p>\n"]
    for section in rng.sample(SECTIONS, rng.randint(2, 4)):
        section_anchor = f"{anchor}-{section.lower().replace(' ', '-')}"
        out.append(f'<section id="{section_anchor}">\n<h3>{section}<a class="headerlink" href="#{section_anchor}" '
                   f'title="Permalink to this heading">\u00b6</a></h3>\n<ul class="simple">\n')
        out.extend(item(rng) for _ in range(rng.randint(4, 14)))
        out.append("</ul>\n</section>\n")
    out.append("</section>\n")
    return "".join(out)


def write(path=PATH, size=SIZE, seed=5):
    rng = random.Random(seed)
    nav = "".join(f'<li class="nav-item"><a class="nav-link" href="/{name.lower()}.html">{name}</a></li>\n' for name in
                  ("Home", "Download", "Documentation", "News", "Community", "About"))
    chunks = ['<!DOCTYPE html><html lang="en"><head><meta charset="utf-8"><title>Release notes</title>'
              '<link rel="stylesheet" href="/style.css"><script src="/site.js"></script></head><body>\n'
              f'<header><nav class="top"><ul>{nav}</ul></nav></header>\n<main><h1>Release notes</h1>\n']
    total = len(chunks[0])
    major, minor = 9, 9
    while total < size:
        chunk = release(rng, major, minor)
        chunks.append(chunk)
        total += len(chunk)
        major, minor = (major, minor - 1) if minor else (major - 1, 9)
    chunks.append(f'</main><footer><ul>{nav}</ul><p>Copyright the project authors.</p></footer></body></html>\n')
    with open(path, "w", encoding="utf-8") as handle:
        handle.write("".join(chunks))
    return path


def main():
    write(sys.argv[1] if len(sys.argv) > 1 else PATH)


if __name__ == "__main__":
    main()
