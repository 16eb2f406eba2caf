// Feeds arbitrary bytes, as a .json file, to the Google Docs JSON loader. Images come from a
// stub HTTP client that never touches the network: by address it answers with a few bytes, an
// empty body, an error status or a failed request.
//
// It also checks the loader's trimmed reading of the JSON against the whole document: both
// must give the same elements, or fail with errors of the same kind.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>

#include "platform/http/http_client.hpp"
#include "platform/logging/logger_manager.hpp"
#include "base/errors.hpp"
#include "sorvane/loader/google/google_docs_json_loader.hpp"
#include "sorvane/loader/google/google_docs_json_reader.hpp"
#include "sorvane/model/element.hpp"
#include "base/json_file.hpp"

namespace {

namespace http = sorvane::platform::http;

class SilentSink : public sorvane::platform::logging::Sink {
 public:
  bool enabled(const std::string&, sorvane::platform::logging::Level) const override { return true; }
  void write(const std::string&, sorvane::platform::logging::Level, const std::string&) override {}
};

class StubClient : public http::HttpClient {
 public:
  http::Response send(const http::Request& request) const override {
    const size_t kind = std::hash<std::string>{}(request.url) % 4;
    if (kind == 3) throw http::RequestError(http::RequestError::Kind::Connection, "stub: no connection");
    http::Response response;
    response.url = request.url;
    response.status = kind == 2 ? 404 : 200;
    response.reason = kind == 2 ? "Not Found" : "OK";
    if (kind == 0) response.body = request.url.substr(0, 40);
    return response;
  }
};

const std::string& input_path() {
  static const std::string path = "/tmp/sorvane_gdocs_fuzz_" + std::to_string(::getpid()) + ".json";
  return path;
}

// The elements of the document `read` makes of `text` (`failed` false), or the kind and text of
// the error it raised (`failed` true). Elements are compared as values: their texts may hold
// lone surrogates, which have no JSON text.
struct Outcome {
  bool failed = false;
  std::string kind;
  std::string text;
  sorvane::Json elements;
};

template <class Read>
Outcome outcome(const sorvane::loader::google::GoogleDocsJSONLoader& loader, const std::string& text, Read read) {
  static const sorvane::model::ElementMetadata base("fuzz.json", "google_docs", "2024-01-01 00:00:00");
  try {
    const sorvane::Json document = read(text);
    return {false, "", "", sorvane::model::Element::to_list_dict(loader.extract_document_elements(document, base))};
  } catch (const sorvane::Error& error) {
    return {true, typeid(error).name(), error.what(), nullptr};
  }
}

// Whether the text holds a \u escape of a UTF-16 surrogate, which the full reader refuses and
// the loader's reader keeps as a lone surrogate.
bool has_surrogate_escape(const std::string& text) {
  for (size_t at = text.find("\\u"); at != std::string::npos; at = text.find("\\u", at + 1))
    if (at + 3 < text.size() && (text[at + 2] == 'd' || text[at + 2] == 'D') &&
        std::string_view("89abcdefABCDEF").find(text[at + 3]) != std::string_view::npos)
      return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sorvane::platform::logging::set_sink(std::make_shared<SilentSink>());
  std::atexit([] { std::remove(input_path().c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::ofstream out(input_path(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  static sorvane::loader::google::GoogleDocsJSONLoader loader(std::make_shared<StubClient>());
  const std::string text(reinterpret_cast<const char*>(data), size);
  const Outcome whole = outcome(loader, text, [](const std::string& t) { return sorvane::base::parse_json_text(t); });
  const Outcome trimmed =
      outcome(loader, text, [](const std::string& t) { return sorvane::loader::google::parse_google_docs_json(t); });
  // Both readings give the same elements, or fail with errors of one kind (the loader's reader
  // words its own JSON errors); only surrogate escapes are read where the full reader fails.
  if (!whole.failed && (trimmed.failed || trimmed.elements != whole.elements)) __builtin_trap();
  if (whole.failed && trimmed.failed && trimmed.kind != whole.kind && !has_surrogate_escape(text)) __builtin_trap();
  if (whole.failed && !trimmed.failed && !has_surrogate_escape(text)) __builtin_trap();
  if (trimmed.failed && trimmed.text.find("json.exception") != std::string::npos) __builtin_trap();

  try {
    const sorvane::Json earlier = sorvane::Json::array({{{"text", "earlier"}}});
    const sorvane::Json result = loader.load(input_path(), earlier, {{"original_source", "fuzz"}});
    if (!result.is_array() || result.empty() || result[0] != earlier[0]) __builtin_trap();
    for (size_t i = 1; i < result.size(); ++i)
      if (!result[i]["text"].is_string() || !result[i]["metadata"]["source"].is_string()) __builtin_trap();
  } catch (const sorvane::Error&) {
    // Refusing bad input with the library's own error is the expected outcome.
  }
  return 0;
}
