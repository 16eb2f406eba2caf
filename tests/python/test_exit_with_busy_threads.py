"""A program whose daemon threads are inside our long calls when its main thread returns ends with its own
exit status: the interpreter's finalization must not crash on threads that want the GIL back."""

import pathlib
import subprocess
import sys

import pytest

from busy_at_exit import KINDS
from interrupted_calls import write_lines

HELPER = pathlib.Path(__file__).resolve().parent / "busy_at_exit.py"
# The fault shows in most runs, not all: a few runs per kind catch it reliably.
RUNS = 3


@pytest.mark.parametrize("kind", sorted(KINDS))
def test_exit_status_is_the_programs_while_threads_are_inside_a_call(tmp_path, kind):
    argument = KINDS[kind][2](tmp_path)
    for run in range(RUNS):
        child = subprocess.run([sys.executable, str(HELPER), kind, argument], capture_output=True, text=True, timeout=300)
        assert child.returncode == 0, f"run {run}: status {child.returncode}\n{child.stderr[-3000:]}"
        assert child.stdout.strip() == "busy", f"run {run}: the calls ended before the main thread returned"


# An exit hook registered before the library's runs after it, on the thread that finalizes: a call made there
# still runs the threads of its own that take the GIL. Non-daemon threads are joined before any exit hook and
# finish their calls.
EXIT_HOOK_PROGRAM = """
import atexit, sys, threading
sys.path.insert(0, sys.argv[1])
from interrupted_calls import long_element, write_lines

def chunk_at_exit():
    from sorvane.chunker.structured_element import StructuredElementChunker
    print("chunks at exit", len(StructuredElementChunker().chunk(long_element(2))) > 0, flush=True)

atexit.register(chunk_at_exit)
from sorvane.loader.txt import TXTLoader
counts = []
threads = [threading.Thread(target=lambda: counts.append(len(TXTLoader().load(sys.argv[2])))) for _ in range(2)]
for thread in threads:
    thread.start()
atexit.register(lambda: print("loaded", counts, flush=True))
"""


def test_calls_at_exit_on_the_finalizing_thread_and_on_joined_threads_run_to_their_end(tmp_path):
    text = write_lines(tmp_path / "big.txt", 300_000)
    child = subprocess.run([sys.executable, "-c", EXIT_HOOK_PROGRAM, str(HELPER.parent), text], capture_output=True,
                           text=True, timeout=120)
    assert child.returncode == 0, child.stderr[-3000:]
    assert child.stdout.splitlines() == ["loaded [300000, 300000]", "chunks at exit True"]
