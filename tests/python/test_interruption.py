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

# Every test here times an answer against the wall clock.
pytestmark = pytest.mark.wall_clock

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


# Ctrl-C while the host writes one of the call's log lines: the host's logging runs Python code, which runs the
# signal's handler there.
CTRL_C_IN_A_LOG_LINE = """
import json, logging, os, signal, sys
signal.signal(signal.SIGINT, signal.default_int_handler)  # whatever the parent left SIGINT as
sys.path.insert(0, sys.argv[1])
from interrupted_calls import slide_elements
from sorvane.parser.document import PPTXParser


class CtrlCOnFirstLine(logging.Handler):
    sent = False

    def emit(self, record):
        if not CtrlCOnFirstLine.sent:
            CtrlCOnFirstLine.sent = True
            os.kill(os.getpid(), signal.SIGINT)


logging.getLogger().addHandler(CtrlCOnFirstLine())
logging.getLogger().setLevel(logging.DEBUG)
parser, elements = PPTXParser(), slide_elements(200_000)
try:
    parser.parse(elements)
    print("finished")
except KeyboardInterrupt:
    print("interrupted")
print(json.dumps([[e["text"], e["structure"]] for e in parser.parse(slide_elements(2))]))
"""


def test_ctrl_c_during_a_log_line_of_a_long_call_still_stops_it():
    child = subprocess.run([sys.executable, "-c", CTRL_C_IN_A_LOG_LINE, str(HELPER.parent)], capture_output=True,
                           text=True, timeout=120, env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert child.returncode == 0, child.stderr
    answer, rest = child.stdout.split("\n", 1)
    assert answer == "interrupted"
    assert json.loads(rest) == [["Point 0 of the talk", "title"], ["Point 1 of the talk", "paragraph"]]
