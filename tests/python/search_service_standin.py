"""Loopback stand-ins for the services the indexers talk to: a search engine's REST API (the
subset the vector stores use, kept in memory), an OpenAI-style embeddings endpoint and an
OpenAI-style chat endpoint."""

import http.server
import json
import threading


def _field(document, path):
    value = document
    for part in path.split("."):
        if not isinstance(value, dict) or part not in value:
            return None
        value = value[part]
    return value


def _matches(doc_id, document, query):
    if "match_all" in query:
        return True
    if "ids" in query:
        return doc_id in query["ids"]["values"]
    if "term" in query:
        ((field, value),) = query["term"].items()
        return _field(document, field) == value
    if "bool" in query:
        return all(_matches(doc_id, document, q) for q in query["bool"].get("filter", []))
    raise ValueError(f"unsupported query {query}")


class SearchStandIn:
    """In-memory indices behind a REST API. `drop_bulk` drops the connection of that many bulk
    requests before answering; `bulk_status` answers bulk requests with that status instead, once
    `bulk_status_after` of them have been answered as usual, `bulk_status_times` times (None:
    from then on)."""

    def __init__(self):
        self.indices = {}
        self.requests = []
        self.drop_bulk = 0
        self.bulk_status = None
        self.bulk_status_after = 0
        self.bulk_status_times = None
        self.version_conflicts = 0
        stand_in = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def _reply(self, status, payload):
                body = json.dumps(payload).encode()
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def _body(self):
                length = int(self.headers.get("Content-Length") or 0)
                return self.rfile.read(length).decode()

            def do_PUT(self):
                self._body()
                name = self.path.strip("/")
                stand_in.requests.append(("PUT", self.path))
                if name in stand_in.indices:
                    self._reply(400, {"error": {"type": "resource_already_exists_exception", "reason": name}})
                    return
                stand_in.indices[name] = {}
                self._reply(200, {"acknowledged": True})

            def do_POST(self):
                raw = self._body()
                path, _, query = self.path.partition("?")
                stand_in.requests.append(("POST", path))
                if path == "/_bulk":
                    lines = [json.loads(line) for line in raw.splitlines() if line.strip()]
                    documents = lines[1::2]
                    # The failures stand for the store failing the chunks' writes: the records of the
                    # re-index lock are always taken.
                    locks_only = documents and all("reindex_lock_token" in d.get("metadata", {}) for d in documents)
                    if locks_only:
                        stand_in.requests[-1] = ("POST", "/_bulk of lock records")
                    elif stand_in.drop_bulk > 0:
                        stand_in.drop_bulk -= 1
                        self.close_connection = True
                        self.connection.shutdown(2)
                        return
                    elif stand_in.bulk_status and stand_in.bulk_status_after > 0:
                        stand_in.bulk_status_after -= 1
                    elif stand_in.bulk_status and stand_in.bulk_status_times != 0:
                        if stand_in.bulk_status_times is not None:
                            stand_in.bulk_status_times -= 1
                        self._reply(stand_in.bulk_status, {"error": {"type": "index_not_found_exception", "reason": "gone"}})
                        return
                    for action, document in zip(lines[::2], documents):
                        target = action["index"]
                        stand_in.indices.setdefault(target["_index"], {})[target["_id"]] = document
                    self._reply(200, {"errors": False, "items": []})
                    return
                name, _, operation = path.strip("/").partition("/")
                if name not in stand_in.indices:
                    self._reply(404, {"error": {"type": "index_not_found_exception", "reason": f"no such index [{name}]"}})
                    return
                index = stand_in.indices[name]
                request = json.loads(raw) if raw else {}
                hits = [(doc_id, doc) for doc_id, doc in index.items() if _matches(doc_id, doc, request.get("query", {"match_all": {}}))]
                if operation == "_count":
                    self._reply(200, {"count": len(hits)})
                elif operation == "_search":
                    for sort in reversed(request.get("sort", [])):
                        ((field, _),) = sort.items()
                        hits.sort(key=lambda item: _field(item[1], field))
                    start = request.get("from", 0)
                    hits = hits[start : start + request.get("size", 10)]
                    self._reply(200, {"hits": {"hits": [{"_id": i, "_source": d} for i, d in hits]}})
                elif operation == "_delete_by_query":
                    for doc_id, _ in hits:
                        del index[doc_id]
                    self._reply(200, {"deleted": len(hits), "version_conflicts": stand_in.version_conflicts})
                elif operation == "_update_by_query":
                    patch = request["script"]["params"]["patch"]
                    for _, doc in hits:
                        doc.setdefault("metadata", {}).update(patch)
                    self._reply(200, {"updated": len(hits)})
                else:
                    self._reply(400, {"error": {"type": "unknown", "reason": operation}})

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def bulk_requests(self):
        """The bulk requests that wrote chunks (not only records of the re-index lock)."""
        return sum(1 for method, path in self.requests if path == "/_bulk")

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class ModelStandIn:
    """OpenAI-style /embeddings (vectors of text length) and /chat/completions (answers from
    `chat_answer(prompt)`). `embeddings_before_failing`, once set, is how many more embedding
    requests are answered; the ones after fail with status 500, `embedding_failures` of them
    (None: all). `on_embeddings`, once set, is called with the texts of each embedding request
    before it is answered: False fails it with status 500, "drop" closes the connection
    without an answer."""

    def __init__(self, chat_answer=lambda prompt: "[]"):
        self.embedding_calls = []
        self.embeddings_before_failing = None
        self.embedding_failures = None
        self.on_embeddings = None
        self.prompts = []
        stand_in = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_POST(self):
                request = json.loads(self.rfile.read(int(self.headers.get("Content-Length") or 0)))
                verdict = None
                if self.path.endswith("/embeddings") and stand_in.on_embeddings is not None:
                    verdict = stand_in.on_embeddings(request["input"])
                if verdict == "drop":
                    self.close_connection = True
                    return
                if self.path.endswith("/embeddings") and (stand_in.embeddings_before_failing == 0 or verdict is False):
                    if verdict is not False and stand_in.embedding_failures is not None:
                        stand_in.embedding_failures -= 1
                        if stand_in.embedding_failures <= 0:
                            stand_in.embeddings_before_failing = stand_in.embedding_failures = None
                    body = json.dumps({"error": {"message": "model overloaded", "type": "server_error"}}).encode()
                    self.send_response(500)
                    self.send_header("Content-Type", "application/json")
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                    return
                if self.path.endswith("/embeddings"):
                    if stand_in.embeddings_before_failing is not None:
                        stand_in.embeddings_before_failing -= 1
                    stand_in.embedding_calls.append(request["input"])
                    payload = {"data": [{"index": i, "embedding": [float(len(t)), 1.0]} for i, t in enumerate(request["input"])]}
                else:
                    prompt = request["messages"][0]["content"]
                    stand_in.prompts.append(prompt)
                    payload = {"choices": [{"message": {"role": "assistant", "content": chat_answer(prompt)}}]}
                body = json.dumps(payload).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/v1"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def _where(metadata, where):
    if where is None:
        return True
    if "$and" in where:
        return all(_where(metadata, part) for part in where["$and"])
    ((key, condition),) = where.items()
    return metadata.get(key) == condition["$eq"]


class ChromaStandIn:
    """A Chroma server's REST API (v1) over in-memory collections."""

    def __init__(self):
        self.collections = {}  # name -> {"id": str, "records": {id: (document, metadata)}}
        self.requests = []
        stand_in = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def _reply(self, status, payload):
                body = json.dumps(payload).encode()
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def _by_id(self, collection_id):
                return next(c for c in stand_in.collections.values() if c["id"] == collection_id)

            def do_GET(self):
                path = self.path.partition("?")[0]
                stand_in.requests.append(("GET", path))
                name = path.rsplit("/", 1)[1]
                if name not in stand_in.collections:
                    self._reply(400, {"error": "InvalidCollection", "message": f"Collection {name} does not exist."})
                    return
                self._reply(200, {"id": stand_in.collections[name]["id"], "name": name})

            def do_POST(self):
                body = json.loads(self.rfile.read(int(self.headers.get("Content-Length") or 0)) or b"{}")
                path = self.path.partition("?")[0]
                stand_in.requests.append(("POST", path))
                parts = path.strip("/").split("/")
                if parts == ["api", "v1", "collections"]:
                    collection = stand_in.collections.setdefault(
                        body["name"], {"id": f"id-{len(stand_in.collections)}", "records": {}})
                    self._reply(200, {"id": collection["id"], "name": body["name"]})
                    return
                records = self._by_id(parts[3])["records"]
                operation = parts[4]
                if operation == "upsert":
                    assert len(body["embeddings"]) == len(body["ids"])
                    for i, doc, meta in zip(body["ids"], body["documents"], body["metadatas"]):
                        records[i] = (doc, meta)
                    self._reply(200, True)
                elif operation == "get":
                    found = [(i, d, m) for i, (d, m) in records.items()
                             if _where(m, body.get("where")) and ("ids" not in body or i in body["ids"])]
                    self._reply(200, {"ids": [f[0] for f in found], "documents": [f[1] for f in found],
                                      "metadatas": [f[2] for f in found]})
                elif operation == "delete":
                    for i in body["ids"]:
                        records.pop(i, None)
                    self._reply(200, body["ids"])
                elif operation == "update":
                    for i, meta in zip(body["ids"], body["metadatas"]):
                        records[i] = (records[i][0], meta)
                    self._reply(200, True)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()
