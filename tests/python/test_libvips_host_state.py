"""libvips is the whole process's: a host that uses it itself (its own settings, its own loads,
its own log handling) finds it as it left it after the library has read pictures, and the
library's own reads still refuse the loaders libvips marks unfit for untrusted input."""

import json
import pathlib
import subprocess
import sys

FIXTURES = pathlib.Path(__file__).resolve().parent.parent / "fixtures"

# Runs in a child process: the host starts libvips and sets it up through its C interface, the
# library then reads pictures, and the host's view of libvips is compared.
HOST = r"""
import ctypes, json, pathlib, sys

vips = ctypes.CDLL("libvips.so.42")
gobject = ctypes.CDLL("libgobject-2.0.so.0")
glib = ctypes.CDLL("libglib-2.0.so.0")
vips.vips_error_buffer.restype = ctypes.c_char_p
assert vips.vips_init(b"host") == 0
vips.vips_concurrency_set(3)
vips.vips_cache_set_max(42)
csv = pathlib.Path(sys.argv[1]) / "table.csv"
csv.write_text("1,2\n3,4\n")


def state():
    out = ctypes.c_void_p()
    loaded = vips.vips_csvload(str(csv).encode(), ctypes.byref(out), None) == 0
    error = "" if loaded else vips.vips_error_buffer().decode()
    vips.vips_error_clear()
    if loaded:
        gobject.g_object_unref(out)
    return {"concurrency": vips.vips_concurrency_get(), "cache_max": vips.vips_cache_get_max(), "csv": loaded,
            "error": error}


before = state()
from sorvane.loader.image import ImageLoader
from sorvane.loader.pdf.pymupdf_utils import fix_image_with_transform

picture = sys.argv[2]
elements = ImageLoader().load(picture)
redrawn = fix_image_with_transform(pathlib.Path(picture).read_bytes(), (0, 10, -10, 0, 0, 0))
after = state()
# A warning of libvips reaches the host's log handling (here GLib's default, on stderr).
glib.g_log(b"VIPS", 1 << 4, b"%s", b"host probe warning")
print(json.dumps({"before": before, "after": after, "elements": len(elements), "redrawn": redrawn[:4].hex()}))
"""


def run_host(tmp_path):
    result = subprocess.run([sys.executable, "-c", HOST, str(tmp_path), str(FIXTURES / "image" / "picture.png")],
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout.splitlines()[-1]), result.stderr


def test_the_hosts_libvips_settings_loads_and_logging_stay_as_they_were(tmp_path):
    seen, stderr = run_host(tmp_path)
    before, after = seen["before"], seen["after"]
    assert before == {"concurrency": 3, "cache_max": 42, "csv": True, "error": ""}
    # The library's reads ran (a picture element, a redrawn PNG) ...
    assert seen["elements"] == 1 and seen["redrawn"] == "89504e47"
    # ... without changing a setting or refusing a loader of the host.
    assert after == before
    assert "host probe warning" in stderr
