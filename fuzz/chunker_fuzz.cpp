// The chunkers on arbitrary element lists: the bytes after the first are read as JSON; the first
// byte picks small chunk sizes, the overlap, the table format and the bypass, so splitting,
// mapping back, heading context and table splitting all run on short inputs. Malformed elements
// must end in the library's own errors, never in a crash or a hang, and our own splitter's pieces
// must always be found again among the elements.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/text_splitter/recursive_character_text_splitter.hpp"
#include "sorvane/chunker/structured_element/structured_element_chunker.hpp"
#include "sorvane/chunker/table/table_chunker.hpp"
#include "base/errors.hpp"
#include "base/json.hpp"

using namespace sorvane;
using chunker::structured_element::StructuredElementChunker;
using chunker::structured_element::StructuredElementChunkerSettings;
using chunker::table::TableChunker;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t knobs = data[0];
  const Json elements = Json::parse(data + 1, data + size, nullptr, false);
  if (elements.is_discarded()) return 0;

  const long long chunk_size = 1 + (knobs & 0x1f) * 3;
  const long long overlap = (knobs & 0x20) ? chunk_size / 3 : 0;
  static const char* formats[] = {"markdown", "csv", "html", "yaml"};
  const std::string format = formats[(knobs >> 6) & 3];

  StructuredElementChunkerSettings settings;
  settings.text_splitter = std::make_shared<platform::text_splitter::RecursiveCharacterTextSplitter>(
      std::vector<std::string>{"\n#", "\n\n", "\n", ". ", " ", ""}, chunk_size, overlap);
  settings.table_chunker = std::make_shared<TableChunker>(chunk_size * 4, overlap, format);
  settings.enable_smart_bypass = knobs & 1;
  settings.small_document_threshold_chars = chunk_size * 2;
  settings.medium_document_threshold_chars = chunk_size * 8;
  StructuredElementChunker structured(settings);
  const Json options = {{"excluded_structures", (knobs & 2) ? Json::array() : Json()}};
  try {
    const Json chunks = structured.chunk(elements, options);
    for (const Json& chunk : chunks)
      if (!chunk["metadata"].contains("chunk_id")) __builtin_trap();
  } catch (const ValueError& error) {
    if (std::string(error.what()).rfind("Chunk ", 0) == 0) __builtin_trap();  // a piece got lost
  } catch (const Error&) {
  }

  if (elements.is_array())
    for (const Json& element : elements) {
      try {
        const Json chunks = TableChunker(chunk_size * 4, overlap, format)
                                .chunk(Json::array({element}), Json{{"is_table_need_index", (knobs & 4) != 0}});
        if (chunks.empty()) __builtin_trap();
      } catch (const Error&) {
      }
    }
  return 0;
}
