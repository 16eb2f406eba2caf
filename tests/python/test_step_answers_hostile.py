"""No answer of a replaced step can crash the host: every declared step, replaced by a subclass
answering values out of range, of the wrong size or of the wrong type, gives a result or an
error of ours that pickles. Each step runs in a child process (hostile_step_answers.py), so an
answer that kills the process fails its test instead of pytest."""

import json
import os
import pathlib
import subprocess
import sys

import pytest

from sorvane import _native, _native_image, _native_pii
from sorvane.parser.table import TableCaptionParser
from hostile_step_answers import STEP_KINDS, answers

HELPER = pathlib.Path(__file__).with_name("hostile_step_answers.py")
# The slowest steps load a video or wait on retries for each of their answers.
CHILD_TIMEOUT = 600

DECLARED = sorted((cls, step) for module in (_native, _native_image, _native_pii)
                  for cls, names in module._replaceable_steps().items() for step in names)


def test_the_steps_walked_are_the_declared_ones():
    """The hand-written kinds name exactly the steps the extension declares: a step missing from
    either side shows here."""
    assert sorted((cls, step) for cls, kinds in STEP_KINDS.items() for step in kinds) == DECLARED


def test_the_caption_parser_declares_every_step_it_runs():
    """The caption parser's steps, in the order its description gives them."""
    assert _native._replaceable_steps()["TableCaptionParser"] == list(STEP_KINDS["TableCaptionParser"])
    assert all(callable(getattr(TableCaptionParser, step)) for step in STEP_KINDS["TableCaptionParser"])


# Kinds of errors a hostile answer may end in: ours, and those of the operation's own work that
# the answer led to (a file it named that is not there, a service that refused it).
ACCEPTED = {"ValueError", "TypeError", "KeyError", "IndexError", "OverflowError", "FileNotFoundError",
            "NotADirectoryError", "IsADirectoryError", "OSError", "UnicodeEncodeError", "HTTPStatusError",
            "ConnectionError", "RuntimeError"}


def run_child(cls, step):
    child = subprocess.run([sys.executable, str(HELPER), cls, step], capture_output=True, text=True,
                           timeout=CHILD_TIMEOUT, env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    lines = [json.loads(line) for line in child.stdout.splitlines() if line.startswith("{")]
    return child, lines


@pytest.mark.parametrize("cls, step", DECLARED, ids=[f"{cls}.{step}" for cls, step in DECLARED])
def test_a_hostile_answer_gives_a_result_or_an_error_of_ours(cls, step):
    child, lines = run_child(cls, step)
    started = [line["start"] for line in lines if "start" in line]
    assert child.returncode == 0, (f"the child died ({child.returncode}) on the answer {started[-1:]}:\n"
                                   f"{child.stderr[-3000:]}")
    outcomes = [line for line in lines if "answer" in line]
    assert [line["answer"] for line in outcomes] == [label for label, _ in answers(STEP_KINDS[cls][step])]
    for line in outcomes:
        if "error" in line:
            assert line["error"] in ACCEPTED and line["error"] != "SystemError", line
            assert line["pickles"], line
