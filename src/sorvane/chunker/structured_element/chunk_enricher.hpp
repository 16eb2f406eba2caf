#pragma once
// The chunk enricher: the hook through which a new chunk takes what it needs of the elements it
// was made from (their media, PDF positions, audio and video transcripts).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "sorvane/model/element.hpp"

namespace sorvane::chunker::structured_element {

// An enricher gets the new chunk and its source elements (in document order, the records the
// chunker holds) and returns the chunk to emit.
using EnrichFunction = std::function<model::Element(model::Element chunk, const std::vector<model::Element*>& elements)>;

// What a caller's enricher declares, as the validation reads it.
struct EnricherSignature {
  bool callable = true;
  long long parameter_count = 2;
  bool first_is_element = true;        // first parameter declared as Element
  bool second_is_element_list = true;  // second parameter declared as list of Element
  bool returns_element = true;         // result declared as Element
};

// An enricher and its declared signature. Without a function the default `enrich_chunk` runs.
struct ChunkEnricher {
  EnrichFunction function;
  EnricherSignature signature;
};

// ValueError with the message of the first check the signature fails.
void validate_chunk_enricher(const EnricherSignature& signature);

// Default enricher: merges the source elements' media into the chunk (each item once, in order of
// first appearance), then adds positions for PDF chunks and transcripts for audio and video.
model::Element& enrich_chunk(model::Element& chunk, const std::vector<model::Element*>& elements);
// As enrich_chunk, for a caller that builds its own form of a chunk's positions: a PDF chunk's
// `position`, when the coordinates of each are a list of integers and its page number an integer,
// is one packed value (PACKED_POSITIONS_SUBTYPE) instead of a value for each position, which a
// chunk of a PDF would make and free one by one for each of its sources.
model::Element& enrich_chunk_packed(model::Element& chunk, const std::vector<model::Element*>& elements);
// The binary subtype of packed positions: 64-bit integers in the machine's order, the count of
// positions, then for each the count of its coordinates, the coordinates and its page number.
inline constexpr std::uint64_t PACKED_POSITIONS_SUBTYPE = 0x90;
// Whether `value` is packed positions; the integers they are read into `out` when so.
bool unpack_positions(const Json& value, std::vector<std::int64_t>& out);
// Packed positions (as `unpack_positions` reads them) in the form enrich_pdf_chunk gives them.
Json positions_value(const std::vector<std::int64_t>& packed);
// `position`: coordinates and page number of each source element that has both.
model::Element& enrich_pdf_chunk(model::Element& chunk, const std::vector<model::Element*>& elements);
// `transcripts`: text and times of each source element (KeyError without start_time/end_time);
// blank lines of the chunk text collapse ("\n\n" -> "\n").
model::Element& enrich_audio_chunk(model::Element& chunk, const std::vector<model::Element*>& elements);

}  // namespace sorvane::chunker::structured_element
