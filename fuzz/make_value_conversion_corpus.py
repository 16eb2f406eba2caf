"""Writes the seeds of the value conversion harness that are too long to write by hand: texts
long enough for the conversion's one-pass decoding at the final width, with their widest
character early, late and at the very end.

    /usr/bin/python3 fuzz/make_value_conversion_corpus.py
"""

import json
import pathlib

FOLDER = pathlib.Path(__file__).resolve().parent / "corpus" / "value_conversion"

SEEDS = {
    "long_text_widest_last": ["a" * 17_000 + "\u00e9\u20ac\U0001d400"],
    "long_text_widest_first": ["\U0001d400" + "x" * 17_000, "\u00e9" * 9_000],
}


def main():
    for name, value in SEEDS.items():
        # The leading zero byte picks the direction from the core's JSON to Python and back.
        (FOLDER / name).write_bytes(b"\0" + json.dumps(value, ensure_ascii=False).encode("utf-8"))


if __name__ == "__main__":
    main()
