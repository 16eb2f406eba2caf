#!/usr/bin/python3
"""Writes the seeds of the HTML and markdown harnesses for the bound on the attribute work of a
page: a page with one tag of names enough to pass the bound, a page of text that the parser
reads as a tag of one name repeated (cheap, so it loads), and a page with a tag of a thousand
names whose markup holds many more attribute-like words where the parser reads no start tag
(script content, a quoted value), next to style content, a comment, a document type literal and
a processing instruction."""

import pathlib

HERE = pathlib.Path(__file__).resolve().parent
LIMIT = 1000
OVER_NAMES = 6000


def names(prefix, count):
    return "".join(f" {prefix}{i:x}" for i in range(count))


OVER = f"<html><body><p{names('a', OVER_NAMES)}>x</p></body></html>\n"
REPEATED = "<html><body><pre>" + "x<y " * 2000 + "</pre></body></html>\n"
HIDDEN = (
    '<!DOCTYPE html PUBLIC "-//x>y" "z">\n'
    f"<html><head><script>if (a<b{names('s', LIMIT + 1)}) f();</script>\n"
    f"<style>p{{x<y{names('t', 3)}}}</style></head>\n"
    f"<body><!-- <q{names('c', 3)} --><?x <q{names('d', 3)} ?>\n"
    f"<p title='<q{names('e', LIMIT + 1)}'{names('f', LIMIT - 1)}>x</p></body></html>\n"
)

for corpus in ("html", "markdown"):
    (HERE / "corpus" / corpus / "attributes_over_limit.html").write_text(OVER)
    (HERE / "corpus" / corpus / "attributes_outside_tags.html").write_text(HIDDEN)
    (HERE / "corpus" / corpus / "attributes_repeated.html").write_text(REPEATED)
