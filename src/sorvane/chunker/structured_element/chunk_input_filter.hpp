#pragma once
// What a chunk call reads of its input elements. A caller that converts a large input element by
// element passes each record through `keep`, so that the call holds only that: the input's
// metadata is often many times its text.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "sorvane/chunker/structured_element/chunk_enricher.hpp"
#include "sorvane/model/element.hpp"

namespace sorvane::chunker::structured_element {

class ChunkInputFilter {
 public:
  // The options and enricher of the call. Options the call will refuse keep every record whole
  // (the call then reports them).
  ChunkInputFilter(const Json& options, const ChunkEnricher& enricher);

  // The record as the call needs it: an element that becomes a chunk itself (a table, a non-text
  // element not excluded) or meets a caller's enricher stays whole; a text element keeps its
  // metadata keys the default enricher reads (and the first one its declared fields, which every
  // chunk takes); an excluded element keeps only its text, which enters the file identifier.
  // Records are to be passed in input order.
  model::Element keep(model::Element element);
  // The same for a record a caller read in the form `keep` makes of it: its declared fields only
  // when `keeps_declared` held, and metadata keys only when `reads_metadata` held, each one for
  // which `reads_key` holds. Nothing is left to drop, so only the filter moves on past it.
  model::Element keep_as_read(model::Element element);
  // Whether `keep` holds a record of this structure whole; other records it reads only for
  // their text, their declared fields and the metadata keys for which `reads_key` holds, so a
  // caller may convert just those.
  bool keeps_whole(std::string_view structure) const;
  static bool reads_key(std::string_view key);
  // The keys `reads_key` holds for, so a caller may look each up instead of testing every key.
  static const std::array<std::string_view, 6>& read_keys();
  // Whether `keep` holds the declared fields (source, type, date) of the next record, of this
  // structure; when not, a caller may leave them empty.
  bool keeps_declared(std::string_view structure) const;
  // Whether `keep` holds any metadata key (beyond the declared fields) of a record of this
  // structure: not of an excluded element, so a caller need not convert any (an image's content,
  // say, which may be many times the text of a document).
  bool reads_metadata(std::string_view structure) const;

 private:
  static bool in_kept_form(const model::ElementMetadata& metadata);
  // Whether the call leaves a structure out, and whether it is text.
  struct Kind {
    std::string structure;
    bool excluded;
    bool text;
  };
  const Kind& kind_of(std::string_view structure) const;

  bool whole_ = false;
  bool seen_first_ = false;
  std::vector<std::string> excluded_;
  mutable std::optional<Kind> last_kind_;  // of the structure asked about last
};

}  // namespace sorvane::chunker::structured_element
