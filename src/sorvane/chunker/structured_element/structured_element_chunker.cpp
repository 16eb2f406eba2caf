#include "sorvane/chunker/structured_element/structured_element_chunker.hpp"

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "sorvane/chunker/structured_element/element_marks.hpp"
#include "sorvane/chunker/table/table_chunker.hpp"
#include "platform/text_splitter/merge_window.hpp"
#include "base/errors.hpp"
#include "base/fresh_pages.hpp"
#include "base/interruption.hpp"
#include "base/json_values.hpp"
#include "base/sha256.hpp"
#include "base/python_text.hpp"
#include "base/utf8.hpp"

namespace sorvane::chunker::structured_element {

namespace {

using model::Element;
using model::ElementMetadata;
using platform::text_splitter::RecursiveCharacterTextSplitter;
using platform::text_splitter::TextSpan;

template <size_t N>
bool is_in(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The heading key of a line "#... text" (one to seven marks, one blank, then a visible
// character), with the mark count; nullopt for any other line.
std::optional<size_t> heading_marks(std::string_view line) {
  size_t marks = 0;
  while (marks < line.size() && line[marks] == '#') ++marks;
  if (marks < 1 || marks > 7 || marks + 1 >= line.size() || line[marks] != ' ') return std::nullopt;
  char32_t cp;
  const size_t length = base::decode_utf8(line, marks + 1, cp);
  if (length != 0 && base::is_space(cp)) return std::nullopt;
  return marks;
}

// The marked text of a run of elements, with where each element's piece starts in it and how
// many "#" marks stand before its text.
struct MarkedText {
  std::string text;
  std::vector<size_t> starts;
  std::vector<int> marks;

  explicit MarkedText(const std::vector<Element*>& elements) {
    size_t size = 0;
    for (const Element* element : elements) size += element->text.size() + 9;
    text.reserve(size);
    starts.reserve(elements.size());
    marks.reserve(elements.size());
    for (const Element* element : elements) {
      starts.push_back(text.size());
      marks.push_back(marks_of(element->structure));
      append_marked(text, *element);
    }
  }

  // Index of the element whose piece holds byte `offset`.
  size_t element_at(size_t offset) const {
    return static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin()) - 1;
  }
  // Whether a line that starts at `offset` begins among the marks written before a title or
  // heading.
  bool among_marks(size_t offset) const {
    const size_t i = element_at(offset);
    return offset - starts[i] < static_cast<size_t>(marks[i]);
  }
};

std::string_view key_for_marks(size_t marks) { return marks == 1 ? model::TITLE : model::HEADING[marks - 1]; }

// Level of a context key: the title 0, "heading n" n.
size_t level_of(std::string_view key) {
  return key == model::TITLE ? 0 : static_cast<size_t>(key.back() - '0');
}

// The excluded structure names of option value `excluded_structures`; TypeError when it is no
// list of names.
std::vector<std::string> excluded_names(const Json& excluded_structures) {
  std::optional<std::vector<std::string>> names = excluded_structure_names(excluded_structures);
  if (!names) throw TypeError("excluded_structures must be a list of structure names");
  return std::move(*names);
}

// The lines of the heading form in a chunk, each with whether the marking wrote it.
using HeadingLines = std::vector<std::pair<std::string, bool>>;

// The heading lines of a chunk call run step by step: the lines the marking writes before the
// call's titles and headings, and every stretch of such a line that starts among its marks (a
// chunk may be cut there). The heading step takes only lines of these as heading lines, as the
// fused pass does, so that a body line of the same form stays text. It reads them from the
// call, not from the chunks, which a host's steps may have made or changed.
class MarkedHeadings {
 public:
  explicit MarkedHeadings(const std::vector<Element>& elements) {
    for (const Element& element : elements) {
      const int marks = marks_of(element.structure);
      if (marks == 0) continue;
      std::string line;
      append_marked(line, element);
      line.resize(std::min(line.find('\n'), line.size()));
      for (int start = 0; start < marks; ++start) stretches_.push_back(line.substr(static_cast<size_t>(start)));
    }
    std::sort(stretches_.begin(), stretches_.end());
  }

  // Whether `line` is a marked heading line, or the start of one from among its marks on.
  bool holds(std::string_view line) const {
    const auto at = std::lower_bound(stretches_.begin(), stretches_.end(), line,
                                     [](const std::string& stretch, std::string_view l) { return stretch < l; });
    return at != stretches_.end() && std::string_view(*at).starts_with(line);
  }

 private:
  std::vector<std::string> stretches_;
};

thread_local const MarkedHeadings* call_headings = nullptr;

// Sets the heading lines of the chunk call being run step by step for as long as it runs (a
// host's step may start a chunk call of its own on the same thread).
class MarkedHeadingsScope {
 public:
  explicit MarkedHeadingsScope(const MarkedHeadings& headings) : previous_(std::exchange(call_headings, &headings)) {}
  ~MarkedHeadingsScope() { call_headings = previous_; }
  MarkedHeadingsScope(const MarkedHeadingsScope&) = delete;
  MarkedHeadingsScope& operator=(const MarkedHeadingsScope&) = delete;

 private:
  const MarkedHeadings* previous_;
};

// The chunks of a stage run on its own, as records.
class ChunkCollector : public ChunkSink {
 public:
  void add(Element&& chunk) override { chunks_.push_back(std::move(chunk)); }
  void relate(const ChunkRelations& relations) override {
    for (size_t i = 0; i < chunks_.size(); ++i) relations.apply(i, chunks_[i].metadata);
  }
  void add_related(Element&& chunk) override { chunks_.push_back(std::move(chunk)); }
  std::vector<Element> take() { return std::move(chunks_); }

 private:
  std::vector<Element> chunks_;
};

// The chunks as the list of element dictionaries that `chunk` returns.
class ChunkList : public ChunkSink {
 public:
  void add(Element&& chunk) override { chunks_.push_back(std::move(chunk)); }
  void relate(const ChunkRelations& relations) override {
    auto& out = out_.get_ref<Json::array_t&>();
    out.reserve(chunks_.size());
    for (size_t i = 0; i < chunks_.size(); ++i) {
      relations.apply(i, chunks_[i].metadata);
      out.push_back(std::move(chunks_[i]).to_dict());
    }
    chunks_.clear();
  }
  void add_related(Element&& chunk) override { out_.push_back(std::move(chunk).to_dict()); }
  Json take() { return std::move(out_); }

 private:
  std::vector<Element> chunks_;
  Json out_ = Json::array();
};

// An element list value as a chunk call's input: it is read whole.
class ElementListValue : public ChunkInputSource {
 public:
  explicit ElementListValue(Json&& elements) : elements_(std::move(elements)) {}
  std::optional<size_t> size() const override { return std::nullopt; }
  Json whole() override { return std::move(elements_); }
  std::optional<Element> next(ChunkInputFilter&) override { return std::nullopt; }

 private:
  Json elements_;
};

}  // namespace

std::optional<std::vector<std::string>> excluded_structure_names(const Json& excluded_structures) {
  if (excluded_structures.is_null())
    return std::vector<std::string>(DEFAULT_EXCLUDED_STRUCTURES.begin(), DEFAULT_EXCLUDED_STRUCTURES.end());
  if (!excluded_structures.is_array()) return std::nullopt;
  std::vector<std::string> excluded;
  excluded.reserve(excluded_structures.size());
  for (const Json& name : excluded_structures) {
    if (!name.is_string()) return std::nullopt;
    excluded.push_back(name.get<std::string>());
  }
  return excluded;
}

std::optional<std::vector<std::string>> excluded_structures_of(const Json& options) {
  if (options.is_object())
    if (const auto it = options.find("excluded_structures"); it != options.end()) return excluded_structure_names(*it);
  return excluded_structure_names(Json());
}

std::shared_ptr<RecursiveCharacterTextSplitter> default_text_splitter() {
  return std::make_shared<RecursiveCharacterTextSplitter>(
      std::vector<std::string>{"\n#", "\n\n", "\n", ". ", "! ", "? ", ", ", " ", ""}, 1800, 360);
}

const std::shared_ptr<RecursiveCharacterTextSplitter>& StructuredElementChunker::shared_text_splitter() {
  static const auto splitter = default_text_splitter();
  return splitter;
}

const std::shared_ptr<BaseChunker>& StructuredElementChunker::shared_table_chunker() {
  static const std::shared_ptr<BaseChunker> chunker = std::make_shared<table::TableChunker>();
  return chunker;
}

StructuredElementChunker::StructuredElementChunker(StructuredElementChunkerSettings settings)
    : text_splitter_(settings.text_splitter ? std::move(settings.text_splitter) : shared_text_splitter()),
      table_chunker_(settings.table_chunker ? std::move(settings.table_chunker) : shared_table_chunker()),
      is_parent_structure_info_included_(settings.is_parent_structure_info_included),
      enable_smart_bypass_(settings.enable_smart_bypass),
      small_document_threshold_chars_(settings.small_document_threshold_chars),
      medium_document_threshold_chars_(settings.medium_document_threshold_chars) {}

std::string StructuredElementChunker::combine_elements_text_with_marking(const std::vector<Element*>& elements) {
  size_t size = 0;
  for (const Element* element : elements) size += element->text.size() + 9;
  std::string out;
  out.reserve(size);
  for (const Element* element : elements) append_marked(out, *element);
  return out;
}

// The state of one chunk call. Chunks are made in document order and handed to the sink as soon
// as the next one has been made (it may give the previous one a closing mark). Input records are
// let go once no chunk still needs them; their final texts enter the file identifier then.
// A stage run on its own uses the same state, with a sink that collects its chunks.
class StructuredElementChunker::Call {
 public:
  Call(const StructuredElementChunker& chunker, std::vector<Element> elements, const ChunkEnricher& enricher,
       ChunkSink& sink)
      : chunker_(chunker),
        elements_(std::move(elements)),
        enricher_(enricher),
        sink_(sink),
        packs_positions_(sink.packs_positions()) {}

  std::vector<Element>& elements() { return elements_; }

  void set_base_metadata(const Element& first) {
    base_.emplace(first.metadata.source(), first.metadata.source_type(), first.metadata.loaded_datetime());
  }
  void set_base_metadata(const ElementMetadata& base) { base_.emplace(base); }

  // Chunks are handed over as made, without their heading context: a strategy stage run on its
  // own leaves that to the heading stage.
  void leave_heading_context() { adds_heading_context_ = false; }

  void smart_bypass(const std::vector<Element*>& elements) {
    long long total = 0;
    bool has_boundary = false;
    for (const Element* element : elements) {
      total += static_cast<long long>(base::code_points(element->text));
      has_boundary = has_boundary || is_in(BOUNDARY_STRUCTURES, element->structure);
    }
    if (total < chunker_.small_document_threshold_chars_) single_chunk_emit_non_text(elements);
    else if (total < chunker_.medium_document_threshold_chars_ && has_boundary) heading_chunk_emit_non_text(elements);
    else original_chunk(elements);
  }

  void original_chunk(const std::vector<Element*>& elements) {
    std::vector<Element*> run;
    for (Element* element : elements) {
      if (!is_in(NON_TEXT_STRUCTURE, element->structure)) {
        if (run.empty()) release_before(element);
        run.push_back(element);
        continue;
      }
      chunk_texts(run);
      run.clear();
      release_before(element);
      if (element->structure == model::TABLE) chunk_table(*element);
      else accept_record(element);  // the record itself, not a copy
    }
    chunk_texts(run);
  }

  // Hands the last chunk over, completes the file identifier and relates the chunks.
  void finish(const Json& given_file_id);

  // Hands the last chunk over.
  void flush() { hand_over_pending(); }

  // The relation keys of `total` chunks, the file identifier derived from every input record's
  // final text when `given_file_id` is null (every record is let go).
  ChunkRelations relations(const Json& given_file_id, size_t total);

  // An input record that is a chunk as it stands; it stays in place (its final text enters the
  // file identifier) and a copy is handed over.
  void accept_record(Element* record) { accept_record(record, static_cast<size_t>(record - elements_.data())); }
  void accept_record(Element* record, size_t index) {
    if (adds_heading_context_) add_heading_context(*record);
    hand_over_pending();
    pending_ = record;
    pending_record_ = index;
  }

  // The fused pass on records pulled from `source` as it reaches them; records are let go as
  // soon as no chunk needs them. Returns whether any record was not excluded.
  bool stream(ChunkInputSource& source, ChunkInputFilter& filter, const TextRunPlan& plan,
              const std::vector<std::string>& excluded, const RecursiveCharacterTextSplitter& splitter);

  void chunk_texts(const std::vector<Element*>& run);
  void chunk_table(Element& table);

  void single_chunk_emit_non_text(const std::vector<Element*>& elements) {
    single_text_chunk(elements);
    for (Element* element : elements)
      if (is_in(NON_TEXT_STRUCTURE, element->structure)) accept_record(element);
  }

  void heading_chunk_emit_non_text(const std::vector<Element*>& elements) {
    for (const auto& section : split_by_heading(elements)) {
      const long long length = static_cast<long long>(base::code_points(combine_elements_text_with_marking(section)));
      if (length <= chunker_.small_document_threshold_chars_) single_chunk_emit_non_text(section);
      else original_chunk(section);
    }
  }

  void single_text_chunk(const std::vector<Element*>& elements) {
    if (!elements.empty()) release_before(elements.front());
    MarkedText marked(elements);
    note_heading_lines(marked.text, 0, [&](size_t offset) { return marked.among_marks(offset); });
    accept(enrich(new_chunk(std::move(marked.text)), elements));
  }

  static std::vector<std::vector<Element*>> split_by_heading(const std::vector<Element*>& elements) {
    std::vector<std::vector<Element*>> sections;
    std::vector<Element*> current;
    for (Element* element : elements) {
      const bool boundary = is_in(BOUNDARY_STRUCTURES, element->structure);
      if (boundary && !current.empty() && !is_in(BOUNDARY_STRUCTURES, current.back()->structure)) {
        sections.push_back(std::move(current));
        current.clear();
      }
      current.push_back(element);
    }
    sections.push_back(std::move(current));
    return sections;
  }

 private:
  // ---- chunks -------------------------------------------------------------------------------

  Element enrich(Element chunk, const std::vector<Element*>& sources) {
    if (enricher_.function) return enricher_.function(std::move(chunk), sources);
    if (packs_positions_) enrich_chunk_packed(chunk, sources);
    else enrich_chunk(chunk, sources);
    return chunk;
  }

  // Its record has room for the keys the call sets on it (position or media, its heading context
  // and its relations), so it is not moved to larger blocks as they come.
  Element new_chunk(std::string text) {
    return Element(std::move(text), std::string(model::UNCATEGORIZED_TEXT),
                   base_->copy_with_room(2 + context_.size() + ChunkRelations::KEY_COUNT));
  }

  // A chunk made here.
  void accept(Element chunk) {
    if (adds_heading_context_) add_heading_context(chunk);
    hand_over_pending();
    pending_owned_.emplace(std::move(chunk));
    pending_ = &*pending_owned_;
  }

  void hand_over_pending() {
    if (!pending_) return;
    if (pending_owned_) {
      sink_.add(std::move(*pending_owned_));
      pending_owned_.reset();
    } else {
      sink_.add(Element(*pending_));
    }
    pending_ = nullptr;
    pending_record_ = NO_RECORD;
    ++handed_over_;
  }

  void add_heading_context(Element& chunk);

  // Notes the lines of the heading form in the chunk about to be made, `chunk` cut from `begin`
  // on of a marked text, each with whether the marking wrote it (`among_marks(offset)` tells
  // whether a line starting at that offset of the marked text begins among its marks). Only
  // those lines are heading lines: body text may hold lines of the same form.
  template <class AmongMarks>
  void note_heading_lines(std::string_view chunk, size_t begin, const AmongMarks& among_marks) {
    heading_lines_.clear();
    if (!adds_heading_context_) return;
    for (size_t pos = 0;;) {
      const size_t end = std::min(chunk.find('\n', pos), chunk.size());
      const std::string_view line = chunk.substr(pos, end - pos);
      if (heading_marks(line)) heading_lines_.emplace_back(std::string(line), among_marks(begin + pos));
      if (end == chunk.size()) break;
      pos = end + 1;
    }
  }
  // Whether a line of the heading form, met after the ones `next` points past, is one the
  // marking wrote: matched in order against the lines noted when the chunk was cut (an enricher
  // may have changed the text since; a line it added is no heading line).
  bool written_by_marking(std::string_view line, size_t& next) const {
    for (size_t j = next; j < heading_lines_.size(); ++j) {
      if (heading_lines_[j].first != line) continue;
      next = j + 1;
      return heading_lines_[j].second;
    }
    return false;
  }

  // ---- input records ------------------------------------------------------------------------

  // Lets go of every record before `next` that no chunk still needs (the record waiting to be
  // handed over stays), feeding its final text to the file identifier.
  void release_before(const Element* next) { release_until(static_cast<size_t>(next - elements_.data())); }

  // The record waiting to be handed over stays: the next chunk may still give it a closing mark.
  void release_until(size_t limit) {
    limit = std::min(limit, pending_record_);
    for (; released_ < limit; ++released_) {
      Element& element = streaming_ ? window_.front() : elements_[released_];
      if (released_ > 0) digest_.update("\n");
      digest_.update(element.text);
      if (streaming_) {
        source_->recycle(std::move(element));
        window_.pop_front();
        continue;
      }
      std::string().swap(element.text);
      Json gone = std::move(element.metadata).model_dump();
    }
  }

  // Every input record, pulled or held.
  size_t record_count() const { return streaming_ ? released_ + window_.size() : elements_.size(); }

  // ---- a run of text elements cut while it is read --------------------------------------------

  struct RunPiece {
    size_t start;     // where the element's marked text starts in the run's text
    Element* record;
    size_t index;     // of the record in the input
  };
  using Split = platform::text_splitter::MergeWindow::Split;

  void start_run(size_t separator);
  void add_to_run(Element& record, size_t index);
  void finish_run();
  void find_splits();
  void take_split(size_t begin, size_t end);
  void merge_split(const Split& split);
  void close_merge();
  void emit(size_t begin, size_t end);
  void make_run_chunk(size_t begin, size_t end);
  size_t run_element_at(size_t offset) const;
  std::string_view run_text(size_t begin, size_t end) const {
    return std::string_view(run_text_).substr(begin - run_text_base_, end - begin);
  }

  const StructuredElementChunker& chunker_;
  std::vector<Element> elements_;
  const ChunkEnricher& enricher_;
  ChunkSink& sink_;
  const bool packs_positions_;
  std::optional<ElementMetadata> base_;
  bool adds_heading_context_ = true;
  // The lines of the heading form in the chunk being made, each with whether the marking wrote it.
  HeadingLines heading_lines_;

  Element* pending_ = nullptr;               // the last chunk made, not yet handed over
  std::optional<Element> pending_owned_;     // its storage when it was made here
  size_t handed_over_ = 0;
  // The heading context, kept in level order: title, heading 1 .. heading 6.
  std::vector<std::pair<std::string, std::string>> context_;
  std::vector<std::string_view> excluded_keys_;
  std::string text_buffer_;
  std::string prefix_buffer_;
  std::string chunk_text_buffer_;
  std::vector<Element*> sources_;

  static constexpr size_t NO_RECORD = static_cast<size_t>(-1);
  size_t pending_record_ = NO_RECORD;  // input index of the pending chunk when it is a record

  size_t released_ = 0;  // records before this index are let go
  base::Sha256 digest_;

  bool streaming_ = false;
  std::deque<Element> window_;  // streaming: the records from `released_` on
  ChunkInputSource* source_ = nullptr;  // streaming: where they come from

  // The open run: its marked text from offset `run_text_base_` on, its elements from the
  // run's `run_pieces_base_`-th on, the window of the last chunk's sources, the split being read
  // and the splits being merged.
  const RecursiveCharacterTextSplitter* run_splitter_ = nullptr;
  size_t run_separator_ = TextRunPlan::WHOLE;
  std::string run_text_;
  size_t run_text_base_ = 0;
  std::deque<RunPiece> run_pieces_;
  size_t run_pieces_base_ = 0;
  size_t run_start_idx_ = 0;
  size_t run_end_idx_ = 0;
  size_t split_start_ = 0;
  size_t search_from_ = 0;
  platform::text_splitter::MergeWindow merging_{1, 0};
};

void StructuredElementChunker::Call::chunk_texts(const std::vector<Element*>& run) {
  // The marked text and where each element's piece starts in it.
  const MarkedText marked(run);
  const std::string& combined = marked.text;

  // Each piece with its offset: our own splitter gives them; another splitter's pieces are
  // searched forward from the previous piece's start, so repeated text maps to its own place.
  std::vector<TextSpan> spans;
  std::vector<std::string> texts;
  if (auto* own = dynamic_cast<const RecursiveCharacterTextSplitter*>(chunker_.text_splitter_.get())) {
    spans = own->split_spans(combined);
  } else {
    texts = chunker_.text_splitter_->split_text(combined);
    size_t from = 0;
    for (const std::string& text : texts) {
      // Past the previous piece's start first, so a repeated piece maps to its own copy.
      size_t found = spans.empty() ? combined.find(text) : combined.find(text, from + 1);
      if (found == std::string::npos) found = combined.find(text, from);
      if (found == std::string::npos)
        throw ValueError("Chunk " + base::quoted_literal(text) + " not found in the provided elements.");
      spans.push_back({found, found + text.size()});
      from = found;
    }
  }

  size_t start_idx = 0;
  size_t end_idx = 0;
  std::vector<Element*> sources;
  for (size_t i = 0; i < spans.size(); ++i) {
    const TextSpan& span = spans[i];
    if (span.end > span.begin) {
      // The window only moves forward: a piece lying inside the previous window keeps its end.
      end_idx = std::max(end_idx, marked.element_at(span.end - 1));
      start_idx = std::max(start_idx, marked.element_at(span.begin));
    } else {
      start_idx = end_idx;
    }
    sources.assign(run.begin() + static_cast<std::ptrdiff_t>(start_idx),
                   run.begin() + static_cast<std::ptrdiff_t>(end_idx) + 1);
    std::string text = texts.empty() ? combined.substr(span.begin, span.end - span.begin) : std::move(texts[i]);
    note_heading_lines(text, span.begin, [&](size_t offset) { return marked.among_marks(offset); });
    accept(enrich(new_chunk(std::move(text)), sources));
  }
}

bool StructuredElementChunker::Call::stream(ChunkInputSource& source, ChunkInputFilter& filter,
                                            const TextRunPlan& plan, const std::vector<std::string>& excluded,
                                            const RecursiveCharacterTextSplitter& splitter) {
  streaming_ = true;
  source_ = &source;
  run_splitter_ = &splitter;
  bool any = false;
  bool in_run = false;
  size_t runs = 0;
  while (std::optional<Element> next = source.next(filter)) {
    window_.push_back(std::move(*next));
    Element& record = window_.back();
    const size_t index = released_ + window_.size() - 1;
    if (std::find(excluded.begin(), excluded.end(), record.structure) != excluded.end()) {
      // Its text still enters the file identifier, in input order.
      if (!in_run) release_until(index + 1);
      continue;
    }
    if (!any) {
      set_base_metadata(record);
      validate_chunk_enricher(enricher_.signature);
      any = true;
    }
    if (!is_in(NON_TEXT_STRUCTURE, record.structure)) {
      if (!in_run) start_run(plan.run_separator(runs++));
      in_run = true;
      add_to_run(record, index);
      continue;
    }
    if (in_run) finish_run();
    in_run = false;
    release_until(index);
    if (record.structure == model::TABLE) chunk_table(record);
    else accept_record(&record, index);
  }
  if (in_run) finish_run();
  return any;
}

void StructuredElementChunker::Call::start_run(size_t separator) {
  run_separator_ = separator;
  run_text_.clear();
  run_text_base_ = 0;
  run_pieces_.clear();
  run_pieces_base_ = 0;
  run_start_idx_ = 0;
  run_end_idx_ = 0;
  split_start_ = 0;
  search_from_ = 0;
  merging_ = platform::text_splitter::MergeWindow(run_splitter_->chunk_size(), run_splitter_->chunk_overlap());
}

void StructuredElementChunker::Call::add_to_run(Element& record, size_t index) {
  run_pieces_.push_back({run_text_base_ + run_text_.size(), &record, index});
  // Grown once to hold the element and its marks: growing while a long text goes in would copy
  // all of the text so far again, in one step that cannot stop (append_marked stops between its
  // slices). A new large block is mapped in one call before the text goes in.
  const int marks = marks_of(record.structure);
  const size_t needed = run_text_.size() + mark_prefix(marks).size() + record.text.size() + mark_suffix(marks).size();
  base::reserve_for_writing(run_text_, needed, 2 * run_text_.capacity());
  append_marked(run_text_, record);
  if (run_separator_ != TextRunPlan::WHOLE) find_splits();
}

// The splits of the run's text are the stretches between occurrences of its first separator,
// each occurrence kept at the start of the stretch after it; a split is taken once the next
// occurrence is seen.
void StructuredElementChunker::Call::find_splits() {
  const std::string& separator = run_splitter_->separators()[run_separator_];
  const size_t end = run_text_base_ + run_text_.size();
  while (true) {
    const size_t found = run_text_.find(separator, search_from_ - run_text_base_);
    if (found == std::string::npos) {
      if (end >= separator.size()) search_from_ = std::max(search_from_, end - separator.size() + 1);
      break;
    }
    base::poll_stop();
    const size_t at = run_text_base_ + found;
    if (at > split_start_) take_split(split_start_, at);
    split_start_ = at;
    search_from_ = at + separator.size();
  }
  // The text before the first split still being merged is read no more.
  const size_t needed = merging_.empty() ? split_start_ : merging_.begin();
  const size_t dead = needed - run_text_base_;
  if (dead >= (size_t{1} << 16) && dead * 2 >= run_text_.size()) {
    run_text_.erase(0, dead);
    run_text_base_ = needed;
  }
}

void StructuredElementChunker::Call::take_split(size_t begin, size_t end) {
  const size_t length = base::code_points(run_text(begin, end));
  if (static_cast<long long>(length) < run_splitter_->chunk_size()) {
    merge_split({begin, end, length});
    return;
  }
  // Too long to merge: cut with the separators after the run's first one.
  close_merge();
  for (const TextSpan& span : run_splitter_->split_spans(run_text(begin, end), run_separator_ + 1))
    make_run_chunk(begin + span.begin, begin + span.end);
}

// Splits are merged as the splitter merges them, so that a run gives the pieces the splitter
// would make of its whole text.
void StructuredElementChunker::Call::merge_split(const Split& split) {
  merging_.add(split, [this](size_t begin, size_t end) { emit(begin, end); });
}

void StructuredElementChunker::Call::close_merge() {
  merging_.close([this](size_t begin, size_t end) { emit(begin, end); });
}

void StructuredElementChunker::Call::emit(size_t begin, size_t end) {
  const std::string_view stretch = run_text(begin, end);
  const std::string_view stripped = base::strip_space(stretch);
  if (stripped.empty()) return;
  const size_t from = begin + static_cast<size_t>(stripped.data() - stretch.data());
  make_run_chunk(from, from + stripped.size());
}

void StructuredElementChunker::Call::finish_run() {
  if (run_separator_ == TextRunPlan::WHOLE) {
    for (const TextSpan& span : run_splitter_->split_spans(run_text_)) make_run_chunk(span.begin, span.end);
  } else {
    const size_t end = run_text_base_ + run_text_.size();
    if (end > split_start_) take_split(split_start_, end);
    close_merge();
  }
  std::string().swap(run_text_);
  run_pieces_.clear();
}

// Run index of the element holding byte `offset` of the run's text (the first one held when
// the offset lies before it).
size_t StructuredElementChunker::Call::run_element_at(size_t offset) const {
  const auto after = std::upper_bound(run_pieces_.begin(), run_pieces_.end(), offset,
                                      [](size_t at, const RunPiece& piece) { return at < piece.start; });
  const size_t held = static_cast<size_t>(after - run_pieces_.begin());
  return run_pieces_base_ + (held == 0 ? 0 : held - 1);
}

void StructuredElementChunker::Call::make_run_chunk(size_t begin, size_t end) {
  base::poll_stop();
  if (end > begin) {
    run_end_idx_ = std::max(run_end_idx_, run_element_at(end - 1));
    run_start_idx_ = std::max(run_start_idx_, run_element_at(begin));
  } else {
    run_start_idx_ = run_end_idx_;
  }
  sources_.clear();
  for (size_t i = run_start_idx_; i <= run_end_idx_; ++i) sources_.push_back(run_pieces_[i - run_pieces_base_].record);
  std::string text = sink_.spare_text();
  text.assign(run_text(begin, end));
  note_heading_lines(text, begin, [&](size_t offset) {
    const RunPiece& piece = run_pieces_[run_element_at(offset) - run_pieces_base_];
    const int marks = marks_of(piece.record->structure);
    return offset >= piece.start && offset - piece.start < static_cast<size_t>(marks);
  });
  accept(enrich(new_chunk(std::move(text)), sources_));
  // Chunks only move forward: the elements before this chunk's first one are needed no more.
  while (run_pieces_base_ < run_start_idx_) {
    run_pieces_.pop_front();
    ++run_pieces_base_;
  }
  release_until(run_pieces_.front().index);
}

void StructuredElementChunker::Call::chunk_table(Element& table) {
  std::vector<Element> pieces;
  // Our own table chunker is called directly; a subclass may override `chunk`, so it is not.
  const BaseChunker& table_chunker = *chunker_.table_chunker_;
  if (typeid(table_chunker) == typeid(table::TableChunker)) {
    pieces = static_cast<const table::TableChunker&>(table_chunker).chunk_table(table, true);
  } else {
    pieces = Element::from_list_dict(common::call_step<&BaseChunker::chunk>(
        *chunker_.table_chunker_, Element::to_list_dict(std::vector<Element>{table}), Json::object()));
  }
  if (pieces.empty()) throw IndexError("list index out of range");
  const Json* first_file_id = pieces[0].metadata.find("file_id");
  const Json table_id = first_file_id ? *first_file_id : Json();
  const std::vector<Element*> sources{&table};
  for (size_t i = 0; i < pieces.size(); ++i) {
    Element& piece = pieces[i];
    if (i == 0) {
      piece.metadata = table.metadata;
    } else {
      piece.structure = std::string(model::UNCATEGORIZED_TEXT);
      piece.metadata = *base_;
    }
    piece.metadata.set("table_id", table_id);
    accept(enrich(std::move(piece), sources));
  }
}

void StructuredElementChunker::Call::add_heading_context(Element& chunk) {
  // The buffers are the call's, reused from chunk to chunk: this runs once per chunk.
  std::vector<std::string_view>& excluded = excluded_keys_;
  std::string& text = text_buffer_;
  excluded.clear();
  text.clear();
  size_t line_start = 0;
  size_t next_heading_line = 0;
  while (true) {
    const size_t line_end = std::min(chunk.text.find('\n', line_start), chunk.text.size());
    const std::string_view line = std::string_view(chunk.text).substr(line_start, line_end - line_start);
    if (line_start > 0) text += '\n';
    const auto marks = heading_marks(line);
    if (marks && written_by_marking(line, next_heading_line)) {
      const std::string_view key = key_for_marks(*marks);
      excluded.push_back(key);
      const std::string_view heading = base::lstrip_space(line.substr(*marks));
      text += heading;
      // A heading drops the deeper levels below it; a title drops every heading.
      const size_t level = level_of(key);
      std::erase_if(context_, [&](const auto& entry) { return level_of(entry.first) > level; });
      auto same = std::find_if(context_.begin(), context_.end(), [&](const auto& entry) { return entry.first == key; });
      if (same != context_.end()) same->second.assign(heading);
      else context_.emplace_back(std::string(key), std::string(heading));
    } else {
      text += line;
    }
    if (line_end >= chunk.text.size()) break;
    line_start = line_end + 1;
  }
  heading_lines_.clear();

  // A sentence's closing mark that the splitter put at the start of this chunk goes back to
  // the end of the chunk before it.
  std::string_view body = text;
  if (pending_ && body.size() >= 2 && (body[0] == '.' || body[0] == '!' || body[0] == '?') && body[1] == ' ') {
    pending_->text += body[0];
    body.remove_prefix(2);
  }

  // The heading context (less the chunk's own headings) in front, when that is included.
  std::string& prefix = prefix_buffer_;
  prefix.clear();
  if (chunker_.is_parent_structure_info_included_)
    for (const auto& [key, value] : context_)
      if (std::find(excluded.begin(), excluded.end(), key) == excluded.end()) prefix.append(value).append("\n");
  // Built in a buffer of the call's and swapped in: the chunk's own text becomes the buffer of
  // the next one, so no chunk-sized block is taken and given back for each chunk.
  std::string& out = chunk_text_buffer_;
  out.clear();
  out.reserve(prefix.size() + 1 + body.size());
  if (!prefix.empty()) out.append(prefix).append("\n");
  out.append(body);
  chunk.text.swap(out);
  for (const auto& [key, value] : context_) chunk.metadata.set(key, value);
}

size_t StructuredElementChunker::parent_structure_entries(const std::vector<std::string>& keys,
                                                          std::string_view structure) {
  const auto same = std::find(keys.begin(), keys.end(), structure);
  return same == keys.end() ? keys.size() : static_cast<size_t>(same - keys.begin()) + 1;
}

std::pair<size_t, size_t> StructuredElementChunker::find_chunk_indices(std::string_view chunk,
                                                                       const std::vector<Element*>& elements,
                                                                       size_t start_idx, size_t end_idx) {
  const size_t n = elements.size();
  // Whether the chunk stands in the marked text of elements a..b, built anew for that slice.
  const auto occurs = [&](size_t a, size_t b) {
    if (a > b || b >= n) return false;
    const std::vector<Element*> slice(elements.begin() + static_cast<std::ptrdiff_t>(a),
                                      elements.begin() + static_cast<std::ptrdiff_t>(b) + 1);
    return combine_elements_text_with_marking(slice).find(chunk) != std::string::npos;
  };
  // The first of `count` candidates for which `holds` is true (`count` when none is); the
  // tests are monotone, so a bisection finds what a scan from the left would.
  const auto first_holding = [](size_t count, const auto& holds) {
    size_t lo = 0, hi = count;
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (!holds(mid)) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  };
  const auto not_found = [&] {
    return ValueError("Chunk " + base::quoted_literal(chunk) + " not found in the provided elements.");
  };
  size_t end = end_idx;
  if (!occurs(start_idx, end_idx)) {
    const size_t first = end_idx + 1;
    const size_t count = first < n ? n - first : 0;
    const size_t best = first_holding(count, [&](size_t k) { return occurs(start_idx, first + k); });
    if (best == count) throw not_found();
    end = first + best;
  }
  if (start_idx > end) throw not_found();
  const size_t count = end - start_idx + 1;
  const size_t j = first_holding(count, [&](size_t k) { return !occurs(start_idx + k, end); });
  const size_t start = j == count ? end : start_idx + j - 1;
  return {start, end};
}

void StructuredElementChunker::Call::finish(const Json& given_file_id) {
  hand_over_pending();
  sink_.relate(relations(given_file_id, handed_over_));
}

ChunkRelations StructuredElementChunker::Call::relations(const Json& given_file_id, size_t total) {
  release_until(record_count());
  Json file_id = given_file_id.is_null() ? Json(digest_.hex_digest()) : given_file_id;
  std::string id_base = chunker_.chunk_id_base(file_id);
  return ChunkRelations(std::move(file_id), std::move(id_base), total);
}

std::string StructuredElementChunker::chunk_id_base(const Json& file_id) const {
  const auto& splitter = *text_splitter_;
  const auto& tables = *table_chunker_;
  return host_str(file_id) + "-StructuredElementChunker-" + splitter.setting_text("_chunk_size").value_or("0") + "-" +
         splitter.setting_text("_chunk_overlap").value_or("0") + "-" + tables.setting_text("chunk_size").value_or("0") +
         "-" + tables.setting_text("chunk_overlap").value_or("0") + "-" +
         tables.setting_text("table_format").value_or("") + "-" +
         (is_parent_structure_info_included_ ? "True" : "False");
}

ChunkCallOptions ChunkCallOptions::of_json(const Json& options) {
  ChunkCallOptions read{options, std::nullopt};
  if (options.is_object() && options.contains(ENRICHER)) {
    read.enrich_chunk.emplace();
    read.enrich_chunk->signature.callable = false;
  }
  return read;
}

Json StructuredElementChunker::chunk(const Json& elements, const Json& options) {
  return chunk(elements, options, ChunkCallOptions::of_json(options).enricher());
}

Json StructuredElementChunker::chunk(const Json& elements, const Json& options, const ChunkEnricher& enricher) {
  return chunk(Json(elements), options, enricher);
}

Json StructuredElementChunker::chunk(Json&& elements, const Json& options, const ChunkEnricher& enricher) {
  ElementListValue source(std::move(elements));
  ChunkList chunks;
  chunk(source, options, enricher, chunks);
  return chunks.take();
}

void StructuredElementChunker::chunk(ChunkInputSource& source, const Json& options, const ChunkEnricher& enricher,
                                     ChunkSink& sink) {
  if (common::any_step_replaced<StructuredElementChunker>(*this)) {
    for (Element& chunk : chunk_in_steps(source.whole(), options, enricher)) sink.add_related(std::move(chunk));
    return;
  }
  const std::optional<size_t> count = source.size();
  if (!count) {
    chunk_into(source.whole(), options, enricher, sink);
    return;
  }
  ChunkInputFilter filter(options, enricher);
  if (streams(options, enricher)) {
    TextRunPlan plan = text_run_plan(options);
    if (source.describe(plan)) {
      const auto pass = [&] { stream_into(source, filter, plan, options, enricher, sink); };
      // A few long texts are as much work as many short ones: on the caller's thread, reading,
      // cutting and converting them would take turns.
      const bool long_input =
          *count >= OWN_THREAD_RECORDS || source.described_characters() >= OWN_THREAD_CHARACTERS;
      if (long_input && pass_runs_only_native()) source.run_on_own_thread(pass);
      else pass();
      return;
    }
  }
  // Every record before the chunking starts, each keeping only what the call reads of it: the
  // input's metadata is often many times its text.
  std::vector<Element> records;
  records.reserve(*count);
  while (std::optional<Element> record = source.next(filter)) records.push_back(std::move(*record));
  chunk_into(std::move(records), options, enricher, sink);
}

// Smart bypass weighs the whole document before it cuts any of it, another splitter cuts the
// whole text of a run, and a caller's enricher may read any key of the records.
bool StructuredElementChunker::streams(const Json& options, const ChunkEnricher& enricher) const {
  if (enable_smart_bypass_ || enricher.function ||
      !dynamic_cast<const RecursiveCharacterTextSplitter*>(text_splitter_.get()))
    return false;
  try {
    validate_chunk_enricher(enricher.signature);
  } catch (const ValueError&) {
    return false;  // refused by the pass that reads every record first, as it is without one
  }
  return excluded_structures_of(options).has_value();
}

// A table chunker of another class (a host's subclass, say) must run on the caller's thread,
// where its thread-local data is. The splitter needs no check: the pass streams only with this
// class's own.
bool StructuredElementChunker::pass_runs_only_native() const {
  const BaseChunker& table_chunker = *table_chunker_;
  return typeid(table_chunker) == typeid(table::TableChunker);
}

namespace {

// The options a chunk call reads itself: the structures it leaves out and the file identifier.
struct CallOptions {
  std::vector<std::string> excluded;
  const Json* file_id = nullptr;
};

CallOptions call_options(const Json& options) {
  CallOptions read;
  if (options.is_object())
    if (auto it = options.find(ChunkCallOptions::FILE_ID); it != options.end()) read.file_id = &*it;
  std::optional<std::vector<std::string>> excluded = excluded_structures_of(options);
  if (!excluded) throw TypeError("excluded_structures must be a list of structure names");
  read.excluded = std::move(*excluded);
  return read;
}

}  // namespace

void StructuredElementChunker::chunk_into(Json&& elements, const Json& options, const ChunkEnricher& enricher,
                                          ChunkSink& sink) {
  std::vector<Element> records = Element::from_list_dict(std::move(elements));
  elements = Json();  // the moved-from shells
  chunk_into(std::move(records), options, enricher, sink);
}

void StructuredElementChunker::chunk_into(std::vector<Element> elements, const Json& options,
                                          const ChunkEnricher& enricher, ChunkSink& sink) {
  Call call(*this, std::move(elements), enricher, sink);

  const CallOptions read = call_options(options);
  const std::vector<std::string>& excluded = read.excluded;
  std::vector<Element*> filtered;
  for (Element& element : call.elements())
    if (std::find(excluded.begin(), excluded.end(), element.structure) == excluded.end()) filtered.push_back(&element);
  if (filtered.empty()) return;

  call.set_base_metadata(*filtered.front());
  validate_chunk_enricher(enricher.signature);
  if (enable_smart_bypass_) call.smart_bypass(filtered);
  else call.original_chunk(filtered);
  call.finish(read.file_id ? *read.file_id : Json());
}

void StructuredElementChunker::stream_into(ChunkInputSource& source, ChunkInputFilter& filter, const TextRunPlan& plan,
                                           const Json& options, const ChunkEnricher& enricher, ChunkSink& sink) {
  // `streams` held: the splitter is this class's own.
  const auto& splitter = static_cast<const RecursiveCharacterTextSplitter&>(*text_splitter_);
  const CallOptions read = call_options(options);
  Call call(*this, {}, enricher, sink);
  if (call.stream(source, filter, plan, read.excluded, splitter)) call.finish(read.file_id ? *read.file_id : Json());
}

TextRunPlan StructuredElementChunker::text_run_plan(const Json& options) const {
  const auto* own = dynamic_cast<const RecursiveCharacterTextSplitter*>(text_splitter_.get());
  return TextRunPlan(own ? own->separators() : std::vector<std::string>{}, call_options(options).excluded);
}

// ---- the steps on their own -------------------------------------------------------------------

namespace {

// The records a step works on, as the pass takes them.
std::vector<Element*> pointers_to(std::vector<Element>& elements) {
  std::vector<Element*> out;
  out.reserve(elements.size());
  for (Element& element : elements) out.push_back(&element);
  return out;
}

// A chunk made by a step: its text, "uncategorized", and a copy of the base metadata.
Element new_chunk(std::string text, const ElementMetadata& base_metadata) {
  return Element(std::move(text), std::string(model::UNCATEGORIZED_TEXT), base_metadata);
}

Element enriched(Element chunk, const std::vector<Element*>& sources, const ChunkEnricher& enricher) {
  if (enricher.function) return enricher.function(std::move(chunk), sources);
  enrich_chunk(chunk, sources);
  return chunk;
}

template <class Chunks>
void append(std::vector<Element>& out, Chunks&& chunks) {
  for (Element& chunk : chunks) out.push_back(std::move(chunk));
}

}  // namespace

std::vector<Element> StructuredElementChunker::run_stage(std::vector<Element> elements,
                                                         const ElementMetadata& base_metadata,
                                                         const ChunkEnricher& enricher,
                                                         void (*stage)(Call&, const std::vector<Element*>&)) const {
  ChunkCollector chunks;
  Call call(*this, std::move(elements), enricher, chunks);
  call.set_base_metadata(base_metadata);
  call.leave_heading_context();
  stage(call, pointers_to(call.elements()));
  call.flush();
  return chunks.take();
}

std::vector<Element> StructuredElementChunker::filter_elements(std::vector<Element> structured_elements,
                                                               const Json& excluded_structures) const {
  const std::vector<std::string> excluded = excluded_names(excluded_structures);
  std::erase_if(structured_elements, [&](const Element& element) {
    return std::find(excluded.begin(), excluded.end(), element.structure) != excluded.end();
  });
  return structured_elements;
}

void StructuredElementChunker::check_enricher(const ChunkEnricher& actual_enrich_chunk) const {
  validate_chunk_enricher(actual_enrich_chunk.signature);
}

std::vector<Element> StructuredElementChunker::smart_bypass(std::vector<Element> elements,
                                                            const ElementMetadata& base_metadata,
                                                            const ChunkEnricher& chunk_enricher) const {
  long long total = 0;
  bool has_boundary = false;
  for (const Element& element : elements) {
    total += static_cast<long long>(base::code_points(element.text));
    has_boundary = has_boundary || is_in(BOUNDARY_STRUCTURES, element.structure);
  }
  if (total < small_document_threshold_chars_)
    return common::call_step<&StructuredElementChunker::single_chunk_emit_non_text>(*this, std::move(elements),
                                                                                   base_metadata, chunk_enricher);
  if (total < medium_document_threshold_chars_ && has_boundary)
    return common::call_step<&StructuredElementChunker::heading_chunk_emit_non_text>(*this, std::move(elements),
                                                                                    base_metadata, chunk_enricher);
  return common::call_step<&StructuredElementChunker::original_chunk>(*this, std::move(elements), base_metadata,
                                                                      chunk_enricher);
}

std::vector<Element> StructuredElementChunker::original_chunk(std::vector<Element> elements,
                                                              const ElementMetadata& base_metadata,
                                                              const ChunkEnricher& chunk_enricher) const {
  std::vector<Element> chunks;
  std::vector<Element> run;
  const auto chunk_run = [&] {
    append(chunks, common::call_step<&StructuredElementChunker::chunk_texts>(*this, std::exchange(run, {}),
                                                                            base_metadata, chunk_enricher));
  };
  for (Element& element : elements) {
    if (!is_in(NON_TEXT_STRUCTURE, element.structure)) {
      run.push_back(std::move(element));
      continue;
    }
    chunk_run();
    if (element.structure == model::TABLE)
      append(chunks, common::call_step<&StructuredElementChunker::chunk_table>(*this, std::move(element),
                                                                              base_metadata, chunk_enricher));
    else
      chunks.push_back(std::move(element));
  }
  chunk_run();
  return chunks;
}

std::vector<Element> StructuredElementChunker::chunk_texts(std::vector<Element> text_elements,
                                                           const ElementMetadata& base_metadata,
                                                           const ChunkEnricher& chunk_enricher) const {
  // With this class's own marking and window search the pass's mapping of the splitter's pieces
  // runs: it finds the windows the search would, from the pieces' offsets.
  if (!common::step_replaced<&StructuredElementChunker::marked_text>(*this) &&
      !common::step_replaced<&StructuredElementChunker::chunk_window>(*this))
    return run_stage(std::move(text_elements), base_metadata, chunk_enricher,
                     [](Call& call, const std::vector<Element*>& all) { call.chunk_texts(all); });
  const std::string combined =
      common::call_step<&StructuredElementChunker::marked_text>(*this, std::as_const(text_elements));
  std::vector<Element> chunks;
  long long start_idx = 0;
  long long end_idx = 0;
  for (std::string& text : text_splitter_->split_text(combined)) {
    std::tie(start_idx, end_idx) = common::call_step<&StructuredElementChunker::chunk_window>(
        *this, std::as_const(text), std::as_const(text_elements), start_idx, end_idx);
    // A replaced search may answer any pair: the window must name elements of the run.
    if (start_idx < 0 || start_idx > end_idx || end_idx >= static_cast<long long>(text_elements.size()))
      throw ValueError("_find_chunk_indices returned the window (" + std::to_string(start_idx) + ", " +
                       std::to_string(end_idx) + "), which names no elements of the " +
                       std::to_string(text_elements.size()) + " given");
    const std::vector<Element*> all = pointers_to(text_elements);
    const std::vector<Element*> sources(all.begin() + start_idx, all.begin() + end_idx + 1);
    chunks.push_back(enriched(new_chunk(std::move(text), base_metadata), sources, chunk_enricher));
  }
  return chunks;
}

std::vector<Element> StructuredElementChunker::chunk_table(Element table_element, const ElementMetadata& base_metadata,
                                                           const ChunkEnricher& chunk_enricher) const {
  std::vector<Element> one;
  one.push_back(std::move(table_element));
  return run_stage(std::move(one), base_metadata, chunk_enricher,
                   [](Call& call, const std::vector<Element*>& all) { call.chunk_table(*all.front()); });
}

std::vector<Element> StructuredElementChunker::single_chunk_emit_non_text(std::vector<Element> elements,
                                                                          const ElementMetadata& base_metadata,
                                                                          const ChunkEnricher& chunk_enricher) const {
  std::vector<Element> chunks;
  chunks.push_back(common::call_step<&StructuredElementChunker::single_text_chunk>(*this, elements, base_metadata,
                                                                                   chunk_enricher));
  for (Element& element : elements)
    if (is_in(NON_TEXT_STRUCTURE, element.structure)) chunks.push_back(std::move(element));
  return chunks;
}

std::vector<Element> StructuredElementChunker::heading_chunk_emit_non_text(std::vector<Element> elements,
                                                                           const ElementMetadata& base_metadata,
                                                                           const ChunkEnricher& chunk_enricher) const {
  std::vector<Element> chunks;
  for (std::vector<Element>& section :
       common::call_step<&StructuredElementChunker::sections_by_heading>(*this, std::move(elements))) {
    const std::string text = common::call_step<&StructuredElementChunker::marked_text>(*this, std::as_const(section));
    if (static_cast<long long>(base::code_points(text)) <= small_document_threshold_chars_)
      append(chunks, common::call_step<&StructuredElementChunker::single_chunk_emit_non_text>(
                         *this, std::move(section), base_metadata, chunk_enricher));
    else
      append(chunks, common::call_step<&StructuredElementChunker::original_chunk>(*this, std::move(section),
                                                                                 base_metadata, chunk_enricher));
  }
  return chunks;
}

Element StructuredElementChunker::single_text_chunk(std::vector<Element> elements, const ElementMetadata& base_metadata,
                                                   const ChunkEnricher& chunk_enricher) const {
  std::string text = common::call_step<&StructuredElementChunker::marked_text>(*this, std::as_const(elements));
  return enriched(new_chunk(std::move(text), base_metadata), pointers_to(elements), chunk_enricher);
}

std::vector<std::vector<Element>> StructuredElementChunker::sections_by_heading(std::vector<Element> elements) const {
  return split_by_heading(std::move(elements));
}

std::vector<std::vector<Element>> StructuredElementChunker::split_by_heading(std::vector<Element> elements) {
  std::vector<std::vector<Element>> out;
  for (const auto& section : Call::split_by_heading(pointers_to(elements))) {
    out.emplace_back();
    for (Element* element : section) out.back().push_back(std::move(*element));
  }
  return out;
}

std::string StructuredElementChunker::marked_text(const std::vector<Element>& elements) const {
  std::string out;
  for (const Element& element : elements) append_marked(out, element);
  return out;
}

std::pair<long long, long long> StructuredElementChunker::chunk_window(const std::string& chunk,
                                                                       const std::vector<Element>& elements,
                                                                       long long start_idx, long long end_idx) const {
  if (start_idx < 0 || end_idx < 0) throw ValueError("start_idx and end_idx must not be negative");
  std::vector<Element*> pointers;
  for (const Element& element : elements) pointers.push_back(const_cast<Element*>(&element));
  const auto [start, end] =
      find_chunk_indices(chunk, pointers, static_cast<size_t>(start_idx), static_cast<size_t>(end_idx));
  return {static_cast<long long>(start), static_cast<long long>(end)};
}

void StructuredElementChunker::add_hierarchical_element_metadata(std::vector<Element>& chunked_elements) const {
  common::OrderedMap<std::string, std::string> context;  // in level order: title, heading 1 .. heading 6
  for (size_t i = 0; i < chunked_elements.size(); ++i) {
    Element& chunk = chunked_elements[i];
    std::vector<std::string> excluded;
    std::string text;
    size_t line_start = 0;
    while (true) {
      const size_t line_end = std::min(chunk.text.find('\n', line_start), chunk.text.size());
      const std::string_view line = std::string_view(chunk.text).substr(line_start, line_end - line_start);
      if (line_start > 0) text += '\n';
      const auto marks = heading_marks(line);
      if (marks && (!call_headings || call_headings->holds(line))) {
        const std::string key(key_for_marks(*marks));
        const std::string heading(base::lstrip_space(line.substr(*marks)));
        text += heading;
        excluded.push_back(key);
        // A heading drops the deeper levels below it; a title drops every heading.
        const size_t level = level_of(key);
        std::erase_if(context.entries, [&](const auto& entry) { return level_of(entry.first) > level; });
        auto same = std::find_if(context.entries.begin(), context.entries.end(),
                                 [&](const auto& entry) { return entry.first == key; });
        if (same != context.entries.end()) same->second = heading;
        else context.entries.emplace_back(key, heading);
        context = common::call_step<&StructuredElementChunker::parent_structure_metadata>(*this, std::as_const(context),
                                                                                         key);
      } else {
        text += line;
      }
      if (line_end >= chunk.text.size()) break;
      line_start = line_end + 1;
    }
    // A sentence's closing mark that the splitter put at the start of this chunk goes back to
    // the end of the chunk before it.
    if (i > 0 && text.size() >= 2 && (text[0] == '.' || text[0] == '!' || text[0] == '?') && text[1] == ' ') {
      chunked_elements[i - 1].text += text[0];
      text.erase(0, 2);
    }
    chunk.text = common::call_step<&StructuredElementChunker::add_parent_structure_info_to_chunk_text>(
        *this, std::move(text), std::as_const(context), std::as_const(excluded));
    common::OrderedMap<std::string, Json> additional;
    for (const auto& [key, value] : context.entries) additional.entries.emplace_back(key, Json(value));
    common::call_step<&StructuredElementChunker::add_element_metadata>(*this, chunk, std::as_const(additional));
  }
}

void StructuredElementChunker::add_chunks_relation_metadata(std::vector<Element>& chunked_elements,
                                                            const std::vector<Element>& elements,
                                                            const Json& file_id) const {
  base::Sha256 digest;
  for (size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) digest.update("\n");
    digest.update(elements[i].text);
  }
  Json id = file_id.is_null() ? Json(digest.hex_digest()) : file_id;
  std::string base = chunk_id_base(id);
  const ChunkRelations relations(std::move(id), std::move(base), chunked_elements.size());
  for (size_t i = 0; i < chunked_elements.size(); ++i) relations.apply(i, chunked_elements[i].metadata);
}

common::OrderedMap<std::string, std::string> StructuredElementChunker::parent_structure_metadata(
    const common::OrderedMap<std::string, std::string>& chunk_metadata, const std::string& structure) const {
  std::vector<std::string> keys;
  for (const auto& entry : chunk_metadata.entries) keys.push_back(entry.first);
  common::OrderedMap<std::string, std::string> out;
  const size_t kept = parent_structure_entries(keys, structure);
  out.entries.assign(chunk_metadata.entries.begin(), chunk_metadata.entries.begin() + static_cast<std::ptrdiff_t>(kept));
  return out;
}

std::string StructuredElementChunker::add_parent_structure_info_to_chunk_text(
    std::string chunk, const common::OrderedMap<std::string, std::string>& chunk_metadata,
    const std::vector<std::string>& metadata_excluded) const {
  if (!is_parent_structure_info_included_) return chunk;
  std::string prefix;
  for (const auto& [key, value] : chunk_metadata.entries)
    if (std::find(metadata_excluded.begin(), metadata_excluded.end(), key) == metadata_excluded.end())
      prefix.append(value).append("\n");
  if (!prefix.empty()) chunk = prefix + "\n" + chunk;
  return chunk;
}

void StructuredElementChunker::add_element_metadata(Element& element,
                                                    const common::OrderedMap<std::string, Json>& additional_metadata) const {
  set_element_metadata(element, additional_metadata);
}

void StructuredElementChunker::set_element_metadata(Element& element,
                                                    const common::OrderedMap<std::string, Json>& additional_metadata) {
  for (const auto& [key, value] : additional_metadata.entries) element.metadata.set(key, value);
}

std::vector<std::optional<size_t>> StructuredElementChunker::passed_through(const std::vector<Element>& chunks,
                                                                           const std::vector<Element>& inputs) {
  std::vector<std::optional<size_t>> out(chunks.size());
  size_t next = 0;
  for (size_t c = 0; c < chunks.size(); ++c) {
    // A table is passed through when smart bypass keeps it whole; a piece the table chunker cut
    // carries its table_id and is no input element.
    if (!is_in(NON_TEXT_STRUCTURE, chunks[c].structure)) continue;
    for (size_t e = next; e < inputs.size(); ++e) {
      if (inputs[e] == chunks[c]) {
        out[c] = e;
        next = e + 1;
        break;
      }
    }
  }
  return out;
}

std::vector<Element> StructuredElementChunker::chunk_in_steps(Json&& elements, const Json& options,
                                                              const ChunkEnricher& enricher) const {
  std::vector<Element> structured = Element::from_list_dict(std::move(elements));
  Json excluded = nullptr;
  Json file_id = nullptr;
  if (options.is_object()) {
    if (auto it = options.find("excluded_structures"); it != options.end()) excluded = *it;
    if (auto it = options.find(ChunkCallOptions::FILE_ID); it != options.end()) file_id = *it;
  }
  std::vector<Element> filtered =
      common::call_step<&StructuredElementChunker::filter_elements>(*this, structured, std::as_const(excluded));
  if (filtered.empty()) return {};
  const MarkedHeadings headings(filtered);
  const MarkedHeadingsScope scope(headings);
  const ElementMetadata& first = filtered.front().metadata;
  const ElementMetadata base(first.source(), first.source_type(), first.loaded_datetime());
  common::call_step<&StructuredElementChunker::check_enricher>(*this, enricher);
  std::vector<Element> chunks =
      enable_smart_bypass_
          ? common::call_step<&StructuredElementChunker::smart_bypass>(*this, std::move(filtered), base, enricher)
          : common::call_step<&StructuredElementChunker::original_chunk>(*this, std::move(filtered), base, enricher);
  // A media or page element passed through is the input element itself: what the heading
  // step writes into it is also what the derived file identifier reads.
  const std::vector<std::optional<size_t>> passed = passed_through(chunks, structured);
  const size_t count = chunks.size();
  common::call_step<&StructuredElementChunker::add_hierarchical_element_metadata>(*this, chunks);
  if (chunks.size() == count)
    for (size_t c = 0; c < count; ++c)
      if (passed[c]) structured[*passed[c]] = chunks[c];
  common::call_step<&StructuredElementChunker::add_chunks_relation_metadata>(*this, chunks, std::as_const(structured),
                                                                             std::as_const(file_id));
  return chunks;
}

}  // namespace sorvane::chunker::structured_element
