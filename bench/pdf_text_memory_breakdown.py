"""Where the memory goes that a PDF text load's results keep: the same loads as
pdf_text_memory_compare.py (the PDF manuals Debian installs, each read three times over, after a
small file loaded once), in a fresh interpreter, seen from four sides that overlap (a long str
of a result is a Python object held in the C heap):

- the Python objects of the results (each object counted once, by sys.getsizeof);
- the C heap (every malloc arena): blocks in use and blocks freed but kept by the allocator;
- the arenas and threads that appeared during the loads (libraries' worker threads);
- the pages of libraries mapped during the loads (plugins pulled in by a first image, say).

    PYTHONPATH=build-xyz/python /usr/bin/python3 bench/pdf_text_memory_breakdown.py [pymupdf|miner|road|peer]
"""

import json
import os
import pathlib
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from pdf_text_memory_compare import PASSES, SIDES, small_pdf  # noqa: E402

MEASURE = SIDES + r"""
import ctypes, gc, json, re, sys

class MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in
                'arena ordblks smblks hblks hblkhd usmblks fsmblks uordblks fordblks keepcost'.split()]

libc = ctypes.CDLL('libc.so.6')
libc.mallinfo2.restype = MallInfo2
libc.open_memstream.restype = ctypes.c_void_p
libc.open_memstream.argtypes = [ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t)]
libc.malloc_info.argtypes = [ctypes.c_int, ctypes.c_void_p]
libc.fclose.argtypes = [ctypes.c_void_p]
libc.free.argtypes = [ctypes.c_void_p]

def status():
    fields = dict(line.split(':', 1) for line in open('/proc/self/status'))
    return {key: int(fields[key].split()[0]) * 1024 for key in ('VmRSS', 'RssAnon', 'RssFile')} | {
        'threads': int(fields['Threads'])}

def heap():
    info = libc.mallinfo2()
    text, size = ctypes.c_char_p(), ctypes.c_size_t()
    stream = libc.open_memstream(ctypes.byref(text), ctypes.byref(size))
    libc.malloc_info(0, stream)
    libc.fclose(stream)
    arenas = len(re.findall(rb'<heap nr=', ctypes.string_at(text, size.value)))
    libc.free(ctypes.cast(text, ctypes.c_void_p))
    return {'in_use': info.uordblks + info.hblkhd, 'free': info.fordblks, 'arenas': arenas}

def libraries():
    resident, name = {}, None
    for line in open('/proc/self/smaps'):
        parts = line.split()
        if '-' in parts[0] and not parts[0].endswith(':'):
            name = parts[5] if len(parts) > 5 and parts[5].startswith('/') else None
        elif parts[0] == 'Rss:' and name:
            resident[name] = resident.get(name, 0) + int(parts[1]) * 1024
    return resident

def python_bytes(value):
    seen, total, pending = set(), 0, [value]
    while pending:
        item = pending.pop()
        if id(item) in seen:
            continue
        seen.add(id(item))
        total += sys.getsizeof(item)
        if isinstance(item, dict):
            pending.extend(item.values())
            pending.extend(item.keys())
        elif isinstance(item, (list, tuple)):
            pending.extend(item)
    return total

load = side(sys.argv[1])
paths = json.loads(sys.argv[2])
load(sys.argv[3])
gc.collect()
before = (status(), heap(), libraries())
results = [load(path) for _ in range(int(sys.argv[4])) for path in paths]
gc.collect()
after = (status(), heap(), libraries())
new_libraries = {name: size for name, size in after[2].items() if name not in before[2]}
grown_libraries = sum(size - before[2].get(name, 0) for name, size in after[2].items() if name in before[2])
print(json.dumps({'before': before[:2], 'after': after[:2], 'new_libraries': new_libraries,
                  'grown_libraries': grown_libraries, 'python': python_bytes(results)}))
"""


def main():
    from generate_real_manuals import manual_paths

    name = sys.argv[1] if len(sys.argv) > 1 else "pymupdf"
    with tempfile.TemporaryDirectory() as folder:
        listed = json.dumps([str(p) for p in manual_paths(folder)])
        out = subprocess.run([sys.executable, "-c", MEASURE, name, listed, small_pdf(), str(PASSES)], check=True,
                             capture_output=True, text=True, env=dict(os.environ)).stdout
    found = json.loads(out)
    (status0, heap0), (status1, heap1) = found["before"], found["after"]
    mib = 1 << 20

    def added(key, first, second):
        return (second[key] - first[key]) / mib

    print(f"{name}: {added('VmRSS', status0, status1):.1f} MiB resident added by the loads "
          f"({added('RssAnon', status0, status1):.1f} anonymous, {added('RssFile', status0, status1):.1f} file pages)")
    print(f"  Python objects of the results: {found['python'] / mib:.1f} MiB")
    print(f"  C heap: {added('in_use', heap0, heap1):.1f} MiB more in use, {added('free', heap0, heap1):.1f} MiB more "
          f"freed but kept; {heap1['arenas'] - heap0['arenas']} arenas and "
          f"{status1['threads'] - status0['threads']} threads started")
    new = found["new_libraries"]
    print(f"  libraries mapped during the loads: {len(new)}, {sum(new.values()) / mib:.1f} MiB resident; "
          f"pages of libraries mapped before: {found['grown_libraries'] / mib:.1f} MiB")
    for path, size in sorted(new.items(), key=lambda item: -item[1])[:8]:
        print(f"    {size / mib:5.2f} MiB {os.path.basename(path)}")


if __name__ == "__main__":
    main()
