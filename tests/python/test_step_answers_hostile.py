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
# the answer led to (a file it named that is not there, a list shorter than the operation reads).
ACCEPTED = {"ValueError", "TypeError", "KeyError", "IndexError", "OverflowError", "FileNotFoundError", "OSError"}
# The binding library's own words for a value it could not convert: the step is not named.
UNNAMED_REFUSALS = ("incompatible function arguments", "Unable to cast")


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
            assert line["error"] in ACCEPTED, line
            assert not any(words in line["message"] for words in UNNAMED_REFUSALS), line
            assert line["pickles"], line


# A caption step answering "is the element at index a table" on a list that starts and ends
# with a table: each answer of True points at an element above the first or below the last.
TABLE_TEST_ANSWER = """
import sys
from sorvane.parser.table import TableCaptionParser

step = sys.argv[1]
meta = {"source": "s", "source_type": "pdf", "loaded_datetime": "2024-01-01 00:00:00"}
elements = [{"text": text, "structure": structure, "metadata": meta}
            for text, structure in (("T1", "table"), ("p", "paragraph"), ("T2", "table"))]


def is_table(self, elements, index, *args, **kwargs):
    return elements[index].structure == "table"


def joins_a_table(self, elements, table_caption, index, *args, **kwargs):
    return elements[index].structure == "table"


answer = joins_a_table if step.startswith("_can_include") else is_table
parser = type("Sub", (TableCaptionParser,), {step: answer})()
try:
    parser.parse(elements, lower_element_is_caption=True, max_caption_elements=9)
    print("no error")
except ValueError as error:
    print(str(error))
"""


@pytest.mark.parametrize("step, words", [
    ("_is_table_with_upper_caption", "answered True for index 0, but no element is above it"),
    ("_can_include_previous_element", "answered True for index 2, but no element is left above its 2 caption elements"),
    ("_is_table_with_lower_caption", "answered True for index 2, but no element is below it"),
    ("_can_include_next_element", "answered True for index 0, but no element is left below its 2 caption elements"),
])
def test_a_caption_step_pointing_outside_the_list_is_refused_naming_it(step, words):
    child = subprocess.run([sys.executable, "-c", TABLE_TEST_ANSWER, step], capture_output=True, text=True,
                           timeout=CHILD_TIMEOUT, env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert child.returncode == 0, child.stderr[-2000:]
    assert child.stdout == f"{step} {words}\n"
