"""Ctrl-C during a long native call: KeyboardInterrupt arrives within half a second, and the
component answers the next call as before. Each call runs in a child process of its own."""

import json
import os
import pathlib
import signal
import subprocess
import sys
import time

import pytest

from interrupted_calls import CASES

HELPER = pathlib.Path(__file__).with_name("interrupted_calls.py")
# The behaviour is "within 0.5 s"; a loaded machine gets some slack, still well short of the
# seconds a call that never looks for the signal takes on these inputs.
ANSWER_WITHIN = 2.5


@pytest.mark.parametrize("name", list(CASES))
def test_ctrl_c_stops_a_long_call_soon_and_leaves_the_component_usable(tmp_path, name):
    case = CASES[name]
    big, small = case.write_big(tmp_path), case.write_small(tmp_path)
    child = subprocess.Popen([sys.executable, str(HELPER), name, big, small], stdout=subprocess.PIPE, text=True,
                             env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    try:
        assert child.stdout.readline() == "calling\n"
        time.sleep(case.delay)
        child.send_signal(signal.SIGINT)
        sent = time.monotonic()
        answer = child.stdout.readline()
        waited = time.monotonic() - sent
        assert answer == "interrupted\n"
        assert waited < ANSWER_WITHIN, f"KeyboardInterrupt came {waited:.2f} s after SIGINT"
        # Read through the pipe's buffer, which may hold the rest already.
        rest = child.stdout.read()
        child.wait(timeout=120)
    finally:
        child.kill()
        child.wait()
    assert child.returncode == 0
    assert json.loads(rest) == case.expected
