#!/usr/bin/python3
"""Writes the seeds of the HTML and markdown harnesses for the bound on attributes per start tag:
a page with one tag past the limit, and a page whose markup holds more attribute-like words than
the limit where the parser reads no start tag (script and style content, a comment, a document
type literal, a processing instruction, a quoted value) next to a tag at the limit."""

import pathlib

HERE = pathlib.Path(__file__).resolve().parent
LIMIT = 1000


def names(prefix, count):
    return "".join(f" {prefix}{i:x}" for i in range(count))


OVER = f"<html><body><p{names('a', LIMIT + 1)}>x</p></body></html>\n"
HIDDEN = (
    '<!DOCTYPE html PUBLIC "-//x>y" "z">\n'
    f"<html><head><script>if (a<b{names('s', LIMIT + 1)}) f();</script>\n"
    f"<style>p{{x<y{names('t', LIMIT + 1)}}}</style></head>\n"
    f"<body><!-- <q{names('c', LIMIT + 1)} --><?x <q{names('d', LIMIT + 1)} ?>\n"
    f"<p title='<q{names('e', LIMIT + 1)}'{names('f', LIMIT - 1)}>x</p></body></html>\n"
)

for corpus in ("html", "markdown"):
    (HERE / "corpus" / corpus / "attributes_over_limit.html").write_text(OVER)
    (HERE / "corpus" / corpus / "attributes_outside_tags.html").write_text(HIDDEN)
