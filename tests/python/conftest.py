import pathlib

import pytest

FIXTURES = pathlib.Path(__file__).resolve().parent.parent / "fixtures"


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "wall_clock: asserts a bound on elapsed time; scripts/test runs these after the parallel "
        "pass, one at a time, so that the other workers' load does not stretch them")


@pytest.fixture
def fixtures():
    return FIXTURES


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    # Tests on file names that are not UTF-8 log those names with lone surrogates. A report's
    # captured output crosses to the parallel runner's controller as UTF-8, so write such
    # characters as escapes there instead of losing the worker.
    outcome = yield
    report = outcome.get_result()
    report.sections = [(title, _printable(content)) for title, content in report.sections]


def _printable(text):
    try:
        text.encode("utf-8")
        return text
    except UnicodeEncodeError:
        return text.encode("utf-8", "backslashreplace").decode("utf-8")
