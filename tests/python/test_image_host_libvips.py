"""libvips belongs to the host process as much as to us: a host that uses it itself (through its
own bindings) finds its concurrency, operation cache, loaders and log handling as it set them
after our image readers ran, whatever pictures they were given."""

import json
import subprocess
import sys

# Runs in a child process, so that libvips starts there as a host would start it. The host sets
# values that are none of libvips' defaults, then reads its state before and after our first image
# loads: a picture, a damaged picture and a kind we refuse to decode.
CHILD = r"""
import ctypes
import json
import sys

vips = ctypes.CDLL("libvips.so.42")
glib = ctypes.CDLL("libglib-2.0.so.0")
gobject = ctypes.CDLL("libgobject-2.0.so.0")
vips.vips_cache_get_max_mem.restype = ctypes.c_size_t
vips.vips_image_new_from_file.restype = ctypes.c_void_p
vips.vips_error_buffer.restype = ctypes.c_char_p
assert vips.vips_init(b"host") == 0

vips.vips_concurrency_set(3)
vips.vips_cache_set_max(57)
vips.vips_cache_set_max_mem(ctypes.c_size_t(12345678))
vips.vips_cache_set_max_files(21)

csv_path = sys.argv[1].encode()


def state(label):
    image = vips.vips_image_new_from_file(csv_path, None)
    error = vips.vips_error_buffer().decode()
    vips.vips_error_clear()
    width = vips.vips_image_get_width(ctypes.c_void_p(image)) if image else None
    if image:
        gobject.g_object_unref(ctypes.c_void_p(image))
    # A warning in libvips' log domain goes to the handler the host has (GLib's default writes
    # it to stderr), unless someone installed a handler of their own for it.
    glib.g_log(b"VIPS", 1 << 4, b"%s", ("probe " + label).encode())
    return {
        "concurrency": vips.vips_concurrency_get(),
        "cache_max": vips.vips_cache_get_max(),
        "cache_max_mem": vips.vips_cache_get_max_mem(),
        "cache_max_files": vips.vips_cache_get_max_files(),
        "csv_width": width,
        "csv_error": error,
    }


before = state("before")

from sorvane.loader.image import ImageLoader
from sorvane.loader.pdf.pymupdf_utils import fix_image_with_transform
from sorvane.parser.image import ImageMIMENormalizationParser

outcomes = {}
for path in sys.argv[2:]:
    try:
        parsed = ImageMIMENormalizationParser().parse(ImageLoader().load(path))
        outcomes[path] = ["parsed", [e["metadata"]["media"][0]["media_content_type"] for e in parsed]]
    except ValueError as error:
        outcomes[path] = ["ValueError", str(error)]
    try:
        with open(path, "rb") as file:
            fix_image_with_transform(file.read(), [1, 0, 0, 1, 0, 0])
        outcomes[path].append("redrawn")
    except ValueError as error:
        outcomes[path].append(str(error))

after = state("after")
print(json.dumps({"before": before, "after": after, "outcomes": outcomes}))
"""


def test_image_loads_leave_the_host_libvips_state_as_found(fixtures, tmp_path):
    csv = tmp_path / "host.csv"
    csv.write_text("1,2,3\n4,5,6\n")
    picture = fixtures / "image" / "picture.png"
    damaged = tmp_path / "damaged.png"
    png = picture.read_bytes()
    damaged.write_bytes(png[: len(png) // 2])
    drawing = tmp_path / "drawing.svg"
    drawing.write_text('<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><rect width="8" height="8"/></svg>')
    run = subprocess.run(
        [sys.executable, "-c", CHILD, str(csv), str(picture), str(damaged), str(drawing)],
        capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    report = json.loads(run.stdout)
    before, after = report["before"], report["after"]
    assert before == {"concurrency": 3, "cache_max": 57, "cache_max_mem": 12345678, "cache_max_files": 21,
                      "csv_width": 3, "csv_error": ""}
    assert after == before
    assert "probe before" in run.stderr and "probe after" in run.stderr

    # Our own reads still decode the picture and refuse the damaged file and the drawing.
    outcomes = report["outcomes"]
    assert outcomes[str(picture)][-1] == "redrawn"
    for refused in (damaged, drawing):
        assert outcomes[str(refused)][-1] != "redrawn", outcomes[str(refused)]


# The host asks libvips for many workers; our decoding of a damaged picture must still fail every
# time (with several workers on one pipeline this libvips release can lose the error, or abort).
MANY_WORKERS = r"""
import ctypes
import sys

vips = ctypes.CDLL("libvips.so.42")
assert vips.vips_init(b"host") == 0
vips.vips_concurrency_set(16)

from sorvane.loader.image import ImageLoader

decoded = 0
for _ in range(int(sys.argv[2])):
    try:
        ImageLoader().load(sys.argv[1])
        decoded += 1
    except ValueError as error:
        assert "cannot decode a frame" in str(error), error
print(decoded)
"""


def test_damaged_frames_fail_every_time_when_the_host_runs_many_workers(fixtures, tmp_path):
    png = bytearray((fixtures / "image" / "animated.png").read_bytes())
    data = png.index(b"fdAT") + 4 + 4  # past the chunk type and the frame's sequence number
    png[data:data + 8] = b"x" * 8  # the frame's compressed data no longer inflates
    damaged = tmp_path / "damaged_frame.png"
    damaged.write_bytes(bytes(png))
    run = subprocess.run([sys.executable, "-c", MANY_WORKERS, str(damaged), "300"],
                         capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr[-2000:]
    assert run.stdout.strip() == "0"
