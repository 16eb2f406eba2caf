/*
 * Runs the chunker on JSON documents built by helpers and mostly compares its ways of working with
 * one another instead of with stored output. The usual pattern takes the JSON returned by a plain
 * chunk call as expected, then sends the same document through a sink, a record-by-record source,
 * a filter or a stepwise chunker and requires equal dicts. Recorder and the sinks capture what a
 * call hands over and in which order; CountingSource captures how the input was read. Sources and
 * watching sinks hold references, so the documents and sources they watch must outlive them.
 */
#include "sorvane/chunker/structured_element/structured_element_chunker.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <tuple>

#include "sorvane/chunker/structured_element/chunk_input_filter.hpp"
#include "sorvane/chunker/table/table_chunker.hpp"

#include "base/errors.hpp"

namespace sorvane::chunker::structured_element {
namespace {

using model::Element;
using platform::text_splitter::RecursiveCharacterTextSplitter;

// Builds a record with the three declared metadata fields that from_dict needs; a record without
// metadata makes the call throw KeyError, as the refusal tests below rely on.
Json element(const std::string& text, const std::string& structure = "paragraph") {
  return Json{{"text", text},
              {"structure", structure},
              {"metadata", {{"source", "s"}, {"source_type", "txt"}, {"loaded_datetime", "2024-01-01 00:00:00"}}}};
}

// Records the texts of the source elements each chunk was mapped to.
struct Recorder {
  // One entry for each enricher call, in call order, which is what lets the tests pair windows[i]
  // with chunks[i].
  std::vector<std::vector<std::string>> windows;
  ChunkEnricher enricher() {
    ChunkEnricher out;
    // Captures this, so the Recorder must stay where it is while the enricher is in use. The
    // source texts are copied, not their pointers, and the chunk goes back unchanged so that
    // recording does not alter the output.
    out.function = [this](Element chunk, const std::vector<Element*>& sources) {
      std::vector<std::string> texts;
      for (const Element* source : sources) texts.push_back(source->text);
      windows.push_back(texts);
      return chunk;
    };
    return out;
  }
};

StructuredElementChunker chunker_with(long long size, long long overlap, std::vector<std::string> separators) {
  StructuredElementChunkerSettings settings;
  // The splitter takes the separators first, then size and overlap; the remaining settings keep
  // their defaults.
  settings.text_splitter = std::make_shared<RecursiveCharacterTextSplitter>(std::move(separators), size, overlap);
  return StructuredElementChunker(settings);
}

TEST(StructuredElementChunker, MarksTitlesAndHeadings) {
  std::vector<Element> elements{Element::from_dict(element("Report", "title")),
                                Element::from_dict(element("Scope", "heading 1")),
                                Element::from_dict(element("A.")), Element::from_dict(element("B.", "uncategorized")),
                                Element::from_dict(element("x", "Title")), Element::from_dict(element("y", "heading 6"))};
  // The pointers refer into the vector, so it is filled completely first; a later push_back could
  // move the elements and leave them dangling.
  std::vector<Element*> pointers;
  for (auto& e : elements) pointers.push_back(&e);
  // Heading n gets n + 1 marks, so heading 6 gets seven. Marked elements end in one line break and
  // others in two. The name is matched with its case: "Title" is treated as plain text.
  EXPECT_EQ(StructuredElementChunker::combine_elements_text_with_marking(pointers),
            "# Report\n## Scope\nA.\n\nB.\n\nx\n\n####### y\n");
}

TEST(StructuredElementChunker, MapsEachChunkToTheElementsItSpans) {
  // With a size of 12 and no overlap, "aaaa bbbb" stands alone: joining "cccc" behind a blank line
  // would take 9 + 2 + 4 = 15 characters.
  auto chunker = chunker_with(12, 0, {"\n\n", " ", ""});
  Recorder recorder;
  const Json elements = Json::array({element("aaaa bbbb"), element("cccc"), element("dd ee ff gg hh")});
  const Json chunks = chunker.chunk(elements, Json::object(), recorder.enricher());
  // The enricher must run exactly once for each chunk, or the pairing by index below would compare
  // unrelated entries.
  ASSERT_EQ(chunks.size(), recorder.windows.size());
  EXPECT_EQ(chunks[0]["text"], "aaaa bbbb");
  EXPECT_EQ(recorder.windows[0], (std::vector<std::string>{"aaaa bbbb"}));
  for (size_t i = 0; i < chunks.size(); ++i) {
    const std::string text = chunks[i]["text"];
    // Every word of a chunk stands in one of its source elements.
    std::string joined;
    // The added space keeps the end of one source from joining the start of the next into a word
    // that neither holds.
    for (const auto& source : recorder.windows[i]) joined += source + " ";
    for (size_t pos = 0; pos < text.size();) {
      // find_first_of gives npos after the last separator; min turns that into the text's end, so
      // the last word is checked too and the loop stops.
      const size_t end = std::min(text.find_first_of(" \n", pos), text.size());
      // Two separators in a row, as in a blank line, give an empty word here, which is skipped.
      if (end > pos) {
        EXPECT_NE(joined.find(text.substr(pos, end - pos)), std::string::npos) << text;
      }
      pos = end + 1;
    }
  }
}

TEST(StructuredElementChunker, OverlapMakesSharedSourcesAndWindowsOnlyMoveForward) {
  auto chunker = chunker_with(20, 10, {"\n\n", " ", ""});
  Recorder recorder;
  Json elements = Json::array();
  // Each text has 7 characters, so two with a blank line take 16 of the 20 and a third would need
  // 25. The overlap of 10 has room for one whole element. The single digit also keeps the texts in
  // sorting order; with ten or more elements "w10a" would sort before "w2a".
  for (int i = 0; i < 6; ++i) elements.push_back(element("w" + std::to_string(i) + "a w" + std::to_string(i) + "b"));
  chunker.chunk(elements, Json::object(), recorder.enricher());
  ASSERT_GT(recorder.windows.size(), 2u);
  std::string previous_first;
  for (const auto& window : recorder.windows) {
    ASSERT_FALSE(window.empty());
    // Equal is allowed, because overlapping chunks may begin in the same element.
    EXPECT_GE(window.front(), previous_first);  // texts sort as the elements stand
    previous_first = window.front();
  }
}

// The window search on its own finds, chunk after chunk, the windows the fused pass used, where
// no text repeats.
TEST(StructuredElementChunker, WindowSearchAgreesWithTheChunkPass) {
  auto chunker = chunker_with(20, 10, {"\n\n", " ", ""});
  Recorder recorder;
  Json elements = Json::array();
  for (int i = 0; i < 6; ++i) elements.push_back(element("w" + std::to_string(i) + "a w" + std::to_string(i) + "b"));
  const Json chunks = chunker.chunk(elements, Json::object(), recorder.enricher());
  // Parses a second set of records from a copy of the JSON, so the search works on elements that
  // the chunk call did not touch.
  std::vector<Element> records = Element::from_list_dict(Json(elements));
  std::vector<Element*> pointers;
  for (Element& record : records) pointers.push_back(&record);
  ASSERT_EQ(chunks.size(), recorder.windows.size());
  ASSERT_GT(chunks.size(), 2u);
  // The pair carries the previous window into the next search, so the chunks must be looked up in
  // their order, starting from 0 and 0.
  size_t start = 0, end = 0;
  for (size_t i = 0; i < chunks.size(); ++i) {
    std::tie(start, end) = StructuredElementChunker::find_chunk_indices(chunks[i]["text"].get<std::string>(),
                                                                        pointers, start, end);
    std::vector<std::string> window;
    // The end index is inclusive: start 1 and end 2 name two elements.
    for (size_t k = start; k <= end; ++k) window.push_back(records[k].text);
    EXPECT_EQ(window, recorder.windows[i]) << i;
  }
  // "w0a" stands in element 0 only. A search that starts from window 1 to 1 does not go back for
  // it and reports the text as not found.
  EXPECT_THROW(StructuredElementChunker::find_chunk_indices("w0a", pointers, 1, 1), ValueError);
}

TEST(StructuredElementChunker, RefusesAnEnrichChunkOptionThatIsNoFunction) {
  StructuredElementChunker chunker;
  // A null under the key counts as an enricher that was given and is no function, not as a missing
  // option.
  EXPECT_THROW(chunker.chunk(Json::array({element("x")}), Json{{"enrich_chunk", nullptr}}), ValueError);
  // A footer is excluded by default, so nothing is left to chunk and the call returns an empty
  // list before it objects to the enricher.
  EXPECT_EQ(chunker.chunk(Json::array({element("x", "footer")}), Json{{"enrich_chunk", nullptr}}), Json::array());
  // This record has neither structure nor metadata, and the missing key is reported as KeyError,
  // not ValueError.
  EXPECT_THROW(chunker.chunk(Json::array({Json{{"text", "x"}}}), Json::object()), KeyError);
}

TEST(StructuredElementChunker, ChunkIdentifiersCarryTheSettings) {
  StructuredElementChunker chunker;
  const Json chunks = chunker.chunk(Json::array({element("one"), element("two")}), Json{{"file_id", "F"}});
  ASSERT_EQ(chunks.size(), 1u);
  // The identifier starts with the given file_id and the class name and ends in the one-based
  // number of the chunk. Both texts land in one chunk, so the number is 1 and there is no previous
  // chunk.
  EXPECT_EQ(chunks[0]["metadata"]["chunk_id"], "F-StructuredElementChunker-1800-360-4000-0-markdown-True-1");
  EXPECT_TRUE(chunks[0]["metadata"]["previous_chunk"].is_null());
}

// A parsed PDF page: a title, paragraphs with fonts and positions, a header and a table.
Json pdf_document() {
  // The third coordinate is 100 + page, so positions from different pages can be told apart in the
  // merged metadata.
  const auto pdf = [](const std::string& text, const std::string& structure, int page) {
    return Json{{"text", text},
                {"structure", structure},
                {"metadata",
                 {{"source", "manual.pdf"},
                  {"source_type", "pdf"},
                  {"loaded_datetime", "2024-01-01 00:00:00"},
                  {"font_size", 10},
                  {"font_family", "Times"},
                  {"coordinates", {72, 540, 100 + page, 88}},
                  {"page_number", page},
                  {"sorted_element_format", Json::array({Json::array({10, "Times", "#000000"})})}}}};
  };
  // Order matters to the filter test, which picks records by index: 0 is the header, 1 the title,
  // 2 to 13 the steps, 14 the table and 15 the closing paragraph.
  Json out = Json::array({pdf("Running head", "header", 1), pdf("Manual", "title", 1)});
  // Steps 0, 5 and 10 become headings, and four steps share a page: step 4 is the first on page 2.
  for (int i = 0; i < 12; ++i)
    out.push_back(pdf("Step " + std::to_string(i) + " explains one thing. Then another thing follows here.",
                      i % 5 == 0 ? "heading 2" : "paragraph", 1 + i / 4));
  Json table = pdf("", "table", 3);
  // The table's text is empty; its content is held in raw_table alone, which the filter therefore
  // must keep.
  table["metadata"]["raw_table"] = Json::array({Json::array({"a", "b"}), Json::array({"1", "2"})});
  out.push_back(table);
  out.push_back(pdf("After the table.", "paragraph", 4));
  return out;
}

// Keeps what a chunk call hands over, and when.
class RecordingSink : public ChunkSink {
 public:
  std::vector<Element> chunks;
  int relations_given = 0;
  size_t total = 0;
  size_t related_given = 0;  // chunks handed over with their relation keys

  // Chunks arrive here without their relation keys, since a chunk cannot name its successor until
  // it is known whether one follows. An add after relate would leave a chunk unlinked, hence the
  // first check.
  void add(Element&& chunk) override {
    EXPECT_EQ(relations_given, 0) << "a chunk after the relations";
    EXPECT_FALSE(chunk.metadata.contains("chunk_id"));
    chunks.push_back(std::move(chunk));
  }
  // Applies the keys by position, which works because chunks holds the elements in the order they
  // were added.
  void relate(const ChunkRelations& relations) override {
    ++relations_given;
    total = relations.total();
    for (size_t i = 0; i < chunks.size(); ++i) relations.apply(i, chunks[i].metadata);
  }
  // The other way in: these chunks already carry their keys, and a call that uses this way does
  // not call relate.
  void add_related(Element&& chunk) override {
    ++related_given;
    chunks.push_back(std::move(chunk));
  }
  // Gives the elements away as rvalues, so take the dicts once and read anything else from chunks
  // beforehand.
  Json dicts() {
    Json out = Json::array();
    for (Element& chunk : chunks) out.push_back(std::move(chunk).to_dict());
    return out;
  }
};

TEST(StructuredElementChunker, HandsEachChunkOverOnceThenRelatesThem) {
  auto chunker = chunker_with(60, 20, {"\n#", "\n\n", ". ", " ", ""});
  const Json expected = chunker.chunk(pdf_document(), Json::object());
  RecordingSink sink;
  chunker.chunk_into(pdf_document(), Json::object(), ChunkEnricher{}, sink);
  EXPECT_EQ(sink.relations_given, 1);
  EXPECT_EQ(sink.total, sink.chunks.size());
  ASSERT_EQ(sink.chunks.size(), expected.size());
  // to_dict runs on a temporary copy, which leaves the sink's own element as it was.
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(Element(sink.chunks[i]).to_dict(), expected[i]) << i;
  RecordingSink nothing;
  chunker.chunk_into(Json::array({element("x", "footer")}), Json::object(), ChunkEnricher{}, nothing);
  EXPECT_TRUE(nothing.chunks.empty());
  // With no chunks, relate is not called at all, not even with a total of 0.
  EXPECT_EQ(nothing.relations_given, 0);
}

TEST(ChunkInputFilter, KeepsWhatTheCallReads) {
  const Json document = pdf_document();
  // Returns the metadata keys left on one record. What the filter keeps depends on the records
  // before it, as the first text element is treated differently from later ones, so the records up
  // to the index pass through in order and the earlier results are dropped.
  const auto kept_keys = [&](size_t index, const Json& options, ChunkEnricher enricher = {}) {
    ChunkInputFilter filter(options, enricher);
    Json keys = Json::array();
    for (size_t i = 0; i <= index; ++i) {
      const Element record = filter.keep(Element::from_dict(document[i]));
      if (i < index) continue;
      // Emptied fields still appear in the dump, so they are written with a trailing "=": "source"
      // means the value was kept, "source=" that it was blanked.
      for (const auto& [key, value] : record.metadata.model_dump().items())
        keys.push_back(value.is_string() && value.get<std::string>().empty() ? key + "=" : key);
    }
    return keys;
  };
  ChunkEnricher custom;
  custom.function = [](Element chunk, const std::vector<Element*>&) { return chunk; };
  const Json whole = {"source", "source_type", "loaded_datetime", "font_size", "font_family", "coordinates",
                      "page_number", "sorted_element_format"};
  Json table_keys = whole;
  table_keys.push_back("raw_table");
  struct Case {
    const char* what;
    size_t index;
    Json options;
    bool custom_enricher;
    Json keys;
  };
  // Excluded records lose everything but the blank declared fields. The first text element keeps
  // their values; later ones keep just coordinates and page number. Tables, a caller's enricher
  // and refused options keep the record whole; in the last case the filter raises nothing and
  // leaves the refusal to the chunk call.
  const std::vector<Case> cases = {
      {"excluded header", 0, Json::object(), false, {"source=", "source_type=", "loaded_datetime="}},
      {"first text element", 1, Json::object(), false,
       {"source", "source_type", "loaded_datetime", "coordinates", "page_number"}},
      {"later text element", 2, Json::object(), false,
       {"source=", "source_type=", "loaded_datetime=", "coordinates", "page_number"}},
      {"table", 14, Json::object(), false, table_keys},
      {"header not excluded", 0, Json{{"excluded_structures", Json::array()}}, false,
       {"source", "source_type", "loaded_datetime", "coordinates", "page_number"}},
      {"caller's enricher", 2, Json::object(), true, whole},
      {"options the call refuses", 2, Json{{"excluded_structures", "header"}}, false, whole},
  };
  for (const Case& c : cases)
    EXPECT_EQ(kept_keys(c.index, c.options, c.custom_enricher ? custom : ChunkEnricher{}), c.keys) << c.what;
}

// A caller that reads only what the filter asks for (the declared fields when keeps_declared
// holds, the keys reads_key holds for when reads_metadata does) builds the record keep would
// make, so keep_as_read may pass it as it is; the filters stay in step over the whole input.
TEST(ChunkInputFilter, ARecordReadInTheKeptFormPassesAsKeepMakesIt) {
  for (const Json& options : {Json::object(), Json{{"excluded_structures", Json::array()}},
                              Json{{"excluded_structures", Json::array({"paragraph", "title"})}}}) {
    // Two filters with equal options, one fed through keep and the other through keep_as_read.
    // Both must see each record, excluded ones too, or their ideas of the first text element would
    // drift apart.
    ChunkInputFilter keeping(options, ChunkEnricher{});
    ChunkInputFilter passing(options, ChunkEnricher{});
    for (const Json& item : pdf_document()) {
      const Element whole = Element::from_dict(item);
      // Where the whole record is needed there is no shorter form to build, so both filters simply
      // take it.
      if (passing.keeps_whole(whole.structure)) {
        EXPECT_EQ(keeping.keep(whole), passing.keep(whole));
        continue;
      }
      // Reads a declared field when the filter still wants it and gives an empty string otherwise.
      // The question comes before the record is passed on, because passing it can change the
      // answer for the next one.
      const auto declared = [&](const char* field) {
        return passing.keeps_declared(whole.structure) ? item["metadata"][field].get<std::string>() : std::string();
      };
      Element read(whole.text, whole.structure,
                   model::ElementMetadata(declared("source"), declared("source_type"), declared("loaded_datetime")));
      if (passing.reads_metadata(whole.structure))
        for (const auto& [key, value] : item["metadata"].items())
          if (ChunkInputFilter::reads_key(key)) read.metadata.set(key, value);
      // Running keep on the reduced record must change nothing further; if it did, the reader's
      // choice of keys and the filter's would differ.
      EXPECT_EQ(keeping.keep(read), passing.keep_as_read(read)) << options.dump() << " " << item.dump();
    }
  }
}

TEST(ChunkInputFilter, FilteredInputGivesTheSameChunks) {
  // Covers the default exclusions, a list that replaces them, no exclusions and a given file
  // identifier.
  for (const Json& options : {Json::object(), Json{{"excluded_structures", Json::array({"table"})}},
                              Json{{"excluded_structures", Json::array()}}, Json{{"file_id", "F"}}}) {
    auto chunker = chunker_with(60, 20, {"\n\n", ". ", " ", ""});
    const Json expected = chunker.chunk(pdf_document(), options);
    // The filter gets the same options and the same empty enricher as the call below; with others
    // it could drop metadata the call still reads.
    ChunkInputFilter filter(options, ChunkEnricher{});
    std::vector<Element> records;
    // Records go through one filter in document order, as its decisions build on those before.
    for (const Json& item : pdf_document()) records.push_back(filter.keep(Element::from_dict(item)));
    RecordingSink sink;
    chunker.chunk_into(std::move(records), options, ChunkEnricher{}, sink);
    Json got = Json::array();
    for (Element& chunk : sink.chunks) got.push_back(std::move(chunk).to_dict());
    EXPECT_EQ(got, expected) << options.dump();
  }
}

// A chunker opened to a host that claims its steps runs them one after another on element
// lists, each through the step table (having no replacement to call, each runs ours); that path
// gives the chunks of the fused one. (The marking and the window search are left unclaimed: with
// either replaced, a run's pieces are mapped back by the search, which places a piece whose text
// repeats in the previous window there, not where it was cut.)
class StagedChunker : public StructuredElementChunker {
 public:
  explicit StagedChunker(StructuredElementChunkerSettings settings) : StructuredElementChunker(std::move(settings)) {
    // The probe belongs to the class and not to this object, so it stays set after the chunker is
    // gone. It answers true for every step name but the two compared here.
    sorvane::common::step_probe<StructuredElementChunker> = [](const StructuredElementChunker&, const char* name) {
      return std::string_view(name) != "_find_chunk_indices" && std::string_view(name) != "_combine_elements_text_with_marking";
    };
    // Opening the steps is done per chunker: the plain chunkers the tests compare with do not call
    // this and stay on the fused path.
    open_steps_to_host();
  }
};

TEST(StructuredElementChunker, StagedPathChunksAsTheFusedOne) {
  Json table = element("", "table");
  table["metadata"]["raw_table"] = Json::array({Json::array({"a", "b"}), Json::array({"1", "2"})});
  const Json document = Json::array({element("Intro", "title"), element("Some text. More text here."),
                                     element("top", "header"), table, element("Part", "heading 2"),
                                     element("Closing words."), element("[image]", "image")});
  // The bypass threshold of 10 characters is far below this document, whose first two texts alone
  // have 5 + 26 = 31, so the document as a whole is not a small one.
  for (const bool bypass : {false, true}) {
    StructuredElementChunkerSettings settings;
    settings.text_splitter = std::make_shared<RecursiveCharacterTextSplitter>(
        std::vector<std::string>{"\n#", "\n\n", "\n", ". ", " ", ""}, 20, 5);
    settings.enable_smart_bypass = bypass;
    settings.small_document_threshold_chars = 10;
    for (const Json& options : {Json{{"file_id", "F"}}, Json{{"excluded_structures", Json::array({"header"})}}}) {
      const Json fused = StructuredElementChunker(settings).chunk(document, options);
      EXPECT_EQ(StagedChunker(settings).chunk(document, options), fused) << options.dump() << " bypass " << bypass;
      // Guards against two empty or nearly empty results that would agree without showing
      // anything.
      EXPECT_GT(fused.size(), 3u);
    }
  }
}

// The same on a parsed page: sentence marks moved back across chunks, a table, the header kept or
// left out, and a file identifier derived from every input text.
TEST(StructuredElementChunker, StagedPathChunksAPageAsTheFusedOne) {
  StructuredElementChunkerSettings settings;
  settings.text_splitter =
      std::make_shared<RecursiveCharacterTextSplitter>(std::vector<std::string>{"\n#", "\n\n", ". ", " ", ""}, 60, 20);
  // An empty list keeps the running header in, while the default leaves it out, so both forms of
  // the input run through the steps.
  for (const Json& options : {Json::object(), Json{{"excluded_structures", Json::array()}}}) {
    const Json fused = StructuredElementChunker(settings).chunk(pdf_document(), options);
    EXPECT_EQ(StagedChunker(settings).chunk(pdf_document(), options), fused) << options.dump();
    EXPECT_GT(fused.size(), 10u);
  }
}

// An input held as a caller holds it, counting how the call read it: whole, described, and
// record by record (on which thread).
class CountingSource : public ChunkInputSource {
 public:
  // `sequence`: whether the records can be read one by one; `describes`: whether the source
  // tells the pass what the records are before it reads them.
  explicit CountingSource(const Json& elements, bool sequence = true, bool describes = true)
      : elements_(elements), sequence_(sequence), describes_(describes) {}

  // Without a size the call cannot pull records and reads the input through whole instead.
  std::optional<size_t> size() const override {
    return sequence_ ? std::optional<size_t>(elements_.size()) : std::nullopt;
  }
  Json whole() override {
    ++whole_reads;
    return elements_;
  }
  // Gives the call each structure and text ahead of the pass without advancing pulled. A false
  // answer makes the call pull all records before it chunks; on a bad record the plan may already
  // hold the ones before it.
  bool describe(TextRunPlan& plan) override {
    ++descriptions;
    if (!describes_) return false;
    for (const Json& item : elements_) {
      // A record that is no element: the call must read every record before it chunks any.
      try {
        const Element record = Element::from_dict(item);
        plan.add(record.structure, record.text);
      } catch (const std::exception&) {
        return false;
      }
    }
    return true;
  }
  // Parses one record, passes it through the call's filter and ends with nullopt. The count goes
  // up as soon as a record is taken, so excluded records are counted too.
  std::optional<Element> next(ChunkInputFilter& filter) override {
    pass_thread = std::this_thread::get_id();
    if (pulled >= elements_.size()) return std::nullopt;
    return filter.keep(Element::from_dict(elements_[pulled++]));
  }

  size_t pulled = 0;
  int whole_reads = 0;
  int descriptions = 0;
  // Names no thread until next has been called, so comparing it with the caller's thread has
  // meaning only for inputs that were pulled.
  std::thread::id pass_thread;

 private:
  // A reference, not a copy: the document must be a named object that outlives the source.
  const Json& elements_;
  bool sequence_;
  bool describes_;
};

// A long manual: sections of paragraphs long and short, tables and images between them, running
// heads left out, text with line breaks, sentence marks and "#" of its own.
Json long_manual(int sections) {
  Json out = Json::array();
  // Position and page come from the number of records so far, so no two records added here share
  // their coordinates. Record 6 is on page 1 and record 7 on page 2.
  const auto add = [&](const std::string& text, const std::string& structure) {
    Json item = element(text, structure);
    item["metadata"]["source_type"] = "pdf";
    item["metadata"]["coordinates"] = Json::array({1, 2, static_cast<int>(out.size()), 4});
    item["metadata"]["page_number"] = static_cast<int>(out.size()) / 7 + 1;
    out.push_back(std::move(item));
  };
  add("Manual", "title");
  for (int s = 0; s < sections; ++s) {
    add("Section " + std::to_string(s), s % 3 ? "heading 2" : "heading 1");
    // Between two and six paragraphs to a section, which varies how many elements a chunk spans.
    for (int p = 0; p < 2 + s % 5; ++p) {
      std::string text;
      // Lengths run from 1 to 90 words; section 2, paragraph 1 has (37 + 22) % 90 + 1 = 60. The
      // first matching test decides each word: 12 starts a sentence, 28 a line and 40 a "#" tag
      // that must not be taken for a heading mark.
      for (int w = 0; w < (p * 37 + s * 11) % 90 + 1; ++w)
        text += (w % 13 == 12 ? ". Next" : w % 29 == 28 ? "\nline" : w % 41 == 40 ? " #tag" : " word") + std::to_string(w);
      add(text, "paragraph");
      if ((s + p) % 9 == 0) add("Page " + std::to_string(s), "header");
    }
    if (s % 7 == 3) {
      // Pushed without add, so tables have no coordinates or page number and the chunker also
      // meets records that lack them.
      Json table = element("", "table");
      table["metadata"]["raw_table"] = Json::array({Json::array({"a", "b"}), Json::array({"1", std::to_string(s)})});
      out.push_back(table);
    }
    if (s % 11 == 5) add("[image_" + std::to_string(s) + "]", "image");
  }
  return out;
}

TEST(StructuredElementChunker, PassOverPulledRecordsChunksAsTheWholeInput) {
  const Json manual = long_manual(400);
  struct Setting {
    std::vector<std::string> separators;
    long long size;
    long long overlap;
  };
  // Besides ordinary sizes, the settings cover an overlap of zero, an overlap as large as the
  // chunk, an empty separator in first place, and separators that do not occur in the text and so
  // offer no place to cut.
  const std::vector<Setting> settings = {{{"\n#", "\n\n", "\n", ". ", "! ", "? ", ", ", " ", ""}, 1800, 360},
                                         {{"\n#", "\n\n", "\n", ". ", " ", ""}, 200, 100},
                                         {{"\n\n", " ", ""}, 60, 0},
                                         {{". ", "\n"}, 80, 80},
                                         {{"", "\n"}, 300, 10},
                                         {{"zz", "qq"}, 500, 0}};
  // A given list replaces the default names: excluding paragraphs and tables lets the page headers
  // and images back in.
  const std::vector<Json> options = {Json::object(), Json{{"excluded_structures", Json::array()}},
                                     Json{{"excluded_structures", Json::array({"paragraph", "table"})}},
                                     Json{{"file_id", "F"}}};
  for (const Setting& setting : settings) {
    for (const Json& option : options) {
      auto chunker = chunker_with(setting.size, setting.overlap, setting.separators);
      const Json expected = chunker.chunk(manual, option);
      CountingSource source(manual);
      RecordingSink sink;
      chunker.chunk(source, option, ChunkEnricher{}, sink);
      // Shows that the records really were pulled; a fallback to whole would give equal chunks and
      // hide that the streaming path was not used.
      EXPECT_EQ(source.whole_reads, 0);
      // Excluded records are pulled as well, since it is the filter and not the source that knows
      // they are unwanted.
      EXPECT_EQ(source.pulled, manual.size());
      EXPECT_EQ(sink.relations_given, expected.empty() ? 0 : 1);
      Json got = Json::array();
      for (Element& chunk : sink.chunks) got.push_back(std::move(chunk).to_dict());
      EXPECT_EQ(got, expected) << setting.size << " " << setting.overlap << " " << option.dump();
    }
  }
}

// The pass reads the input as it goes: the first chunks are handed over long before the last
// record is read.
class PullWatchingSink : public ChunkSink {
 public:
  explicit PullWatchingSink(const CountingSource& source) : source_(source) {}
  // Notes the input position at each handover. The chunk itself is dropped, as this sink is about
  // timing alone.
  void add(Element&&) override { pulled_at_add.push_back(source_.pulled); }
  void relate(const ChunkRelations&) override {}
  void add_related(Element&&) override { pulled_at_add.push_back(source_.pulled); }
  std::vector<size_t> pulled_at_add;

 private:
  const CountingSource& source_;
};

TEST(StructuredElementChunker, PassPullsRecordsOnlyAsItReachesThem) {
  const Json manual = long_manual(400);
  auto chunker = chunker_with(300, 60, {"\n#", "\n\n", "\n", ". ", " ", ""});
  CountingSource source(manual);
  PullWatchingSink sink(source);
  chunker.chunk(source, Json::object(), ChunkEnricher{}, sink);
  // Makes sure there are enough handovers for the first and the middle one to say something, and
  // that indexing below is within range.
  ASSERT_GT(sink.pulled_at_add.size(), 100u);
  // The manual has more than 2000 records, so a call that read everything first would be far above
  // 20 here.
  EXPECT_LT(sink.pulled_at_add[0], 20u);
  // Checks the middle of the run too, so that reading on to the end right after the first chunk
  // would also fail.
  EXPECT_LT(sink.pulled_at_add[sink.pulled_at_add.size() / 2], manual.size() * 3 / 4);
}


// How the call read its input: the sink notes how much of it had been pulled at the first chunk.
class ReadWatchingSink : public RecordingSink {
 public:
  explicit ReadWatchingSink(const CountingSource& source) : source_(source) {}
  // The position must be taken before the base class stores the chunk, because an empty list is
  // what marks the first one. Chunks that come through add_related leave it at 0.
  void add(Element&& chunk) override {
    if (chunks.empty()) pulled_at_first = source_.pulled;
    RecordingSink::add(std::move(chunk));
  }
  size_t pulled_at_first = 0;

 private:
  const CountingSource& source_;
};

// A splitter of another kind than the chunker's own: it cuts at blank lines only.
class BlankLineSplitter : public platform::text_splitter::TextSplitter {
 public:
  // A missing blank line gives npos, which min turns into the text's end; the step of 2 then goes
  // past it and ends the loop. Empty pieces are dropped, so "a\n\n\n\nb" gives "a" and "b".
  std::vector<std::string> split_text(std::string_view text) const override {
    std::vector<std::string> out;
    for (size_t at = 0; at < text.size();) {
      const size_t end = std::min(text.find("\n\n", at), text.size());
      if (end > at) out.emplace_back(text.substr(at, end - at));
      at = end + 2;
    }
    return out;
  }
  std::optional<std::string> setting_text(std::string_view) const override { return "0"; }
};

TEST(StructuredElementChunker, ChoosesHowToReadItsInput) {
  const Json manual = long_manual(60);
  // STREAMED hands out chunks while records are still being pulled; ALL_FIRST pulls every record
  // before the first chunk; WHOLE reads the input in one go and chunks it fused; STAGES reads it
  // in one go and runs the steps one by one.
  enum Read { STREAMED, ALL_FIRST, WHOLE, STAGES };
  struct Case {
    const char* what;
    bool bypass;
    bool other_splitter;
    bool staged;
    bool sequence;
    bool describes;
    bool own_enricher;
    Json options;
    Read read;
  };
  // Streaming needs a sequence, a description, the chunker's own kind of splitter, no bypass, no
  // caller's enricher and no replaced steps. Each row after the first two breaks one of these
  // conditions.
  const std::vector<Case> cases = {
      {"plain list", false, false, false, true, true, false, Json::object(), STREAMED},
      {"plain list, names to exclude", false, false, false, true, true, false,
       Json{{"excluded_structures", Json::array({"table"})}}, STREAMED},
      {"no sequence", false, false, false, false, true, false, Json::object(), WHOLE},
      {"records not described", false, false, false, true, false, false, Json::object(), ALL_FIRST},
      {"smart bypass", true, false, false, true, true, false, Json::object(), ALL_FIRST},
      {"another splitter", false, true, false, true, true, false, Json::object(), ALL_FIRST},
      {"caller's enricher", false, false, false, true, true, true, Json::object(), ALL_FIRST},
      {"stages replaced", false, false, true, true, true, false, Json::object(), STAGES},
  };
  for (const Case& c : cases) {
    StructuredElementChunkerSettings settings;
    if (c.other_splitter) settings.text_splitter = std::make_shared<BlankLineSplitter>();
    else settings.text_splitter = std::make_shared<RecursiveCharacterTextSplitter>(
             std::vector<std::string>{"\n#", "\n\n", "\n", ". ", " ", ""}, 200, 40);
    settings.enable_smart_bypass = c.bypass;
    ChunkEnricher enricher;
    if (c.own_enricher)
      enricher.function = [](Element chunk, const std::vector<Element*>& sources) {
        // Stores the window size in the chunk, so a wrong set of source elements shows up when the
        // dicts are compared.
        chunk.metadata.set("sources", static_cast<std::int64_t>(sources.size()));
        return chunk;
      };
    std::unique_ptr<StructuredElementChunker> chunker = c.staged ? std::make_unique<StagedChunker>(settings)
                                                                 : std::make_unique<StructuredElementChunker>(settings);
    // Read whole and fused, the call's chunks are these whichever way it reads the input.
    const Json expected = StructuredElementChunker(settings).chunk(manual, c.options, enricher);
    CountingSource source(manual, c.sequence, c.describes);
    ReadWatchingSink sink(source);
    chunker->chunk(source, c.options, enricher, sink);
    EXPECT_EQ(sink.dicts(), expected) << c.what;
    // Enough chunks that being early or late in the input is a real difference.
    ASSERT_GT(expected.size(), 20u) << c.what;
    EXPECT_EQ(source.whole_reads, c.read == WHOLE || c.read == STAGES ? 1 : 0) << c.what;
    // The stepwise path alone hands over chunks with their keys already set; the others add them
    // bare and relate them once at the end.
    EXPECT_EQ(sink.related_given, c.read == STAGES ? expected.size() : 0u) << c.what;
    EXPECT_EQ(sink.relations_given, c.read == STAGES ? 0 : 1) << c.what;
    if (c.read == STREAMED) {
      EXPECT_LT(sink.pulled_at_first, manual.size() / 4) << c.what;
    }
    if (c.read == ALL_FIRST) {
      // The first chunk must find the input used up, which tells this way of reading from
      // streaming when the chunks are equal.
      EXPECT_EQ(sink.pulled_at_first, manual.size()) << c.what;
    }
    if (c.read == WHOLE || c.read == STAGES) {
      // Reading in one go leaves the record-by-record reader untouched.
      EXPECT_EQ(source.pulled, 0u) << c.what;
    }
  }
}

// A table chunker of another class than the chunker's own, as a host's subclass would be.
class OtherTableChunker : public table::TableChunker {
 public:
  using TableChunker::TableChunker;
};

TEST(StructuredElementChunker, RunsALargePassOfNativeCodeOnAThreadOfItsOwn) {
  const Json large = long_manual(400);
  const Json small = long_manual(3);
  // Both inputs must lie on their own side of the threshold; if the constant moves, this fails
  // here and not as a puzzling thread mismatch further down.
  ASSERT_GE(large.size(), StructuredElementChunker::OWN_THREAD_RECORDS);
  ASSERT_LT(small.size(), StructuredElementChunker::OWN_THREAD_RECORDS);
  struct Case {
    const char* what;
    // Refers to one of the two documents above, which live as long as the cases do.
    const Json& elements;
    bool other_table_chunker;
    bool own_thread;
  };
  // Size alone does not decide: with a table chunker of another class the large input stays on the
  // caller's thread.
  const std::vector<Case> cases = {{"large, native", large, false, true},
                                   {"small, native", small, false, false},
                                   {"large, another table chunker", large, true, false}};
  for (const Case& c : cases) {
    StructuredElementChunkerSettings settings;
    if (c.other_table_chunker) settings.table_chunker = std::make_shared<OtherTableChunker>();
    StructuredElementChunker chunker(settings);
    CountingSource source(c.elements);
    RecordingSink sink;
    chunker.chunk(source, Json::object(), ChunkEnricher{}, sink);
    // The second call reads the same JSON directly, so moving the pass to another thread must not
    // change the chunks.
    EXPECT_EQ(sink.dicts(), chunker.chunk(c.elements, Json::object())) << c.what;
    EXPECT_EQ(source.pass_thread != std::this_thread::get_id(), c.own_thread) << c.what;
  }
}

// The options as a host gives them: an enricher named by the call is the one it checks and uses,
// even when it is no function; without one the default runs; the JSON options are read as given.
TEST(StructuredElementChunker, TakesTheEnricherAndOptionsAHostGives) {
  const Json document = Json::array({element("Title", "title"), element("Body text."), element("foot", "footer")});
  StructuredElementChunker chunker;
  Recorder recorder;
  // Holds the enricher apart from the JSON options, so that giving none and giving an unusable one
  // stay distinguishable.
  ChunkCallOptions given;
  given.json = Json{{"file_id", "F"}};
  given.enrich_chunk = recorder.enricher();
  CountingSource source(document);
  RecordingSink sink;
  chunker.chunk(source, given, sink);
  const Json chunks = sink.dicts();
  // A single window without the footer: title and body fit in one chunk, and the footer is
  // excluded by default.
  EXPECT_EQ(recorder.windows, (std::vector<std::vector<std::string>>{{"Title", "Body text."}}));
  EXPECT_EQ(chunks, chunker.chunk(document, given.json, recorder.enricher()));
  EXPECT_EQ(chunks[0]["metadata"]["file_id"], "F");

  CountingSource again(document);
  RecordingSink plain;
  chunker.chunk(again, ChunkCallOptions{}, plain);
  EXPECT_EQ(plain.dicts(), chunker.chunk(document, Json::object()));

  ChunkCallOptions unfit;
  // Fills the optional with a default enricher. Being present is enough for the call to check it,
  // and an enricher takes two arguments, the chunk and its sources, so a count of 3 is refused.
  unfit.enrich_chunk.emplace();
  unfit.enrich_chunk->signature.parameter_count = 3;
  CountingSource refused(document);
  RecordingSink none;
  EXPECT_THROW(chunker.chunk(refused, unfit, none), ValueError);
  // A null becomes an enricher marked as not callable, while an absent key leaves the optional
  // empty and the default runs.
  EXPECT_EQ(ChunkCallOptions::of_json(Json{{"enrich_chunk", nullptr}}).enricher().signature.callable, false);
  EXPECT_FALSE(ChunkCallOptions::of_json(Json{{"file_id", "F"}}).enrich_chunk.has_value());
}

// What fails in a pass on a thread of its own reaches the caller.
class FailingSink : public RecordingSink {
 public:
  void add(Element&& chunk) override {
    // Ten chunks are stored and the eleventh throws, so the failure comes in the middle of the
    // pass and not at its start.
    if (chunks.size() == 10) throw ValueError("no room");
    RecordingSink::add(std::move(chunk));
  }
};

TEST(StructuredElementChunker, ReportsWhatFailsOnTheThreadOfThePass) {
  const Json large = long_manual(400);
  StructuredElementChunker chunker;
  CountingSource source(large);
  FailingSink sink;
  // The exception must arrive with its type intact although it was thrown on another thread.
  EXPECT_THROW(chunker.chunk(source, Json::object(), ChunkEnricher{}, sink), ValueError);
  // Confirms that the pass had left the caller's thread; otherwise the test would show nothing
  // about carrying an error across.
  EXPECT_NE(source.pass_thread, std::this_thread::get_id());
  // A pass that fails must not go on to relate the chunks handed over so far.
  EXPECT_EQ(sink.relations_given, 0);
}

// A record that is no valid element is reported before any chunk is made, however the input
// is read.
TEST(StructuredElementChunker, RefusesAnInvalidRecordBeforeChunking) {
  Json bad_text = long_manual(20);
  // The damage sits in the record before the last, so many valid records come first from which
  // chunks could have been made too early.
  bad_text[bad_text.size() - 2]["text"] = 5;
  Json no_metadata = long_manual(20);
  no_metadata[no_metadata.size() - 2].erase("metadata");
  struct Case {
    const char* what;
    const Json& elements;
    bool sequence;
    // A text of the wrong type is a validation error, while a missing metadata key is a KeyError;
    // both must come out the same whether the input is pulled or read whole.
    bool validation_error;  // else KeyError
  };
  const std::vector<Case> cases = {{"text no str, list", bad_text, true, true},
                                   {"text no str, no sequence", bad_text, false, true},
                                   {"no metadata, list", no_metadata, true, false},
                                   {"no metadata, no sequence", no_metadata, false, false}};
  for (const Case& c : cases) {
    StructuredElementChunker chunker;
    CountingSource source(c.elements, c.sequence);
    RecordingSink sink;
    if (c.validation_error) {
      EXPECT_THROW(chunker.chunk(source, Json::object(), ChunkEnricher{}, sink), ValidationError) << c.what;
    } else {
      EXPECT_THROW(chunker.chunk(source, Json::object(), ChunkEnricher{}, sink), KeyError) << c.what;
    }
    // An exception alone is not enough: a caller must not be left with chunks from an input that
    // is then refused.
    EXPECT_TRUE(sink.chunks.empty()) << c.what;
  }
}

TEST(StructuredElementChunker, ReadsTheStructuresToExclude) {
  const Json defaults = Json::array({"header", "footer", "footnote", "image", "video", "audio", "page"});
  struct Case {
    Json options;
    std::optional<Json> names;  // nullopt: refused
  };
  // A missing key, a null and null options all mean the default names, whereas an empty list
  // excludes nothing. A bare string, or a list with one entry that is no string, is refused and
  // not read in part.
  const std::vector<Case> cases = {
      {Json::object(), defaults},
      {Json{{"excluded_structures", nullptr}}, defaults},
      {Json(nullptr), defaults},
      {Json{{"excluded_structures", Json::array()}}, Json::array()},
      {Json{{"excluded_structures", Json::array({"table", "title"})}}, Json::array({"table", "title"})},
      {Json{{"excluded_structures", "header"}}, std::nullopt},
      {Json{{"excluded_structures", Json::array({"header", 1})}}, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<std::vector<std::string>> names = excluded_structures_of(c.options);
    EXPECT_EQ(names.has_value(), c.names.has_value()) << c.options.dump();
    // Checks both sides first, so that a mismatch already reported above does not lead to reading
    // an empty optional.
    if (names && c.names) {
      EXPECT_EQ(Json(*names), *c.names) << c.options.dump();
    }
    // A call refuses what is refused here, read whole or record by record.
    StructuredElementChunker chunker;
    const Json document = long_manual(5);
    CountingSource source(document);
    RecordingSink sink;
    if (c.names) {
      EXPECT_NO_THROW(chunker.chunk(source, c.options, ChunkEnricher{}, sink)) << c.options.dump();
    } else {
      // The reader signals refusal with nullopt, and the chunk call turns it into a TypeError.
      EXPECT_THROW(chunker.chunk(source, c.options, ChunkEnricher{}, sink), TypeError) << c.options.dump();
    }
  }
}

TEST(ChunkRelations, LinksEachChunkToItsNeighbours) {
  const ChunkRelations relations(Json("F"), "F-base", 3);
  // Collects the keys of one chunk. The index counts from zero and the identifiers from one, so
  // index 1 is "F-base-2" with "F-base-1" and "F-base-3" beside it.
  const auto keys = [&](size_t index) {
    Json out = Json::object();
    for (const auto& [key, value] : relations.values(index)) out[std::string(key)] = value;
    return out;
  };
  EXPECT_EQ(keys(0), (Json{{"file_id", "F"}, {"chunk_id", "F-base-1"}, {"previous_chunk", nullptr},
                           {"next_chunk", "F-base-2"}, {"parent_chunk", nullptr}, {"children_chunk", nullptr}}));
  EXPECT_EQ(keys(1), (Json{{"file_id", "F"}, {"chunk_id", "F-base-2"}, {"previous_chunk", "F-base-1"},
                           {"next_chunk", "F-base-3"}, {"parent_chunk", nullptr}, {"children_chunk", nullptr}}));
  // The total of 3 is what tells index 2 that nothing follows; a wrong total would link the last
  // chunk to one that does not exist.
  EXPECT_EQ(keys(2)["next_chunk"], nullptr);
  model::ElementMetadata metadata("s", "txt", "d");
  // The keys are set on metadata that already has its declared fields, which must stay as they
  // were.
  relations.apply(2, metadata);
  EXPECT_EQ(metadata.model_dump(), (Json{{"source", "s"}, {"source_type", "txt"}, {"loaded_datetime", "d"},
                                         {"file_id", "F"}, {"chunk_id", "F-base-3"}, {"previous_chunk", "F-base-2"},
                                         {"next_chunk", nullptr}, {"parent_chunk", nullptr}, {"children_chunk", nullptr}}));
}

// Media and page elements a stage passed through are found again among the inputs, in order,
// each once; tables and text chunks, equal to an input or not, are new chunks.
TEST(StructuredElementChunker, FindsTheElementsAStagePassedThrough) {
  const auto record = [](const std::string& text, const std::string& structure) {
    return Element::from_dict(element(text, structure));
  };
  // Inputs 0 and 2 are equal on purpose, to show that matching goes by order and not just by
  // content.
  const std::vector<Element> inputs = {record("[a]", "image"), record("t", "paragraph"), record("[a]", "image"),
                                       record("|x|", "table"),  record("p1", "page"),     record("[v]", "video")};
  const std::vector<Element> chunks = {record("t", "paragraph"), record("[a]", "image"), record("|x|", "table"),
                                       record("[a]", "image"),   record("[v]", "video"), record("p2", "page"),
                                       record("[a]", "image")};
  // A table kept whole (smart bypass) is passed through like a media element.
  const std::vector<std::optional<size_t>> expected = {std::nullopt, 0, 3, std::nullopt, 5, std::nullopt,
                                                       std::nullopt};
  // Chunk 1 takes the image at 0 and chunk 2 the table at 3. Chunk 3 equals the image at 2, but
  // that lies before 3 and is no longer open, so it counts as new. The video is found at 5, the
  // page "p2" equals no input, and the paragraph is new although it equals input 1.
  EXPECT_EQ(StructuredElementChunker::passed_through(chunks, inputs), expected);
}

}  // namespace
}  // namespace sorvane::chunker::structured_element
