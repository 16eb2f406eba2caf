"""Every exception class of the package crosses into another process unchanged: it pickles with
its type, message and fields, so a process pool hands back the error a damaged file raised."""

import concurrent.futures
import http.server
import importlib
import multiprocessing
import pickle
import pkgutil
import threading
import types

import pytest

import sorvane
from sorvane.loader import PipelineLoader
from sorvane.loader.csv import PandasLoader
from sorvane.loader.exception import UnsupportedFileExtensionError
from sorvane.loader.pdf import PyMuPDFLoader
from sorvane.model.element_metadata import ElementMetadata
from sorvane.platform import crawler
from sorvane.platform import http as http_errors
from sorvane.platform.pdf_layout import PDFDocumentError

PROTOCOLS = range(pickle.HIGHEST_PROTOCOL + 1)


def exception_classes():
    """Every exception class defined in the package: in its Python modules and in the native
    modules they load."""
    found = {}
    seen = set()

    def visit(module):
        if module.__name__ in seen:
            return
        seen.add(module.__name__)
        for value in vars(module).values():
            if isinstance(value, types.ModuleType) and value.__name__.startswith("sorvane"):
                visit(value)
            elif (isinstance(value, type) and issubclass(value, BaseException)
                  and value.__module__.startswith("sorvane")):
                found[value.__module__ + "." + value.__qualname__] = value

    for info in pkgutil.walk_packages(sorvane.__path__, "sorvane."):
        visit(importlib.import_module(info.name))
    return found


def raised(call):
    try:
        call()
    except Exception as error:  # noqa: BLE001 - the error is the value wanted
        return error
    raise AssertionError("no error raised")


# How the library raises the classes whose constructors take more than a message.
MADE = {
    "sorvane.model.ValidationError": lambda cls: raised(lambda: ElementMetadata(source=1)),
    "sorvane.platform.pdf_layout.PDFDocumentError": lambda cls: cls("report.pdf", "the file is cut short"),
    "sorvane.loader.exception.unsupported_file_extension_error.UnsupportedFileExtensionError":
        lambda cls: raised(lambda: PandasLoader().load("notes.txt")),
    "sorvane.loader.exception.video_conversion_error.VideoConversionError":
        lambda cls: cls("clip.mp4", "no audio stream"),
    "sorvane.platform.crawler.HttpError":
        lambda cls: cls(crawler.Response("https://a.example/x", status=404, body=b"gone"), "Ignoring non-200 response"),
    "sorvane.platform.crawler.CloseSpider": lambda cls: cls("finished"),
}


def representative(name, cls):
    if name in MADE:
        return MADE[name](cls)
    if issubclass(cls, http_errors.ServiceError):
        return cls("The service refused the request", 403, "E042")
    return cls("Something failed: 'caf\udce9.pdf'")


def described(value):
    """A value in a form that compares equal after a round trip (objects by their contents)."""
    if isinstance(value, http_errors.Response):
        return ("Response", value.status_code, value.reason, value.url, value.headers, value.content)
    if isinstance(value, (list, tuple)):
        return [described(item) for item in value]
    if isinstance(value, dict):
        return {key: described(item) for key, item in value.items()}
    if hasattr(value, "__dict__") and type(value).__eq__ is object.__eq__:
        return (type(value), described(vars(value)))
    return value


def state(error):
    out = (type(error), str(error), described(error.args), described(vars(error)))
    if hasattr(error, "errors"):
        out += (error.errors(),)
    return out


def test_every_exception_class_round_trips_through_every_pickle_protocol():
    classes = exception_classes()
    # The walk reaches the Python modules' classes and the native ones alike.
    for name in ("sorvane.platform.pdf_layout.PDFDocumentError", "sorvane.model.ValidationError",
                 "sorvane.platform.http.HTTPStatusError", "sorvane.platform.elasticsearch.NotFoundError"):
        assert name in classes
    for name, cls in classes.items():
        error = representative(name, cls)
        assert type(error) is cls, name
        for protocol in PROTOCOLS:
            copy = pickle.loads(pickle.dumps(error, protocol))
            assert state(copy) == state(error), (name, protocol)


def test_fields_survive_a_round_trip():
    error = PDFDocumentError("caf\udce9.pdf", "the file is cut short")
    copy = pickle.loads(pickle.dumps(error))
    assert (copy.path, copy.reason, copy.message) == ("caf\udce9.pdf", "the file is cut short", str(error))
    service = pickle.loads(pickle.dumps(http_errors.ServiceError("refused", 403, "E042")))
    assert (service.message, service.status_code, service.error_code) == ("refused", 403, "E042")
    refusal = raised(lambda: ElementMetadata(source=1))
    copy = pickle.loads(pickle.dumps(refusal, 0))
    assert copy.errors() == refusal.errors() and copy.errors()[0]["loc"] == ("source",)
    assert copy.title == "ElementMetadata"
    unsupported = pickle.loads(pickle.dumps(raised(lambda: PandasLoader().load("notes.TXT"))))
    assert isinstance(unsupported, UnsupportedFileExtensionError)
    assert unsupported.message == "File extension 'TXT' is not supported for 'Pandas Loader'"


def test_validation_error_is_reached_at_the_module_it_names():
    from sorvane.model import ValidationError

    error = raised(lambda: ElementMetadata(source=1))
    assert type(error) is ValidationError and ValidationError.__module__ == "sorvane.model"
    assert "ValidationError" not in sorvane.model.__all__


class Refusing(http.server.BaseHTTPRequestHandler):
    def do_POST(self):  # noqa: N802 - the name the server calls
        self.send_response(401, "Unauthorized")
        self.send_header("X-Reason", "token")
        self.send_header("Content-Length", "7")
        self.end_headers()
        self.wfile.write(b"refused")

    def log_message(self, *args):
        pass


def test_an_error_status_pickles_with_its_answer():
    from sorvane.downloader import LumeqDownloader

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Refusing)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        base = f"http://127.0.0.1:{server.server_address[1]}"
        error = raised(lambda: LumeqDownloader(base, "bad").download("https://a.example", "unused"))
    finally:
        server.shutdown()
        server.server_close()
    assert isinstance(error, http_errors.HTTPStatusError)
    for protocol in PROTOCOLS:
        copy = pickle.loads(pickle.dumps(error, protocol))
        assert state(copy) == state(error)
        assert (copy.response.status_code, copy.response.content) == (401, b"refused")
        assert copy.response.headers["X-Reason"] == "token" and copy.status == 401


def bare_response():
    return http_errors.Response.__new__(http_errors.Response)


@pytest.mark.parametrize("make, error, words", [
    (lambda: http_errors.Response((200, b"OK", b"u", [], b"")), TypeError, "constructor"),
    (lambda: bare_response().__setstate__(5), TypeError, "must be a tuple, not int"),
    (lambda: bare_response().__setstate__((401, b"x")), ValueError, "not one of a Response"),
    (lambda: bare_response().__setstate__((401, 5, b"u", [], b"")), ValueError, "not one of a Response"),
    (lambda: bare_response().__setstate__((401, b"x", b"u", [(b"k",)], b"")), ValueError, "not one of a Response"),
    (lambda: bare_response().__setstate__((401, b"x", b"u", "headers", b"")), ValueError, "not one of a Response"),
])
def test_an_answer_is_made_only_from_its_pickled_state(make, error, words):
    with pytest.raises(error, match=words):
        make()


def test_an_answer_restored_from_its_state_reads_as_the_original():
    answer = bare_response()
    answer.__setstate__((404, b"Not Found", b"https://a.example/x", [(b"X-Id", b"7")], b'{"k": 1}'))
    assert (answer.status_code, answer.reason, answer.url) == (404, "Not Found", "https://a.example/x")
    assert answer.headers == {"X-Id": "7"} and answer.json() == {"k": 1} and repr(answer) == "<Response [404]>"


def test_a_process_pool_returns_each_files_result_and_the_damaged_files_error(fixtures):
    pipeline = PipelineLoader()
    pipeline.add_loader(PyMuPDFLoader())
    good = [str(fixtures / "pdf" / name) for name in ("a.pdf", "b.pdf", "c.pdf")]
    damaged = str(fixtures / "pdf" / "a_truncated.pdf")
    sources = [good[0], damaged, *good[1:]]
    with concurrent.futures.ProcessPoolExecutor(2, mp_context=multiprocessing.get_context("spawn")) as pool:
        futures = [pool.submit(pipeline.load, source) for source in sources]
        outcomes = [future.exception() or future.result() for future in futures]
    error = outcomes.pop(1)
    expected = raised(lambda: pipeline.load(damaged))
    assert type(error) is PDFDocumentError and str(error) == str(expected) and error.path == damaged
    assert without_load_times(outcomes) == without_load_times([pipeline.load(source) for source in good])


def without_load_times(loads):
    return [[{**element, "metadata": {key: value for key, value in element["metadata"].items()
                                      if key != "loaded_datetime"}} for element in elements] for elements in loads]
