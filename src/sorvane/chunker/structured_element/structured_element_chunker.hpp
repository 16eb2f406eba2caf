#pragma once
// Chunks a whole document of structured elements: runs of text elements are joined with heading
// marks, split by a recursive text splitter and mapped back to the elements they came from;
// tables go to a table chunker; media and page elements pass through as chunks of their own.
// Every chunk then gets its heading context and its relation identifiers. Optionally small
// documents are taken whole, and medium ones section by section.

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/text_splitter/recursive_character_text_splitter.hpp"
#include "sorvane/chunker/base_chunker.hpp"
#include "sorvane/chunker/structured_element/chunk_enricher.hpp"
#include "sorvane/chunker/structured_element/chunk_input_source.hpp"
#include "sorvane/chunker/structured_element/chunk_sink.hpp"
#include "sorvane/chunker/structured_element/text_run_plan.hpp"
#include "sorvane/common/ordered_map.hpp"
#include "sorvane/common/step_table.hpp"
#include "sorvane/model/element.hpp"

namespace sorvane::chunker::structured_element {

// Structures of elements that are not text: each ends a run of text elements.
inline constexpr std::array<std::string_view, 5> NON_TEXT_STRUCTURE = {"table", "audio", "image", "video", "page"};
// Structures left out when the call names none.
inline constexpr std::array<std::string_view, 7> DEFAULT_EXCLUDED_STRUCTURES = {"header", "footer", "footnote", "image",
                                                                                "video",  "audio",  "page"};
// Structures at which a document divides into sections.
inline constexpr std::array<std::string_view, 8> BOUNDARY_STRUCTURES = {
    "title", "heading", "heading 1", "heading 2", "heading 3", "heading 4", "heading 5", "heading 6"};

// The structure names an "excluded_structures" value leaves out: the defaults for null; nullopt
// when it is no list of names (a call refuses that with TypeError).
std::optional<std::vector<std::string>> excluded_structure_names(const Json& excluded_structures);
// The same for the "excluded_structures" member of a call's options (absent: null).
std::optional<std::vector<std::string>> excluded_structures_of(const Json& options);

// A new splitter with the chunker's default separators, chunk size 1800 and overlap 360.
std::shared_ptr<platform::text_splitter::RecursiveCharacterTextSplitter> default_text_splitter();

// The options of one chunk call as a host gives them: the enricher apart (a host's callable has no
// JSON form), the others in their JSON form. The call reads "excluded_structures" (null or absent:
// the default exclusions) and "file_id" (null or absent: the digest of the input texts), and
// ignores any other.
struct ChunkCallOptions {
  // The option naming the call's enricher: when present, even as null, it is the enricher the
  // call checks and uses; absent, the default `enrich_chunk` runs.
  static constexpr std::string_view ENRICHER = "enrich_chunk";
  // The option whose value the host keeps as the caller's own object (its str() names the chunks).
  static constexpr std::string_view FILE_ID = "file_id";

  Json json = Json::object();
  std::optional<ChunkEnricher> enrich_chunk;

  // The options of a call made with JSON alone: an enricher given there is refused (a JSON value
  // is never callable).
  static ChunkCallOptions of_json(const Json& options);
  // The enricher the call uses.
  ChunkEnricher enricher() const { return enrich_chunk.value_or(ChunkEnricher{}); }
};

struct StructuredElementChunkerSettings {
  std::shared_ptr<platform::text_splitter::TextSplitter> text_splitter;  // null: the shared default
  std::shared_ptr<BaseChunker> table_chunker;                            // null: the shared default
  bool is_parent_structure_info_included = true;
  bool enable_smart_bypass = false;
  long long small_document_threshold_chars = 5000;
  long long medium_document_threshold_chars = 25000;
};

class StructuredElementChunker : public BaseChunker {
 public:
  explicit StructuredElementChunker(StructuredElementChunkerSettings settings = {});

  // The defaults shared by every chunker built without its own.
  static const std::shared_ptr<platform::text_splitter::RecursiveCharacterTextSplitter>& shared_text_splitter();
  static const std::shared_ptr<BaseChunker>& shared_table_chunker();

  // Options read: "excluded_structures" (list of names; null or absent: header, footer,
  // footnote, image, video, audio, page), "file_id" (null or absent: digest of the input
  // texts) and "enrich_chunk" (present: refused, a JSON value is no enricher).
  Json chunk(const Json& elements, const Json& options) override;
  // The same, with the enricher given apart from the options.
  Json chunk(const Json& elements, const Json& options, const ChunkEnricher& enricher);
  // The same, taking the element list over (its records move into the chunks).
  Json chunk(Json&& elements, const Json& options, const ChunkEnricher& enricher);
  // The same on the input a caller holds, handing each chunk to `sink` as soon as it is made, so
  // a caller builds its own form of each chunk once. The call chooses how to read `source`:
  // - an object whose host replaces a step gets the whole input, the steps run one after
  //   another on element lists (each through its step table), and the chunks come with their
  //   relation keys (`ChunkSink::add_related`);
  // - an input that is no sequence of records is read whole;
  // - with this class's own splitter, no smart bypass, the default enricher and options it
  //   takes, a source that describes every record first is read as the pass reaches each
  //   record, and only a stretch of it is ever held; from OWN_THREAD_RECORDS records or
  //   OWN_THREAD_CHARACTERS characters of text on, a pass that runs no host code runs on a thread
  //   of its own (`ChunkInputSource::run_on_own_thread`), while the caller's thread converts the
  //   chunks it makes;
  // - otherwise every record is read (as a ChunkInputFilter of the call keeps it) before the
  //   chunking starts.
  void chunk(ChunkInputSource& source, const Json& options, const ChunkEnricher& enricher, ChunkSink& sink);
  // The same with the options as a host gives them.
  void chunk(ChunkInputSource& source, const ChunkCallOptions& options, ChunkSink& sink) {
    chunk(source, options.json, options.enricher(), sink);
  }
  static constexpr size_t OWN_THREAD_RECORDS = 1024;
  static constexpr size_t OWN_THREAD_CHARACTERS = size_t{1} << 20;

  // The fused pass of this class's own steps over records already read, handing each chunk to
  // `sink`; the input records are let go as the document is worked through. An object whose
  // host replaces a step is chunked through `chunk`.
  void chunk_into(Json&& elements, const Json& options, const ChunkEnricher& enricher, ChunkSink& sink);
  // The same on records already read (through a ChunkInputFilter of the same options, say).
  void chunk_into(std::vector<model::Element> elements, const Json& options, const ChunkEnricher& enricher,
                  ChunkSink& sink);
  // An empty plan for a call with these options (TypeError when excluded_structures is no list
  // of names).
  TextRunPlan text_run_plan(const Json& options) const;

  const std::shared_ptr<platform::text_splitter::TextSplitter>& text_splitter() const { return text_splitter_; }
  const std::shared_ptr<BaseChunker>& table_chunker() const { return table_chunker_; }
  bool is_parent_structure_info_included() const { return is_parent_structure_info_included_; }
  bool enable_smart_bypass() const { return enable_smart_bypass_; }
  long long small_document_threshold_chars() const { return small_document_threshold_chars_; }
  long long medium_document_threshold_chars() const { return medium_document_threshold_chars_; }

  // The text of elements with "#" marks before titles and headings, each element closed by line
  // breaks.
  static std::string combine_elements_text_with_marking(const std::vector<model::Element*>& elements);

  // ---- the steps of `chunk` ---------------------------------------------------------------
  // Each is declared in the class's step table (after the class): a host's subclass may replace
  // any of them, and `chunk` then runs them one after another, every one through the table.
  // The elements not excluded (null: the default exclusions), in order.
  std::vector<model::Element> filter_elements(std::vector<model::Element> structured_elements,
                                              const Json& excluded_structures) const;
  // Refuses an enricher `chunk` cannot call (ValueError).
  void check_enricher(const ChunkEnricher& actual_enrich_chunk) const;
  // Small documents whole, medium ones with headings by section, others as `original_chunk`.
  std::vector<model::Element> smart_bypass(std::vector<model::Element> elements,
                                           const model::ElementMetadata& base_metadata,
                                           const ChunkEnricher& chunk_enricher) const;
  // The chunks of the kept elements: runs of text split, tables chunked, media passed through.
  std::vector<model::Element> original_chunk(std::vector<model::Element> elements,
                                             const model::ElementMetadata& base_metadata,
                                             const ChunkEnricher& chunk_enricher) const;
  // The text chunks of one run of text elements (none for an empty run).
  std::vector<model::Element> chunk_texts(std::vector<model::Element> text_elements,
                                          const model::ElementMetadata& base_metadata,
                                          const ChunkEnricher& chunk_enricher) const;
  // The chunks of one table: the first with the table's metadata, all with its table_id.
  std::vector<model::Element> chunk_table(model::Element table_element, const model::ElementMetadata& base_metadata,
                                          const ChunkEnricher& chunk_enricher) const;
  // One text chunk of all the elements, then each of their non-text elements as it is.
  std::vector<model::Element> single_chunk_emit_non_text(std::vector<model::Element> elements,
                                                         const model::ElementMetadata& base_metadata,
                                                         const ChunkEnricher& chunk_enricher) const;
  // Section by section: a short section as `single_chunk_emit_non_text`, a longer one as
  // `original_chunk`.
  std::vector<model::Element> heading_chunk_emit_non_text(std::vector<model::Element> elements,
                                                          const model::ElementMetadata& base_metadata,
                                                          const ChunkEnricher& chunk_enricher) const;
  // One chunk of all the elements' marked text, through the enricher.
  model::Element single_text_chunk(std::vector<model::Element> elements, const model::ElementMetadata& base_metadata,
                                   const ChunkEnricher& chunk_enricher) const;
  // The sections of a document: a new one starts at each title or heading that follows text.
  std::vector<std::vector<model::Element>> sections_by_heading(std::vector<model::Element> elements) const;
  // The marked text of the elements (see `combine_elements_text_with_marking`).
  std::string marked_text(const std::vector<model::Element>& elements) const;
  // The window of the elements a chunk was cut from (see `find_chunk_indices`).
  std::pair<long long, long long> chunk_window(const std::string& chunk, const std::vector<model::Element>& elements,
                                               long long start_idx, long long end_idx) const;
  // The heading context of each chunk, in its metadata and (when included) its text. Within a
  // chunk call run step by step only the lines the marking wrote for the call's titles and
  // headings are heading lines; called on its own, every line of the heading form is one.
  void add_hierarchical_element_metadata(std::vector<model::Element>& chunked_elements) const;
  // The relation keys of the chunks; the file identifier is derived from `elements` when null.
  void add_chunks_relation_metadata(std::vector<model::Element>& chunked_elements,
                                    const std::vector<model::Element>& elements, const Json& file_id) const;
  // The entries of a heading context up to and including the first keyed `structure` (all of
  // them when none is).
  common::OrderedMap<std::string, std::string> parent_structure_metadata(
      const common::OrderedMap<std::string, std::string>& chunk_metadata, const std::string& structure) const;
  // The chunk text with the heading context (less the excluded keys) in front of it, when parent
  // structure information is included.
  std::string add_parent_structure_info_to_chunk_text(std::string chunk,
                                                      const common::OrderedMap<std::string, std::string>& chunk_metadata,
                                                      const std::vector<std::string>& metadata_excluded) const;
  // Sets each entry as a metadata key of the element, in order; other keys stay.
  void add_element_metadata(model::Element& element,
                            const common::OrderedMap<std::string, Json>& additional_metadata) const;

  // For each chunk a step made of `inputs`, the index of the input element it is when the step
  // passed that element through as it stood (a media, page or whole table element), else
  // nullopt: matched in order, each element at most once. Such a chunk stands for its input
  // element, which takes what the heading step writes into it.
  static std::vector<std::optional<size_t>> passed_through(const std::vector<model::Element>& chunks,
                                                           const std::vector<model::Element>& inputs);
  // The window (first, last element, both included) of the elements a chunk was cut from,
  // searched forward from the previous chunk's window: the end moves only when the chunk does
  // not stand in the previous window, the start to the last element from which it still stands
  // up to the end. Throws ValueError when the chunk does not stand in the text from `start_idx` on.
  static std::pair<size_t, size_t> find_chunk_indices(std::string_view chunk,
                                                      const std::vector<model::Element*>& elements, size_t start_idx,
                                                      size_t end_idx);
  // The sections of a document: a new one starts at each title or heading that follows text.
  static std::vector<std::vector<model::Element>> split_by_heading(std::vector<model::Element> elements);
  // Sets each entry as a metadata key of the element, in order; other keys stay.
  static void set_element_metadata(model::Element& element,
                                   const common::OrderedMap<std::string, Json>& additional_metadata);
  // How many leading entries of a heading context with these keys stay when `structure` is
  // recorded: up to and including the first entry of that key, or all of them.
  static size_t parent_structure_entries(const std::vector<std::string>& keys, std::string_view structure);
 private:
  class Call;

  // Runs `stage` on a call over `elements` with the base metadata and returns the chunks it
  // made, without their heading context (the heading step adds it).
  std::vector<model::Element> run_stage(std::vector<model::Element> elements,
                                        const model::ElementMetadata& base_metadata, const ChunkEnricher& enricher,
                                        void (*stage)(Call&, const std::vector<model::Element*>&)) const;
  // The text every chunk identifier of a call with this file identifier starts with.
  std::string chunk_id_base(const Json& file_id) const;
  // The steps one after another, each through the table.
  std::vector<model::Element> chunk_in_steps(Json&& elements, const Json& options,
                                             const ChunkEnricher& enricher) const;
  // Whether a call of these options and enricher may read its input as the pass goes.
  bool streams(const Json& options, const ChunkEnricher& enricher) const;
  // Whether the pass runs none of a host's code, and so may run on a thread of its own.
  bool pass_runs_only_native() const;
  // The pass over records pulled from `source` as it reaches them; every record was first
  // described to `plan`, in the same order.
  void stream_into(ChunkInputSource& source, ChunkInputFilter& filter, const TextRunPlan& plan, const Json& options,
                   const ChunkEnricher& enricher, ChunkSink& sink);
  std::shared_ptr<platform::text_splitter::TextSplitter> text_splitter_;
  std::shared_ptr<BaseChunker> table_chunker_;
  bool is_parent_structure_info_included_;
  bool enable_smart_bypass_;
  long long small_document_threshold_chars_;
  long long medium_document_threshold_chars_;
};

}  // namespace sorvane::chunker::structured_element

namespace sorvane::common {

template <>
inline constexpr auto kStepTable<chunker::structured_element::StructuredElementChunker> = [] {
  using C = chunker::structured_element::StructuredElementChunker;
  return step_table(
      step<&C::filter_elements>("_filter_elements", {"structured_elements", "excluded_structures"}),
      step<&C::check_enricher>("_validate_chunk_enricher", {"actual_enrich_chunk"}),
      step<&C::smart_bypass>("_smart_bypass", {"elements", "base_metadata", "chunk_enricher"}),
      step<&C::original_chunk>("_original_chunk", {"elements", "base_metadata", "chunk_enricher"}),
      step<&C::chunk_texts>("_chunk_texts", {"text_elements", "base_metadata", "chunk_enricher"}),
      step<&C::chunk_table>("_chunk_table", {"table_element", "base_metadata", "chunk_enricher"}),
      step<&C::single_chunk_emit_non_text>("_single_chunk_emit_non_text", {"elements", "base_metadata", "chunk_enricher"}),
      step<&C::heading_chunk_emit_non_text>("_heading_chunk_emit_non_text",
                                            {"elements", "base_metadata", "chunk_enricher"}),
      step<&C::single_text_chunk>("_single_text_chunk", {"elements", "base_metadata", "chunk_enricher"}),
      step<&C::sections_by_heading>("_split_by_heading", {"elements"}),
      step<&C::marked_text>("_combine_elements_text_with_marking", {"elements"}),
      step<&C::chunk_window>("_find_chunk_indices", {"chunk", "elements", "start_idx", "end_idx"}),
      step<&C::add_hierarchical_element_metadata>("_add_hierarchical_element_metadata", {"chunked_elements"}),
      step<&C::add_chunks_relation_metadata>("_add_chunks_relation_metadata",
                                             {"chunked_elements", "elements", "file_id"}),
      step<&C::parent_structure_metadata>("_generate_parent_structure_metadata", {"chunk_metadata", "structure"}),
      step<&C::add_parent_structure_info_to_chunk_text>("_add_parent_structure_info_to_chunk_text",
                                                        {"chunk", "chunk_metadata", "metadata_excluded"}),
      step<&C::add_element_metadata>("_add_element_metadata", {"element", "additional_metadata"}));
}();

}  // namespace sorvane::common
