"""The failure kinds of the HTTP and browser layers: reached, named and related as callers catch
them, the very classes the native layers raise, and written in Python a debugger can show."""

import builtins
import importlib
import inspect
import pathlib
import traceback

import pytest

import sorvane
from sorvane.platform import browser as browser_errors
from sorvane.platform import http as http_errors

HTTP = "sorvane.platform.http"
BROWSER = "sorvane.platform.browser"


@pytest.mark.parametrize("module, name, bases", [
    (HTTP, "RequestException", ["OSError"]),
    (HTTP, "HTTPError", ["RequestException"]),
    (HTTP, "HTTPStatusError", ["HTTPError"]),
    (HTTP, "ConnectionError", ["RequestException"]),
    (HTTP, "ConnectError", ["ConnectionError"]),
    (HTTP, "SSLError", ["ConnectError"]),
    (HTTP, "TimeoutException", ["RequestException"]),
    (HTTP, "ConnectTimeout", ["ConnectError", "TimeoutException"]),
    (HTTP, "ReadTimeout", ["TimeoutException"]),
    (HTTP, "ProtocolError", ["RequestException"]),
    (HTTP, "ChunkedEncodingError", ["RequestException"]),
    (HTTP, "RetryError", ["RequestException"]),
    (HTTP, "TooManyRedirects", ["RequestException"]),
    (HTTP, "InvalidURL", ["RequestException", "ValueError"]),
    (HTTP, "ResponseTooLarge", ["RequestException"]),
    (HTTP, "JSONDecodeError", ["ValueError"]),
    (BROWSER, "Error", ["Exception"]),
    (BROWSER, "TimeoutError", ["Error"]),
])
def test_each_failure_kind_is_named_at_its_module_and_is_the_class_native_code_raises(module, name, bases):
    offered = importlib.import_module(module)
    cls = getattr(offered, name)
    assert (cls.__module__, cls.__qualname__) == (module, name)
    # A base named like one of the module's own kinds is that kind, else the built-in one.
    assert list(cls.__bases__) == [getattr(offered, base, None) or getattr(builtins, base) for base in bases]
    native = importlib.import_module("sorvane._native." + module.removeprefix("sorvane."))
    assert getattr(native, name) is cls
    assert name in offered.__all__


def test_the_other_names_of_a_kind_are_the_same_class_and_the_fields_are_kept():
    assert http_errors.Timeout is http_errors.TimeoutException
    assert browser_errors.PlaywrightError is browser_errors.Error
    answer = object()
    error = http_errors.ConnectTimeout("no answer", response=answer, request="GET /")
    assert (error.args, error.response, error.request) == (("no answer",), answer, "GET /")
    assert http_errors.HTTPError("refused").status is None
    timeout = browser_errors.TimeoutError("Timeout 5000ms exceeded.")
    assert (str(timeout), timeout.message, timeout.name, timeout.stack) == (
        "Timeout 5000ms exceeded.", "Timeout 5000ms exceeded.", "TimeoutError", "")


@pytest.mark.parametrize("function", [
    http_errors.RequestException.__init__,
    http_errors.HTTPError.status.fget,
    browser_errors.Error.__init__,
])
def test_the_failure_kinds_code_is_read_from_the_package_files(function):
    package = pathlib.Path(sorvane.__file__).parent
    assert pathlib.Path(inspect.getsourcefile(function)).is_relative_to(package)
    assert "def " + function.__name__ + "(" in inspect.getsource(function)


def test_a_failure_inside_a_failure_kinds_code_shows_its_source_line():
    with pytest.raises(AttributeError) as caught:
        http_errors.HTTPError("refused", response=object()).status  # noqa: B018 - the read fails
    last = traceback.extract_tb(caught.value.__traceback__)[-1]
    assert last.name == "status" and "status_code" in last.line
