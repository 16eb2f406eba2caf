"""A loopback stand-in for the language-model services: Gemini's generateContent and OpenAI's
chat completions. Each request is recorded (path, headers, body); the answer comes from
`reply(request) -> text`, or an error status from `status(request)`. `delay(request)` seconds
are waited before answering, and the highest number of requests open at once is kept."""

import http.server
import json
import threading
import time
from contextlib import contextmanager


class LMRequest:
    def __init__(self, path, headers, body):
        self.path = path
        self.headers = headers
        self.body = body

    @property
    def provider(self):
        return "google" if ":generateContent" in self.path else "openai"

    @property
    def system(self):
        if self.provider == "google":
            parts = self.body.get("systemInstruction", {}).get("parts", [])
            return "".join(p.get("text", "") for p in parts)
        return "".join(m["content"] for m in self.body["messages"] if m["role"] == "system")

    @property
    def user(self):
        if self.provider == "google":
            parts = self.body["contents"][0]["parts"]
            return "".join(p.get("text", "") for p in parts)
        content = [m for m in self.body["messages"] if m["role"] == "user"][0]["content"]
        if isinstance(content, str):
            return content
        return "".join(p.get("text", "") for p in content if p["type"] == "text")

    @property
    def images(self):
        """The attached images as (kind, data): ("base64", data) or ("url", address)."""
        out = []
        if self.provider == "google":
            for part in self.body["contents"][0]["parts"]:
                if "inline_data" in part:
                    out.append(("base64", part["inline_data"]["data"]))
                elif "file_data" in part:
                    out.append(("url", part["file_data"]["file_uri"]))
            return out
        content = [m for m in self.body["messages"] if m["role"] == "user"][0]["content"]
        if isinstance(content, str):
            return out
        for part in content:
            if part["type"] == "image_url":
                url = part["image_url"]["url"]
                if url.startswith("data:"):
                    out.append(("base64", url.split(",", 1)[1]))
                else:
                    out.append(("url", url))
        return out


class LMStandIn:
    def __init__(self, reply=None, status=None, delay=None):
        self.reply = reply or (lambda request: "rewritten: " + request.user)
        self.status = status or (lambda request: None)
        self.delay = delay or (lambda request: 0)
        self.requests = []
        self.open_now = 0
        self.open_most = 0
        self._lock = threading.Lock()
        stand_in = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = json.loads(self.rfile.read(length).decode())
                request = LMRequest(self.path, dict(self.headers), body)
                with stand_in._lock:
                    stand_in.requests.append(request)
                    stand_in.open_now += 1
                    stand_in.open_most = max(stand_in.open_most, stand_in.open_now)
                try:
                    time.sleep(stand_in.delay(request))
                    status = stand_in.status(request)
                    if status:
                        payload, code = {"error": {"message": "refused"}}, status
                    else:
                        text = stand_in.reply(request)
                        code = 200
                        if request.provider == "google":
                            payload = {"candidates": [{"content": {"role": "model", "parts": [{"text": text}]}}]}
                        else:
                            payload = {"choices": [{"index": 0, "message": {"role": "assistant", "content": text}}]}
                finally:
                    with stand_in._lock:
                        stand_in.open_now -= 1
                data = json.dumps(payload).encode()
                self.send_response(code)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

        class Server(http.server.ThreadingHTTPServer):
            request_queue_size = 256  # many requests arrive at once

        self.server = Server(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()


@contextmanager
def lm_service(monkeypatch, **kwargs):
    """Starts a stand-in and points both providers' base addresses at it."""
    with LMStandIn(**kwargs) as stand_in:
        monkeypatch.setenv("SORVANE_GOOGLE_LM_BASE_URL", stand_in.url)
        monkeypatch.setenv("SORVANE_OPENAI_LM_BASE_URL", stand_in.url)
        yield stand_in
