"""A program whose daemon threads are inside our long calls when its main thread returns ends with its own
exit status: the interpreter's finalization must not crash on threads that want the GIL back."""

import pathlib
import subprocess
import sys

import pytest

from busy_at_exit import KINDS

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
