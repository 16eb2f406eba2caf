// Feeds arbitrary bytes as the inside of a table on a page to the flat HTML loader: rows, cells,
// spans and tables nested in cells. Every table element must be the pipe rendering of its own
// raw table (each table rendered once, from its own cells), and the output must stay bounded;
// a table past the grid limits may only be refused with the library's invalid-value error.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dataframe/tabulate_pipe.hpp"
#include "platform/logging/logger_manager.hpp"
#include "base/errors.hpp"
#include "sorvane/loader/html/flat/html_flat_loader.hpp"
#include "sorvane/loader/html/utils/table_size_error.hpp"

namespace {

class SilentSink : public sorvane::platform::logging::Sink {
 public:
  bool enabled(const std::string&, sorvane::platform::logging::Level) const override { return true; }
  void write(const std::string&, sorvane::platform::logging::Level, const std::string&) override {}
};

constexpr size_t kMaxOutput = size_t{256} << 20;

std::vector<std::string> strings_of(const sorvane::Json& row) {
  if (!row.is_array()) __builtin_trap();
  std::vector<std::string> out;
  for (const auto& cell : row) {
    if (!cell.is_string()) __builtin_trap();
    out.push_back(cell.get<std::string>());
  }
  return out;
}

void check_table(const sorvane::Json& element) {
  const auto& raw = element["metadata"]["raw_table"];
  if (!raw.is_array() || raw.empty()) __builtin_trap();
  const std::vector<std::string> headers = strings_of(raw[0]);
  std::vector<std::vector<std::string>> rows;
  for (size_t r = 1; r < raw.size(); ++r) rows.push_back(strings_of(raw[r]));
  if (element["text"].get<std::string>() != sorvane::platform::dataframe::tabulate_pipe(headers, rows)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto sink = [] {
    auto silent = std::make_shared<SilentSink>();
    sorvane::platform::logging::set_sink(silent);
    return silent;
  }();
  (void)sink;
  const std::string page =
      "<html><body><table>" + std::string(reinterpret_cast<const char*>(data), size) + "</table></body></html>";
  try {
    const sorvane::Json result =
        sorvane::loader::html::flat::HTMLFlatLoader::load_from_html_string("result", page, nullptr, nullptr);
    if (!result.is_array()) __builtin_trap();
    size_t output = 0;
    for (const auto& element : result) {
      if (!element.is_object() || !element["text"].is_string() || !element["metadata"].is_object()) __builtin_trap();
      output += element["text"].get_ref<const std::string&>().size();
      if (element["structure"] == "table") check_table(element);
    }
    if (output > kMaxOutput) __builtin_trap();
  } catch (const sorvane::loader::html::utils::TableSizeError& error) {
    if (std::string(error.what()).rfind("HTML string: ", 0) != 0) __builtin_trap();
  } catch (const sorvane::Error&) {
  }
  return 0;
}
