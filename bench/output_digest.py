"""A digest of a loader's result, printed by the comparison scripts so that runs of two builds can
be compared byte for byte.

    OUTPUT <name>: <count> items, digest <16 hex digits>

The digest is of the result's JSON text, key order kept, with every loaded_datetime value (the
time of the call, which differs from call to call) replaced by a fixed mark. Shared objects count
as their values.
"""

import hashlib
import json
import re

_STAMP = re.compile(r'"loaded_datetime": "[^"]*"')


def output_text(result):
    """The result's JSON text with its time stamps masked."""
    return _STAMP.sub('"loaded_datetime": "-"', json.dumps(result, ensure_ascii=False))


def output_digest(result):
    return hashlib.sha256(output_text(result).encode("utf-8", "surrogatepass")).hexdigest()[:16]


def print_output(name, result):
    print(f"OUTPUT {name}: {len(result)} items, digest {output_digest(result)}")
