// Feeds arbitrary bytes, read as a JSON node tree, to the nested HTML walk: whatever the tree,
// the walk returns gap-free numbered elements, an empty list, or the library's own error.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/logging/logger_manager.hpp"
#include "base/errors.hpp"
#include "base/json.hpp"
#include "sorvane/parser/html/nested/html_json_processor.hpp"

namespace {

class SilentSink : public sorvane::platform::logging::Sink {
 public:
  bool enabled(const std::string&, sorvane::platform::logging::Level) const override { return true; }
  void write(const std::string&, sorvane::platform::logging::Level, const std::string&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sorvane::platform::logging::set_sink(std::make_shared<SilentSink>());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const sorvane::Json tree = sorvane::Json::parse(data, data + size, nullptr, false);
  if (tree.is_discarded()) return 0;
  sorvane::parser::html::nested::HTMLJsonProcessor processor;
  try {
    const auto elements = processor.process_item(sorvane::parser::html::nested::HtmlNode(tree));
    for (size_t i = 0; i < elements.size(); ++i) {
      const sorvane::Json* id = elements[i].metadata.find("element_id");
      if (!id || *id != static_cast<std::int64_t>(i + 1)) __builtin_trap();
    }
  } catch (const sorvane::Error&) {
    // No page source to name the failure by: the lookup's own error is the expected outcome.
  }
  return 0;
}
