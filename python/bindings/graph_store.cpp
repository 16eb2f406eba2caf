// sorvane.platform.graph_store: the graph stores behind the LightRAG and Graphiti indexers
// (PostgreSQL, and Neo4j over HTTP) and the LightRAG engine.
//
// The stores' asynchronous operations answer awaitables that do their work when first awaited,
// with the interpreter lock released. A language-model invoker is any object whose
// `invoke(system_prompt, user_prompt)` answers text (or an object with `text`/`response`),
// possibly as a coroutine; the platform's own invokers are called natively.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "common/bound_call.hpp"
#include "common/bound_function.hpp"
#include "common/bound_property.hpp"
#include "common/gil.hpp"
#include "common/json_conversion.hpp"
#include "common/modules.hpp"
#include "platform/graph_store/graphiti_store.hpp"
#include "platform/graph_store/light_rag_store.hpp"
#include "platform/inference/lm_invoker.hpp"
#include "inference_lm.hpp"
#include "platform_stores.hpp"

namespace sorvane::bindings {

namespace {

namespace gs = platform::graph_store;
constexpr const char* kModule = "sorvane.platform.graph_store";

// A model call usable from threads that do not hold the interpreter lock. The platform's own
// invokers are called directly; any other object through its `invoke(system_prompt,
// user_prompt)`, whose answer (possibly a coroutine's) is text or carries `text`/`response`.
gs::CompleteFn complete_with(py::object invoker) {
  // None gives a null CompleteFn instead of an error, so a store can be built without a model; the
  // caller passes the result on as it is.
  if (invoker.is_none()) return nullptr;
  // Tested before the generic lookup of `invoke`, so a platform invoker is called without going
  // through Python objects. The invoker is moved only inside this branch, which always returns, so
  // the code below still finds it whole.
  if (py::isinstance<platform::inference::BaseLMInvoker>(invoker)) {
    auto native = lm_invoker_of(std::move(invoker), "lm_invoker");
    // The whole prompt goes in as the user prompt and the system prompt stays empty, the same
    // split as on the Python path below. The lambda takes no interpreter lock because it handles
    // no Python object.
    return [native](const std::string& prompt) { return native->invoke("", prompt, {}).text; };
  }
  // Checked while the store is being built, so an unusable object is refused in the constructor
  // call rather than at the first model call, which may happen much later on a thread without the
  // lock.
  if (!py::hasattr(invoker, "invoke")) throw py::type_error("lm_invoker must offer invoke(system_prompt, user_prompt)");
  // Released under the interpreter lock, whichever thread drops the last store reference.
  std::shared_ptr<py::object> held(new py::object(std::move(invoker)), [](py::object* object) {
    GilAcquire acquire;
    delete object;
  });
  // The lambda holds a shared pointer to the Python object, not the object itself. Copying the
  // function then changes only the pointer's own count, so copies may be made without the
  // interpreter lock.
  return [held](const std::string& prompt) -> std::string {
    // The stores run their work with the lock released, so it has to be taken before the attribute
    // lookup and kept until the answer has become a C++ string.
    GilAcquire acquire;
    py::object answer = run_sync(held->attr("invoke"), py::make_tuple("", prompt), py::dict());
    // A plain str is used as it is. For any other answer `text` wins over `response` when both
    // exist, and an object with neither falls through to its str() form.
    if (!py::isinstance<py::str>(answer)) {
      if (py::hasattr(answer, "text")) answer = answer.attr("text");
      else if (py::hasattr(answer, "response")) answer = answer.attr("response");
    }
    // The attribute found above need not be a str: a `text` holding the number 3 is answered as
    // "3".
    return py::str(answer).cast<std::string>();
  };
}

// An awaitable that runs `work` without the GIL when first awaited and answers its result.
template <class Work>
DeferredCall deferred(Work work) {
  // The work is moved in and runs later, but whatever it captured was evaluated when the caller
  // built it. Argument errors are therefore raised by the method call itself, with the lock held,
  // and not at the await.
  return DeferredCall{[work = std::move(work)]() -> py::object {
    using Answer = decltype(work());
    // A separate branch is needed for work without a result, since std::optional cannot hold void.
    if constexpr (std::is_void_v<Answer>) {
      GilRelease release;
      work();
      return py::none();
    } else {
      // Declared outside the inner block so that it outlives the release of the lock; being
      // optional, it also asks no default constructor of the answer type.
      std::optional<Answer> answer;
      {
        GilRelease release;
        answer = work();
      }
      // The inner block has ended, so the lock is held again here, as building the Python result
      // requires.
      return py::cast(*answer);
    }
  }};
}

// Copies one text or an iterable of texts into C++ strings, which the callers can go on using once
// the interpreter lock is released.
std::vector<std::string> texts_of(py::handle value, const char* name) {
  // A str is itself iterable, so it has to be caught first: without this, "abc" would be taken as
  // the three texts "a", "b" and "c".
  if (py::isinstance<py::str>(value)) return {text_to_utf8(value)};
  // Any iterable passes, not just a list; a tuple or a generator works, and a dict yields its
  // keys.
  if (!py::isinstance<py::iterable>(value))
    throw py::type_error(std::string(name) + " must be a str or a list of str, not " +
                         py::type::handle_of(value).attr("__name__").cast<std::string>());
  std::vector<std::string> out;
  for (auto item : value) {
    // One item of another type refuses the whole call, before any text has reached a store.
    if (!py::isinstance<py::str>(item)) throw py::type_error(std::string(name) + " must hold strings only");
    out.push_back(text_to_utf8(item));
  }
  return out;
}

// An identifier the stores key their rows by: text only, refused by name otherwise.
std::string text_argument(py::handle value, const char* name) {
  if (!py::isinstance<py::str>(value))
    throw py::type_error(std::string(name) + " must be a str, not " +
                         py::type::handle_of(value).attr("__name__").cast<std::string>());
  return text_to_utf8(value);
}

gs::PgSettings pg_settings(std::string host, int port, std::string user, std::optional<std::string> password,
                           std::string database) {
  gs::PgSettings settings;
  settings.host = std::move(host);
  settings.port = port;
  settings.user = std::move(user);
  // PgSettings takes plain text, so an absent password and an empty one reach the store alike.
  settings.password = password.value_or("");
  settings.database = std::move(database);
  return settings;
}

// --- LightRAG ------------------------------------------------------------------------------

struct LightRAGDataStore {
  // Shared with the engine handles and with every pending awaitable, so either may outlive the
  // Python data store object it came from.
  std::shared_ptr<gs::LightRAGStore> store;
  // Kept to be read back from Python. The store itself calls the function complete_with made from
  // this object, so the field takes no part in extraction.
  py::object lm_invoker;
  // Only read back as an attribute; the constructor does not hand it to the store.
  py::object em_invoker;
};

// A handle on the store and nothing more. Each read of the data store's `instance` makes a new
// one, so two reads give two Python objects that work on the same store.
struct LightRAGEngine {
  std::shared_ptr<gs::LightRAGStore> store;
};

void bind_light_rag(py::module_& m) {
  // No constructor is declared for this class: Python code obtains an engine through the
  // `instance` property of the data store.
  py::class_<LightRAGEngine> engine(m, "LightRAGEngine",
                                    "The engine of a LightRAG store: texts under ids, with the entities and relations "
                                    "found in them.");
  declare_method(
      engine, "insert", {parameter("input").keyword_only(), parameter("ids", py::none()).keyword_only()},
      [](py::object self, py::object input, py::object ids) {
        auto& engine = self.cast<LightRAGEngine&>();
        auto texts = texts_of(input, "input");
        // The signature lets ids be left out, but None is refused here with a ValueError. `input`
        // has been checked by then, so a fault there is the one reported first.
        if (ids.is_none()) throw py::value_error("ids are required: one per text");
        auto names = texts_of(ids, "ids");
        // Both lists are plain C++ copies by now, so other Python threads can run while the engine
        // works. Nothing below this line may touch a Python object.
        GilRelease release;
        engine.store->engine().insert(texts, names);
      },
      "Takes in the texts under their ids (blocking); a text already held under an id is replaced.");
  declare_method(engine, "get_text", {parameter("id")}, [](py::object self, py::handle value) {
    // This is a reference into the object `self` holds. Taking self as a py::object keeps that
    // object alive for the whole call, even if another thread drops its own reference while the
    // lock is released.
    auto& engine = self.cast<LightRAGEngine&>();
    const std::string id = text_argument(value, "id");
    GilRelease release;
    // The result is built without the lock, but it becomes a Python value only after the lambda
    // has returned and the lock is held again.
    return engine.store->engine().text_of(id);
  });
  declare_method(engine, "get_entities", {parameter("id")}, [](py::object self, py::handle value) {
    auto& engine = self.cast<LightRAGEngine&>();
    const std::string id = text_argument(value, "id");
    // Filled inside the block and read after it: the query runs without the lock, while the tuples
    // below need it back.
    std::vector<platform::graph_index::Entity> entities;
    {
      GilRelease release;
      entities = engine.store->engine().entities_of(id);
    }
    py::list out;
    for (const auto& entity : entities) out.append(py::make_tuple(entity.name, entity.label));
    return out;
  });
  set_public_module(engine, kModule);

  py::class_<LightRAGDataStore> store(m, "LightRAGPostgresDataStore",
                                      "A LightRAG graph store in PostgreSQL, under a workspace name; entities are "
                                      "extracted with lm_invoker when one is given.");
  declare_constructor(
      store,
      {parameter("lm_invoker", py::none()).keyword_only(), parameter("em_invoker", py::none()).keyword_only(),
       parameter("host", "localhost").keyword_only(), parameter("port", 5432).keyword_only(),
       parameter("user", "postgres").keyword_only(), parameter("password", py::none()).keyword_only(),
       parameter("database", "postgres").keyword_only(), parameter("workspace", "default").keyword_only()},
      [](py::object lm_invoker, py::object em_invoker, std::string host, int port, std::string user,
         std::optional<std::string> password, std::string database, std::string workspace) {
        auto settings = pg_settings(std::move(host), port, std::move(user), std::move(password), std::move(database));
        return new LightRAGDataStore{
            std::make_shared<gs::LightRAGStore>(settings, std::move(workspace), complete_with(lm_invoker)), lm_invoker,
            em_invoker};
      });
  declare_readonly(store, "lm_invoker", &LightRAGDataStore::lm_invoker);
  declare_readonly(store, "em_invoker", &LightRAGDataStore::em_invoker);
  // The getter copies the shared pointer, so an engine taken before ensure_initialized works on
  // the same store and becomes usable once that has run.
  declare_readonly_property(
      store, "instance", [](const LightRAGDataStore& self) { return LightRAGEngine{self.store}; },
      "The engine (usable once ensure_initialized has run).");
  declare_method(
      store, "ensure_initialized", {},
      [](LightRAGDataStore& self) { return deferred([store = self.store] { store->ensure_initialized(); }); },
      "Coroutine: connects and creates the tables when missing.");
  declare_method(
      store, "map_file_id_to_chunk_ids_using_graph", {parameter("file_id"), parameter("chunk_ids")},
      [](LightRAGDataStore& self, py::handle file_id, py::handle chunk_ids) {
        // The arguments are checked and copied as the lambda is built, so a wrong type raises at
        // the call. The work then needs no Python object and can run without the lock.
        return deferred([store = self.store, file = text_argument(file_id, "file_id"),
                         ids = texts_of(chunk_ids, "chunk_ids")] { store->map_file_id_to_chunk_ids(file, ids); });
      },
      "Coroutine: links the file to its chunks.");
  declare_method(
      store, "delete_by_document_id", {parameter("document_id")},
      [](LightRAGDataStore& self, py::handle document_id) {
        // The lambda returns the store's count, which sends `deferred` down its branch for
        // results; without the return the awaitable would answer None.
        return deferred([store = self.store, id = text_argument(document_id, "document_id")] {
          return store->delete_by_document_id(id);
        });
      },
      "Coroutine: removes the file's chunks; answers how many.");
  declare_method(
      store, "delete", {parameter("chunk_id")},
      [](LightRAGDataStore& self, py::handle chunk_id) {
        return deferred([store = self.store, id = text_argument(chunk_id, "chunk_id")] { return store->delete_chunk(id); });
      },
      "Coroutine: removes one chunk; answers whether it was held.");
  declare_method(
      store, "get_file_chunk_ids", {parameter("file_id")},
      [](py::object self, py::handle file_value) {
        // A blocking method, unlike the awaitable operations above: it queries at once and returns
        // the ids directly, with the lock released around the query.
        auto& data_store = self.cast<LightRAGDataStore&>();
        const std::string file_id = text_argument(file_value, "file_id");
        GilRelease release;
        return data_store.store->chunk_ids_of_file(file_id);
      },
      "The ids of the chunks linked to the file, sorted.");
  set_public_module(store, kModule);
}

// --- Graphiti --------------------------------------------------------------------------------

struct GraphitiDataStore {
  std::shared_ptr<gs::GraphitiStore> store;
  py::object lm_invoker;
};
// Adds no members, but gives pybind11 a second C++ type to register. The methods bound for the
// base take a GraphitiDataStore&, so they serve both classes.
struct GraphitiNeo4jDataStore : GraphitiDataStore {};

// Reads everything the insert needs while the lock is held. The chunks may be any iterable of
// objects with `id`, `content` and `metadata`; a missing attribute raises before anything is
// stored.
std::vector<gs::Episode> episodes_of(py::handle chunks) {
  std::vector<gs::Episode> out;
  for (auto chunk : chunks) {
    gs::Episode episode;
    py::object id = chunk.attr("id");
    // Ids must already be text, whereas content goes through str(). An id of 7 is refused instead
    // of quietly becoming "7".
    if (!py::isinstance<py::str>(id))
      throw py::type_error("Every chunk id must be a str, not " + py::type::handle_of(id).attr("__name__").cast<std::string>());
    // Texts are taken as the host holds them, lone surrogates too, so the store itself can
    // say which value it cannot keep.
    episode.id = text_to_utf8(id);
    episode.content = text_to_utf8(py::str(chunk.attr("content")));
    py::object metadata = chunk.attr("metadata");
    // None becomes an empty JSON object, so an episode built from a chunk without metadata carries
    // an object and not a null.
    episode.metadata = metadata.is_none() ? Json::object() : to_json(metadata);
    out.push_back(std::move(episode));
  }
  return out;
}

void bind_graphiti(py::module_& m) {
  py::class_<GraphitiDataStore> store(m, "GraphitiGraphRAGDataStore",
                                      "A temporal knowledge graph of episodes in PostgreSQL; index_name is the group "
                                      "that namespaces it.");
  declare_constructor(
      store,
      {parameter("host", "localhost").keyword_only(), parameter("port", 5432).keyword_only(),
       parameter("user", "postgres").keyword_only(), parameter("password", py::none()).keyword_only(),
       parameter("database", "postgres").keyword_only(), parameter("index_name", py::none()).keyword_only(),
       parameter("lm_invoker", py::none()).keyword_only()},
      [](std::string host, int port, std::string user, std::optional<std::string> password, std::string database,
         std::optional<std::string> index_name, py::object lm_invoker) {
        // The backend is handed over to the store, which owns it from then on. The PostgreSQL and
        // Neo4j classes differ only in the backend built here and in its settings.
        auto backend = std::make_unique<gs::GraphitiPostgresBackend>(
            pg_settings(std::move(host), port, std::move(user), std::move(password), std::move(database)));
        return new GraphitiDataStore{
            std::make_shared<gs::GraphitiStore>(std::move(backend), std::move(index_name), complete_with(lm_invoker)),
            lm_invoker};
      });
  declare_readonly_property(store, "index_name",
                            [](const GraphitiDataStore& self) { return self.store->index_name(); });
  declare_readonly(store, "lm_invoker", &GraphitiDataStore::lm_invoker);
  declare_method(
      store, "insert", {parameter("chunks").keyword_only(), extra_keywords("kwargs")},
      [](GraphitiDataStore& self, py::handle chunks, py::kwargs) {
        // The chunks are read at the call and not at the await, so a generator is used up at once
        // and later changes to the chunk objects do not reach the insert. Extra keywords are
        // accepted and ignored.
        return deferred([store = self.store, episodes = episodes_of(chunks)] { store->insert(episodes); });
      },
      "Coroutine: adds each chunk as an episode (same id: replaced).");
  declare_method(
      store, "delete_by_document_id", {parameter("document_id").keyword_only(), extra_keywords("kwargs")},
      [](GraphitiDataStore& self, py::handle document_id, py::kwargs) {
        return deferred([store = self.store, id = text_argument(document_id, "document_id")] {
          return store->delete_by_document_id(id);
        });
      },
      "Coroutine: removes the document's episodes; answers how many.");
  declare_method(
      store, "delete_by_chunk_id", {parameter("chunk_id")},
      [](GraphitiDataStore& self, py::handle chunk_id) {
        return deferred([store = self.store, id = text_argument(chunk_id, "chunk_id")] {
          return store->delete_by_chunk_id(id);
        });
      },
      "Coroutine: removes one episode; answers how many (0 or 1).");
  declare_method(
      store, "get_chunk_ids", {parameter("document_id", py::none())},
      [](py::object self, py::handle document_value) {
        auto& data_store = self.cast<GraphitiDataStore&>();
        // Stays empty when document_id is None, which asks for the whole group; any other value
        // must be a str.
        std::optional<std::string> document_id;
        if (!document_value.is_none()) document_id = text_argument(document_value, "document_id");
        GilRelease release;
        return data_store.store->episode_ids(document_id);
      },
      "The ids of the group's episodes (of one document when given), sorted.");
  set_public_module(store, kModule);

  // The base has to be registered first, as it is above, because pybind11 refuses a class whose
  // named base it does not know. Through it this class inherits the methods and read-only
  // attributes.
  py::class_<GraphitiNeo4jDataStore, GraphitiDataStore> neo4j(
      m, "GraphitiNeo4jGraphRAGDataStore", "The Graphiti store in Neo4j, over its HTTP Cypher endpoint.");
  declare_constructor(
      neo4j,
      {parameter("uri").keyword_only(), parameter("user", py::none()).keyword_only(),
       parameter("password", py::none()).keyword_only(), parameter("database", "neo4j").keyword_only(),
       parameter("index_name", py::none()).keyword_only(), parameter("lm_invoker", py::none()).keyword_only(),
       parameter("timeout", 30.0).keyword_only()},
      [](std::string uri, std::optional<std::string> user, std::optional<std::string> password, std::string database,
         std::optional<std::string> index_name, py::object lm_invoker, double timeout) {
        platform::graph_index::Neo4jSettings settings;
        settings.url = std::move(uri);
        settings.username = user.value_or("");
        settings.password = password.value_or("");
        settings.database = std::move(database);
        settings.timeout_seconds = timeout;
        // Owned by a unique_ptr until the last step has succeeded, so nothing leaks when
        // complete_with refuses the invoker or the store's constructor throws. The release at the
        // end hands the object to the binding.
        auto out = std::make_unique<GraphitiNeo4jDataStore>();
        out->store = std::make_shared<gs::GraphitiStore>(std::make_unique<gs::GraphitiNeo4jBackend>(settings),
                                                         std::move(index_name), complete_with(lm_invoker));
        out->lm_invoker = lm_invoker;
        return out.release();
      });
  set_public_module(neo4j, kModule);
}

}  // namespace

void bind_graph_store(py::module_& root) {
  py::module_ m = native_module(root, "platform.graph_store");
  // The two binders share no types, so their order does not matter; within each, a class is
  // registered before another that names it as a base.
  bind_light_rag(m);
  bind_graphiti(m);
}

}  // namespace sorvane::bindings
