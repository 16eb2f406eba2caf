// The chunkers on arbitrary element lists: the bytes after the first are read as JSON; the first
// byte picks small chunk sizes, the overlap, the table format and the bypass, so splitting,
// mapping back, heading context and table splitting all run on short inputs. Malformed elements
// must end in the library's own errors, never in a crash or a hang, and our own splitter's pieces
// must always be found again among the elements. The pass that reads its input record by record
// must make the very chunks (or the very error) of the pass over the whole input.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/text_splitter/recursive_character_text_splitter.hpp"
#include "sorvane/chunker/structured_element/chunk_input_filter.hpp"
#include "sorvane/chunker/structured_element/structured_element_chunker.hpp"
#include "sorvane/chunker/table/table_chunker.hpp"
#include "base/errors.hpp"
#include "base/json.hpp"

using namespace sorvane;
using chunker::structured_element::StructuredElementChunker;
using chunker::structured_element::StructuredElementChunkerSettings;
using chunker::table::TableChunker;
using namespace chunker::structured_element;

namespace {

// Records already read, described to the pass before it pulls them.
class Records : public ChunkInputSource {
 public:
  explicit Records(std::vector<model::Element> records) : records_(std::move(records)) {}
  std::optional<size_t> size() const override { return records_.size(); }
  Json whole() override { return model::Element::to_list_dict(records_); }
  bool describe(TextRunPlan& plan) override {
    for (const model::Element& record : records_) plan.add(record.structure, record.text);
    return true;
  }
  std::optional<model::Element> next(ChunkInputFilter& filter) override {
    if (at_ == records_.size()) return std::nullopt;
    return filter.keep(std::move(records_[at_++]));
  }

 private:
  std::vector<model::Element> records_;
  size_t at_ = 0;
};

class Collected : public ChunkSink {
 public:
  void add(model::Element&& chunk) override { chunks.push_back(std::move(chunk)); }
  void relate(const ChunkRelations& relations) override {
    for (size_t i = 0; i < chunks.size(); ++i) relations.apply(i, chunks[i].metadata);
  }
  void add_related(model::Element&& chunk) override { chunks.push_back(std::move(chunk)); }
  std::vector<model::Element> chunks;
};

// The chunks (or the error) of the call on records pulled one at a time (as the pass reaches
// them, or all before it when smart bypass is on); nullopt when the elements are no list of
// valid records.
std::optional<Json> streamed(StructuredElementChunker& chunker, const Json& elements, const Json& options) {
  std::vector<model::Element> records;
  try {
    records = model::Element::from_list_dict(elements);
  } catch (const Error&) {
    return std::nullopt;
  }
  Records source(std::move(records));
  Collected sink;
  try {
    chunker.chunk(source, options, ChunkEnricher{}, sink);
  } catch (const Error& error) {
    return Json(std::string("error: ") + error.what());
  }
  return model::Element::to_list_dict(std::move(sink.chunks));
}

}  // namespace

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
  Json whole;
  try {
    const Json chunks = structured.chunk(elements, options);
    for (const Json& chunk : chunks)
      if (!chunk["metadata"].contains("chunk_id")) __builtin_trap();
    whole = chunks;
  } catch (const ValueError& error) {
    if (std::string(error.what()).rfind("Chunk ", 0) == 0) __builtin_trap();  // a piece got lost
    whole = std::string("error: ") + error.what();
  } catch (const Error& error) {
    whole = std::string("error: ") + error.what();
  }
  if (const std::optional<Json> pulled = streamed(structured, elements, options))
    if (*pulled != whole) __builtin_trap();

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
