"""GoogleDriveDownloader against a loopback connector service that speaks the client's wire shape."""

import base64
import http.server
import json
import logging
import re
import threading
from pathlib import Path

import pytest

from sorvane.downloader import BaseDownloader, GoogleDriveDownloader
from sorvane.platform.connectors import BrantleConnectors, ConnectorError, ConnectorUser, Integration

LOGGER = "sorvane.downloader.google_drive_downloader"
FILE_ID = "1AbCdEfGhIjKlMnOpQrStUv_-9"


class Connector:
    """The connector service: one user ("ann"/"pw"), integrations per user, and a queue of
    answers for the download action."""

    def __init__(self):
        self.integrations = {"ann": ["dropbox", "google_drive"], "bob": ["dropbox"]}
        self.items = []
        self.status = 200
        self.actions = []
        connector = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def _json(self, status, value):
                payload = json.dumps(value).encode()
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(payload)))
                self.end_headers()
                self.wfile.write(payload)

            def _user(self):
                token = self.headers.get("Authorization", "")
                return token[len("Bearer tok-"):] if token.startswith("Bearer tok-") else None

            def do_POST(self):
                body = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
                if self.headers.get("X-API-Key") != "key":
                    return self._json(401, {"error": "unknown API key"})
                if self.path == "/auth/token":
                    if body.get("secret") != "pw":
                        return self._json(401, {"error": "bad secret"})
                    return self._json(200, {"token": "tok-" + body["identifier"]})
                if self.path == "/integrations/google_drive/actions/download_file":
                    connector.actions.append({"user": self._user(), "body": body})
                    if connector.status != 200:
                        return self._json(connector.status, {"error": "drive unavailable"})
                    return self._json(200, {"items": connector.items})
                self._json(404, {"error": "no such path"})

            def do_GET(self):
                if self.path == "/integrations" and self.headers.get("X-API-Key") == "key":
                    names = connector.integrations.get(self._user(), [])
                    return self._json(200, {"integrations": [{"name": n} for n in names]})
                self._json(404, {"error": "no such path"})

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.base = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        threading.Thread(target=self.httpd.serve_forever, args=(0.05,), daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def item(name, content):
    return {"data": {"filename": name, "file": base64.b64encode(content).decode()}}


@pytest.fixture
def connector():
    c = Connector()
    yield c
    c.close()


@pytest.fixture
def drive(connector):
    return GoogleDriveDownloader("key", "ann", "pw", api_base_url=connector.base)


def files(folder):
    return sorted(p.name for p in Path(folder).iterdir()) if Path(folder).exists() else []


# ---- construction --------------------------------------------------------------------------


def test_construction_authenticates_and_needs_the_integration(connector):
    downloader = GoogleDriveDownloader(api_key="key", identifier="ann", secret="pw", api_base_url=connector.base)
    assert isinstance(downloader, BaseDownloader)
    assert downloader.logger.name == LOGGER
    assert GoogleDriveDownloader.__module__ == "sorvane.downloader.google_drive_downloader"
    with pytest.raises(ValueError) as caught:
        GoogleDriveDownloader("key", "bob", "pw", connector.base)
    assert str(caught.value) == "Brantle Connectors user bob does not have Google Drive integration."
    with pytest.raises(ConnectorError) as refused:
        GoogleDriveDownloader("key", "ann", "wrong", connector.base)
    assert refused.value.status_code == 401 and "bad secret" in refused.value.message
    with pytest.raises(ConnectorError):
        GoogleDriveDownloader("other-key", "ann", "pw", connector.base)


def test_the_client_the_user_and_the_integration_are_fields(drive, connector):
    assert isinstance(drive.brantle_connectors, BrantleConnectors)
    assert drive.brantle_connectors.api_base_url == connector.base
    assert isinstance(drive.user, ConnectorUser) and drive.user.token == "tok-ann"
    assert isinstance(drive.google_drive, Integration) and drive.google_drive.name == "google_drive"
    assert drive.user is drive.user


# ---- file identifiers ----------------------------------------------------------------------


@pytest.mark.parametrize(
    "source, expected",
    [
        (f"https://drive.google.com/file/d/{FILE_ID}/view?usp=sharing", FILE_ID),
        (f"http://drive.google.com/open?id={FILE_ID}&authuser=0", FILE_ID),
        (f"https://drive.google.com/uc?id={FILE_ID}&export=download", FILE_ID),
        ("https://docs.google.com/spreadsheets/d/abc-DEF_1/edit#gid=0", "abc-DEF_1"),
        ("https://docs.google.com/drawings/d/xyz/edit", "xyz"),
        ("https://docs.google.com/document/d/doc1", "doc1"),
        ("https://docs.google.com/presentation/d/p2/", "p2"),
        (f"see https://drive.google.com/file/d/{FILE_ID} for details", FILE_ID),
        ("a" * 20, "a" * 20),
        ("a" * 20 + "\n", "a" * 20),
        ("a" * 19, None),
        ("a" * 19 + " b", None),
        ("abcdefghij.klmnopqrstu", None),
        ("https://docs.google.com/forms/d/f1/edit", None),
        ("HTTPS://DRIVE.GOOGLE.COM/file/d/x1", None),
        ("https://drive.google.com/drive/folders/fold1", None),
        ("https://drive.google.com/file/d/", None),
        ("", None),
    ],
)
def test_file_identifiers(drive, source, expected):
    assert drive._extract_file_id_from_source(source) == expected


def test_unrecognised_sources_fail_before_any_request(drive, connector, tmp_path, caplog):
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    source = "https://drive.google.com/drive/folders/fold1"
    with pytest.raises(ValueError) as caught:
        drive.download(source, str(tmp_path / "out"))
    assert str(caught.value) == "Could not extract Google Drive file ID from source: " + source
    assert connector.actions == []
    assert not (tmp_path / "out").exists()
    assert ("DEBUG", "Could not extract Google Drive file ID from source: " + source) in [
        (r.levelname, r.getMessage()) for r in caplog.records
    ]


# ---- downloads -----------------------------------------------------------------------------


def test_two_items_of_one_name_become_two_files(drive, connector, tmp_path, caplog):
    connector.items = [item("report.pdf", b"%PDF-1 first"), item("report.pdf", b"%PDF-1 second")]
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    output = tmp_path / "new" / "folder"
    paths = drive.download(f"https://drive.google.com/file/d/{FILE_ID}/view", str(output), unrelated=object())
    assert len(paths) == 2 and paths[0] != paths[1]
    for path, content in zip(paths, [b"%PDF-1 first", b"%PDF-1 second"]):
        assert re.fullmatch(re.escape(str(output)) + r"/[0-9a-f]{8}_report\.pdf", path)
        assert Path(path).read_bytes() == content
    assert connector.actions == [{"user": "ann", "body": {"params": {"id": FILE_ID}}}]
    messages = [(r.levelname, r.getMessage()) for r in caplog.records if r.name == LOGGER]
    assert ("INFO", "Downloading file from Google Drive with ID: " + FILE_ID) in messages
    assert ("DEBUG", "Received 2 item(s) from Google Drive") in messages
    assert ("INFO", "Successfully downloaded file: " + paths[1]) in messages


@pytest.mark.parametrize("export_format, sent", [("pdf", {"export_format": "pdf"}), ("", {}), (None, {})])
def test_export_format_is_sent_only_when_given(drive, connector, tmp_path, export_format, sent):
    connector.items = [item("doc.pdf", b"x")]
    drive.download("https://docs.google.com/document/d/doc1/edit", str(tmp_path), export_format=export_format)
    assert connector.actions[-1]["body"] == {"params": dict({"id": "doc1"}, **sent)}


@pytest.mark.parametrize("bad_name", ["a/b", "..", ".", "", "x\\y", "nul\0byte", "../escape.txt"])
def test_an_unsafe_name_fails_the_download_and_removes_what_it_wrote(drive, connector, tmp_path, bad_name):
    connector.items = [item("first.txt", b"one"), item(bad_name, b"two"), item("third.txt", b"three")]
    with pytest.raises(ValueError, match="file name"):
        drive.download(FILE_ID, str(tmp_path / "out"))
    assert files(tmp_path / "out") == []
    assert files(tmp_path) == ["out"]


@pytest.mark.parametrize(
    "bad_item, error",
    [({"other": 1}, KeyError), ({"data": {"filename": "x"}}, ValueError), ({"data": "text"}, TypeError)],
)
def test_a_malformed_item_fails_and_removes_earlier_files(drive, connector, tmp_path, bad_item, error):
    connector.items = [item("first.txt", b"one"), bad_item]
    with pytest.raises(error):
        drive.download(FILE_ID, str(tmp_path))
    assert files(tmp_path) == []


def test_no_items_and_refusals_write_nothing(drive, connector, tmp_path):
    with pytest.raises(ValueError) as caught:
        drive.download(FILE_ID, str(tmp_path / "a"))
    assert str(caught.value) == "No files returned from Google Drive for file ID: " + FILE_ID
    connector.status = 503
    with pytest.raises(ConnectorError) as refused:
        drive.download(FILE_ID, str(tmp_path / "b"))
    assert refused.value.status_code == 503 and "drive unavailable" in str(refused.value)
    assert files(tmp_path / "a") == [] and files(tmp_path / "b") == []


def test_cleanup_removes_existing_files_only(drive, tmp_path, caplog):
    kept = tmp_path / "kept.txt"
    kept.write_text("k")
    gone = tmp_path / "gone.txt"
    gone.write_text("g")
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    drive._cleanup_files_on_error([gone, str(tmp_path / "never.txt")])
    assert files(tmp_path) == ["kept.txt"]
    assert [r.getMessage() for r in caplog.records if r.name == LOGGER] == [f"Cleaned up file: {gone}"]


def test_cleanup_unlinks_files_only_and_passes_over_a_path_with_a_nul(drive, tmp_path, caplog):
    empty = tmp_path / "folder"
    empty.mkdir()
    partial = tmp_path / "partial.txt"
    partial.write_text("p")
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    drive._cleanup_files_on_error([empty])  # a folder is never removed
    assert empty.is_dir()
    assert [r.getMessage() for r in caplog.records if r.name == LOGGER] == [
        f"Failed to clean up file {empty}: [Errno 21] Is a directory: '{empty}'"]
    drive._cleanup_files_on_error([str(partial) + "\0.part"])  # would name partial.txt: nothing happens
    assert partial.read_text() == "p"
