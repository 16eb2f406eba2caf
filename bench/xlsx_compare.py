"""Times OpenpyxlLoader().load(path) against openpyxl reading the same workbook in data-only
mode and touching every cell value (the work the loader replaces).

    /usr/bin/python3 bench/generate_xlsx.py /tmp/sorvane_bench.xlsx
    PYTHONPATH=build-xyz/python /usr/bin/python3 bench/xlsx_compare.py /tmp/sorvane_bench.xlsx
"""

import subprocess
import sys
import time
import warnings
import zipfile

from openpyxl import load_workbook

from sorvane.loader.xlsx import OpenpyxlLoader


def best_of(runs, action):
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        action()
        best = min(best, time.perf_counter() - start)
    return best


def peer(path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        workbook = load_workbook(filename=path, data_only=True)
    count = 0
    for name in workbook.sheetnames:
        for row in workbook[name].iter_rows():
            for cell in row:
                cell.value
                count += 1
    return count


def sheet_xml_bytes(path):
    with zipfile.ZipFile(path) as archive:
        return sum(info.file_size for info in archive.infolist()
                   if info.filename.startswith("xl/worksheets/") and info.filename.endswith(".xml"))


def peak_rss_bytes(code):
    """Peak resident size of a fresh interpreter that runs `code` after importing the loader."""
    # VmHWM, not ru_maxrss: the latter keeps the parent's peak across fork and exec.
    script = ("from sorvane.loader.xlsx import OpenpyxlLoader\n" + code +
              "\nprint([line for line in open('/proc/self/status') if line.startswith('VmHWM')][0])")
    output = subprocess.run([sys.executable, "-c", script], check=True, capture_output=True, text=True)
    return int(output.stdout.split()[-2]) * 1024


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "/tmp/sorvane_bench.xlsx"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    loader = OpenpyxlLoader()
    cells = sum(len(row) for element in loader.load(path) for row in element["metadata"]["raw_table"])
    ours = best_of(runs, lambda: loader.load(path))
    theirs = best_of(runs, lambda: peer(path))
    print(f"{cells} cells")
    print(f"RATIO xlsx: sorvane {ours:.4f}s, peer {theirs:.4f}s, x{theirs / ours:.1f}")
    # Memory of the load itself: peak of a process that loads, less one that only imports.
    baseline = peak_rss_bytes("")
    loading = peak_rss_bytes(f"OpenpyxlLoader().load({path!r})")
    xml = sheet_xml_bytes(path)
    print(f"MEMORY xlsx: load peak {(loading - baseline) / 2**20:.1f} MiB, sheet XML {xml / 2**20:.1f} MiB, "
          f"x{(loading - baseline) / xml:.2f} of the XML")


if __name__ == "__main__":
    main()
