import importlib
import sys

import pytest

from sorvane.converter import BaseConverter
from sorvane.housekeeping import BaseHouseKeeping
from sorvane.request_handler import BaseRequestHandler
from sorvane.response_handler import BaseResponseHandler

PACKAGES = [
    ("sorvane.converter", "base_converter", BaseConverter),
    ("sorvane.housekeeping", "base_housekeeping", BaseHouseKeeping),
    ("sorvane.request_handler", "base_request_handler", BaseRequestHandler),
    ("sorvane.response_handler", "base_response_handler", BaseResponseHandler),
]


@pytest.mark.parametrize("package, module, interface", PACKAGES)
def test_each_package_exports_only_its_interface(package, module, interface):
    imported = importlib.import_module(package)
    assert imported.__all__ == [interface.__name__]
    assert interface.__module__ == f"{package}.{module}"
    assert getattr(sys.modules[f"{package}.{module}"], interface.__name__) is interface
    with pytest.raises(TypeError, match="abstract"):
        interface()


def test_response_handler_needs_all_three_operations():
    calls = []

    class Partial(BaseResponseHandler):
        def handle_success_response(self, **options):
            calls.append(("success", options))

        def handle_failed_response(self, **options):
            calls.append(("failed", options))

    with pytest.raises(TypeError, match="handle_deleted_response"):
        Partial()

    class Complete(Partial):
        def handle_deleted_response(self, **options):
            calls.append(("deleted", options))

    handler = Complete()
    handler.handle_success_response(document_id="d1")
    handler.handle_deleted_response(document_id="d2")
    handler.handle_failed_response(document_id="d3", error="boom")
    assert calls == [("success", {"document_id": "d1"}), ("deleted", {"document_id": "d2"}),
                     ("failed", {"document_id": "d3", "error": "boom"})]


def test_request_handler_may_return_nothing():
    class Queueing(BaseRequestHandler):
        def __init__(self):
            super().__init__()
            self.queue = []

        def handle_request(self, **options):
            self.queue.append(options)
            return f"request-{len(self.queue)}" if options.get("reply") else None

    handler = Queueing()
    assert handler.handle_request(reply=True, path="a.pdf") == "request-1"
    assert handler.handle_request(path="b.pdf") is None
    assert handler.queue == [{"reply": True, "path": "a.pdf"}, {"path": "b.pdf"}]


def test_the_interfaces_own_operations_do_nothing():
    class Deferring(BaseRequestHandler):
        def handle_request(self, **options):
            return super().handle_request(**options)

    assert Deferring().handle_request(anything=1) is None

    class Converter(BaseConverter):
        def convert(self, path_input, path_output):
            return super().convert(path_input, path_output)

    assert Converter().convert("in.doc", "out.pdf") is None


def test_converter_and_housekeeping_take_their_paths(tmp_path):
    class Copy(BaseConverter):
        def convert(self, path_input, path_output):
            with open(path_input, "rb") as source, open(path_output, "wb") as target:
                target.write(source.read().upper())

    class Tidy(BaseHouseKeeping):
        def housekeeping(self, folder_path):
            for path in list(__import__("pathlib").Path(folder_path).glob("*.tmp")):
                path.unlink()

    (tmp_path / "a.txt").write_bytes(b"abc")
    (tmp_path / "b.tmp").write_bytes(b"")
    Copy().convert(path_input=str(tmp_path / "a.txt"), path_output=str(tmp_path / "a.out"))
    Tidy().housekeeping(str(tmp_path))
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a.out", "a.txt"]
    assert (tmp_path / "a.out").read_bytes() == b"ABC"


def test_implementations_start_without_inherited_state():
    class Handler(BaseRequestHandler):
        def handle_request(self, **options):
            return None

    first, second = Handler(), Handler()
    first.seen = 1
    assert not hasattr(second, "seen")
    assert vars(second) == {}
