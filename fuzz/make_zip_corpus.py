#!/usr/bin/python3
"""Regenerates the seeds of the zip harness: stored and deflated entries, a folder, a UTF-8 name
with and without its flag, a code page 437 name, zip64 records, a comment, an empty archive, and
entries whose declared sizes are short of their data, past it and zero."""

import io
import pathlib
import struct
import zipfile

CORPUS = pathlib.Path(__file__).resolve().parent / "corpus" / "zip"


def archive(entries, comment=b""):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as zf:
        zf.comment = comment
        for name, data, method in entries:
            info = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
            info.compress_type = method
            zf.writestr(info, data)
    return out.getvalue()


def with_declared_sizes(data, sizes):
    """The archive with the sizes its central directory declares changed by entry name."""
    out = bytearray(data)
    at = out.find(b"PK\x01\x02")
    while at >= 0:
        name_length, extra_length, comment_length = struct.unpack_from("<HHH", out, at + 28)
        name = bytes(out[at + 46:at + 46 + name_length]).decode()
        if name in sizes:
            struct.pack_into("<I", out, at + 24, sizes[name])
        at = out.find(b"PK\x01\x02", at + 46 + name_length + extra_length + comment_length)
    return bytes(out)


def main():
    CORPUS.mkdir(parents=True, exist_ok=True)
    seeds = {
        "stored_and_deflated.zip": archive([("a.txt", b"stored bytes", zipfile.ZIP_STORED),
                                            ("b.xml", b"<a>" + b"x" * 2000 + b"</a>", zipfile.ZIP_DEFLATED),
                                            ("folder/", b"", zipfile.ZIP_STORED)]),
        "names.zip": archive([("caf\u00e9.txt", b"flagged", zipfile.ZIP_DEFLATED)]),
        "empty.zip": archive([]),
    }
    # An unflagged name that is UTF-8 by its bytes, and one in code page 437.
    raw = bytearray(archive([("cafXX.txt", b"1", zipfile.ZIP_STORED), ("YYY.txt", b"2", zipfile.ZIP_STORED)]))
    raw = raw.replace(b"cafXX", "caf\u00e9".encode()).replace(b"YYY", b"\x80\x9c\xe1")
    seeds["raw_names.zip"] = bytes(raw)
    # Zip64 fields and end records on a small archive: the writer uses them past its limits,
    # which are lowered to nothing while it writes this one.
    limits = zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT
    zipfile.ZIP64_LIMIT = zipfile.ZIP_FILECOUNT_LIMIT = 0
    try:
        seeds["zip64.zip"] = archive([("big.bin", b"z" * 5000, zipfile.ZIP_DEFLATED),
                                      ("small.txt", b"s", zipfile.ZIP_STORED)], comment=b"a comment")
    finally:
        zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT = limits
    text = b"<a>" + b"declared " * 40 + b"</a>"
    seeds["lying_sizes.zip"] = with_declared_sizes(
        archive([(name, text, zipfile.ZIP_DEFLATED) for name in ("short.xml", "long.xml", "zero.xml", "true.xml")]),
        {"short.xml": len(text) - 1, "long.xml": len(text) + 1, "zero.xml": 0})
    for name, data in seeds.items():
        (CORPUS / name).write_bytes(data)


if __name__ == "__main__":
    main()
