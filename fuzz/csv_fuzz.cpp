// Delimited-text reading on arbitrary bytes: decoding, parsing with a separator and header row
// taken from the first byte, the markdown of the result, and the separator sniffer. The table
// writers must know their output's size exactly before writing it: each writes the table at a
// limit of exactly that size and refuses it at one byte less.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dataframe/csv_reader.hpp"
#include "platform/dataframe/csv_sniffer.hpp"
#include "platform/dataframe/frame_text.hpp"
#include "platform/dataframe/pipe_table.hpp"
#include "platform/dataframe/tabulate_pipe.hpp"
#include "platform/dataframe/text_decoder.hpp"
#include "base/errors.hpp"

using namespace sorvane::platform::dataframe;

namespace {

void check_exact_size(const std::function<std::string(std::uint64_t)>& write) {
  const std::string text = write(kMaxTableTextBytes);
  if (write(text.size()) != text) __builtin_trap();
  if (text.empty()) return;
  try {
    write(text.size() - 1);
    __builtin_trap();
  } catch (const TableTooLargeError& error) {
    if (error.size() != text.size()) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const kSeparators[] = {",", ";", "\t", "|", " ", "\xc2\xa7", ":", "a"};
  const uint8_t control = data[0];
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  CsvReadOptions options;
  options.separator = kSeparators[control & 7];
  if (control & 8) options.header = (control >> 4) & 3;
  options.encoding = (control & 0x40) ? "latin-1" : "utf-8";

  try {
    TextDecoder decoder(options.encoding);
    const std::string text = decoder.decode_all(bytes);
    const CellTable table = parse_csv(text, options);
    const std::string markdown = to_markdown(table);
    if (markdown.empty() && table.columns() > 0) __builtin_trap();
    if (markdown_size(table) != markdown.size()) __builtin_trap();
    check_exact_size([&](std::uint64_t limit) { return to_markdown(table, limit); });
    const bool index = control & 0x80;
    check_exact_size([&](std::uint64_t limit) { return frame_to_markdown(table, index, limit); });
    std::vector<std::vector<std::string>> rows(table.rows());
    for (size_t r = 0; r < table.rows(); ++r)
      for (size_t c = 0; c < table.columns(); ++c) rows[r].emplace_back(table.cell(r, c));
    check_exact_size([&](std::uint64_t limit) { return tabulate_pipe(table.labels(), rows, limit); });
    for (size_t r = 0; r < table.rows(); ++r)
      for (size_t c = 0; c < table.columns(); ++c) (void)table.cell(r, c);
  } catch (const sorvane::Error&) {
  }

  // Pieces of any size, as the sample reader hands them in.
  try {
    TextDecoder decoder("utf-8");
    std::string out;
    const size_t step = 1 + (control % 7);
    for (size_t pos = 0; pos < bytes.size(); pos += step)
      decoder.decode(std::string_view(bytes).substr(pos, step), false, out);
    decoder.decode("", true, out);
  } catch (const sorvane::Error&) {
  }

  for (const bool restricted : {true, false}) {
    try {
      const std::string delimiter = restricted ? sniff_delimiter(bytes, std::string_view("\t|,;")) : sniff_delimiter(bytes);
      if (delimiter.empty()) __builtin_trap();
    } catch (const sorvane::Error&) {
    }
  }
  return 0;
}
