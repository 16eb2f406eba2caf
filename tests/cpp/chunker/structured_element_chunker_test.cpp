#include "sorvane/chunker/structured_element/structured_element_chunker.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <tuple>

#include "sorvane/chunker/structured_element/chunk_input_filter.hpp"

#include "base/errors.hpp"

namespace sorvane::chunker::structured_element {
namespace {

using model::Element;
using platform::text_splitter::RecursiveCharacterTextSplitter;

Json element(const std::string& text, const std::string& structure = "paragraph") {
  return Json{{"text", text},
              {"structure", structure},
              {"metadata", {{"source", "s"}, {"source_type", "txt"}, {"loaded_datetime", "2024-01-01 00:00:00"}}}};
}

// Records the texts of the source elements each chunk was mapped to.
struct Recorder {
  std::vector<std::vector<std::string>> windows;
  ChunkEnricher enricher() {
    ChunkEnricher out;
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
  settings.text_splitter = std::make_shared<RecursiveCharacterTextSplitter>(std::move(separators), size, overlap);
  return StructuredElementChunker(settings);
}

TEST(StructuredElementChunker, MarksTitlesAndHeadings) {
  std::vector<Element> elements{Element::from_dict(element("Report", "title")),
                                Element::from_dict(element("Scope", "heading 1")),
                                Element::from_dict(element("A.")), Element::from_dict(element("B.", "uncategorized")),
                                Element::from_dict(element("x", "Title")), Element::from_dict(element("y", "heading 6"))};
  std::vector<Element*> pointers;
  for (auto& e : elements) pointers.push_back(&e);
  EXPECT_EQ(StructuredElementChunker::combine_elements_text_with_marking(pointers),
            "# Report\n## Scope\nA.\n\nB.\n\nx\n\n####### y\n");
}

TEST(StructuredElementChunker, MapsEachChunkToTheElementsItSpans) {
  auto chunker = chunker_with(12, 0, {"\n\n", " ", ""});
  Recorder recorder;
  const Json elements = Json::array({element("aaaa bbbb"), element("cccc"), element("dd ee ff gg hh")});
  const Json chunks = chunker.chunk(elements, Json::object(), recorder.enricher());
  ASSERT_EQ(chunks.size(), recorder.windows.size());
  EXPECT_EQ(chunks[0]["text"], "aaaa bbbb");
  EXPECT_EQ(recorder.windows[0], (std::vector<std::string>{"aaaa bbbb"}));
  for (size_t i = 0; i < chunks.size(); ++i) {
    const std::string text = chunks[i]["text"];
    // Every word of a chunk stands in one of its source elements.
    std::string joined;
    for (const auto& source : recorder.windows[i]) joined += source + " ";
    for (size_t pos = 0; pos < text.size();) {
      const size_t end = std::min(text.find_first_of(" \n", pos), text.size());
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
  for (int i = 0; i < 6; ++i) elements.push_back(element("w" + std::to_string(i) + "a w" + std::to_string(i) + "b"));
  chunker.chunk(elements, Json::object(), recorder.enricher());
  ASSERT_GT(recorder.windows.size(), 2u);
  std::string previous_first;
  for (const auto& window : recorder.windows) {
    ASSERT_FALSE(window.empty());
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
  std::vector<Element> records = Element::from_list_dict(Json(elements));
  std::vector<Element*> pointers;
  for (Element& record : records) pointers.push_back(&record);
  ASSERT_EQ(chunks.size(), recorder.windows.size());
  ASSERT_GT(chunks.size(), 2u);
  size_t start = 0, end = 0;
  for (size_t i = 0; i < chunks.size(); ++i) {
    std::tie(start, end) = StructuredElementChunker::find_chunk_indices(chunks[i]["text"].get<std::string>(),
                                                                        pointers, start, end);
    std::vector<std::string> window;
    for (size_t k = start; k <= end; ++k) window.push_back(records[k].text);
    EXPECT_EQ(window, recorder.windows[i]) << i;
  }
  EXPECT_THROW(StructuredElementChunker::find_chunk_indices("w0a", pointers, 1, 1), ValueError);
}

TEST(StructuredElementChunker, RefusesAnEnrichChunkOptionThatIsNoFunction) {
  StructuredElementChunker chunker;
  EXPECT_THROW(chunker.chunk(Json::array({element("x")}), Json{{"enrich_chunk", nullptr}}), ValueError);
  EXPECT_EQ(chunker.chunk(Json::array({element("x", "footer")}), Json{{"enrich_chunk", nullptr}}), Json::array());
  EXPECT_THROW(chunker.chunk(Json::array({Json{{"text", "x"}}}), Json::object()), KeyError);
}

TEST(StructuredElementChunker, ChunkIdentifiersCarryTheSettings) {
  StructuredElementChunker chunker;
  const Json chunks = chunker.chunk(Json::array({element("one"), element("two")}), Json{{"file_id", "F"}});
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0]["metadata"]["chunk_id"], "F-StructuredElementChunker-1800-360-4000-0-markdown-True-1");
  EXPECT_TRUE(chunks[0]["metadata"]["previous_chunk"].is_null());
}

// A parsed PDF page: a title, paragraphs with fonts and positions, a header and a table.
Json pdf_document() {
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
  Json out = Json::array({pdf("Running head", "header", 1), pdf("Manual", "title", 1)});
  for (int i = 0; i < 12; ++i)
    out.push_back(pdf("Step " + std::to_string(i) + " explains one thing. Then another thing follows here.",
                      i % 5 == 0 ? "heading 2" : "paragraph", 1 + i / 4));
  Json table = pdf("", "table", 3);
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

  void add(Element&& chunk) override {
    EXPECT_EQ(relations_given, 0) << "a chunk after the relations";
    EXPECT_FALSE(chunk.metadata.contains("chunk_id"));
    chunks.push_back(std::move(chunk));
  }
  void relate(const ChunkRelations& relations) override {
    ++relations_given;
    total = relations.total();
    for (size_t i = 0; i < chunks.size(); ++i) relations.apply(i, chunks[i].metadata);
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
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(Element(sink.chunks[i]).to_dict(), expected[i]) << i;
  RecordingSink nothing;
  chunker.chunk_into(Json::array({element("x", "footer")}), Json::object(), ChunkEnricher{}, nothing);
  EXPECT_TRUE(nothing.chunks.empty());
  EXPECT_EQ(nothing.relations_given, 0);
}

TEST(ChunkInputFilter, KeepsWhatTheCallReads) {
  const Json document = pdf_document();
  const auto kept_keys = [&](size_t index, const Json& options, ChunkEnricher enricher = {}) {
    ChunkInputFilter filter(options, enricher);
    Json keys = Json::array();
    for (size_t i = 0; i <= index; ++i) {
      const Element record = filter.keep(Element::from_dict(document[i]));
      if (i < index) continue;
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

TEST(ChunkInputFilter, FilteredInputGivesTheSameChunks) {
  for (const Json& options : {Json::object(), Json{{"excluded_structures", Json::array({"table"})}},
                              Json{{"excluded_structures", Json::array()}}, Json{{"file_id", "F"}}}) {
    auto chunker = chunker_with(60, 20, {"\n\n", ". ", " ", ""});
    const Json expected = chunker.chunk(pdf_document(), options);
    ChunkInputFilter filter(options, ChunkEnricher{});
    std::vector<Element> records;
    for (const Json& item : pdf_document()) records.push_back(filter.keep(Element::from_dict(item)));
    RecordingSink sink;
    chunker.chunk_into(std::move(records), options, ChunkEnricher{}, sink);
    Json got = Json::array();
    for (Element& chunk : sink.chunks) got.push_back(std::move(chunk).to_dict());
    EXPECT_EQ(got, expected) << options.dump();
  }
}

// A derived chunker that replaces a stage runs them one after another on element lists; with
// the stages left as they are, that path gives the chunks of the fused one.
class StagedChunker : public StructuredElementChunker {
 public:
  using StructuredElementChunker::StructuredElementChunker;
  bool replaces_stages() const override { return true; }
};

TEST(StructuredElementChunker, StagedPathChunksAsTheFusedOne) {
  Json table = element("", "table");
  table["metadata"]["raw_table"] = Json::array({Json::array({"a", "b"}), Json::array({"1", "2"})});
  const Json document = Json::array({element("Intro", "title"), element("Some text. More text here."),
                                     element("top", "header"), table, element("Part", "heading 2"),
                                     element("Closing words."), element("[image]", "image")});
  for (const bool bypass : {false, true}) {
    StructuredElementChunkerSettings settings;
    settings.text_splitter = std::make_shared<RecursiveCharacterTextSplitter>(
        std::vector<std::string>{"\n#", "\n\n", "\n", ". ", " ", ""}, 20, 5);
    settings.enable_smart_bypass = bypass;
    settings.small_document_threshold_chars = 10;
    for (const Json& options : {Json{{"file_id", "F"}}, Json{{"excluded_structures", Json::array({"header"})}}}) {
      const Json fused = StructuredElementChunker(settings).chunk(document, options);
      EXPECT_EQ(StagedChunker(settings).chunk(document, options), fused) << options.dump() << " bypass " << bypass;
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
  for (const Json& options : {Json::object(), Json{{"excluded_structures", Json::array()}}}) {
    const Json fused = StructuredElementChunker(settings).chunk(pdf_document(), options);
    EXPECT_EQ(StagedChunker(settings).chunk(pdf_document(), options), fused) << options.dump();
    EXPECT_GT(fused.size(), 10u);
  }
}

// An input read record by record, counting what the pass has pulled.
class CountingSource : public ChunkInputSource {
 public:
  explicit CountingSource(const Json& elements, const Json& options = Json::object())
      : elements_(elements), filter_(options, ChunkEnricher{}) {}
  std::optional<Element> next() override {
    if (pulled >= elements_.size()) return std::nullopt;
    return filter_.keep(Element::from_dict(elements_[pulled++]));
  }
  size_t pulled = 0;

 private:
  const Json& elements_;
  ChunkInputFilter filter_;
};

TextRunPlan plan_of(const StructuredElementChunker& chunker, const Json& elements, const Json& options) {
  TextRunPlan plan = chunker.text_run_plan(options);
  for (const Json& item : elements) {
    const std::string structure = item.value("structure", std::string("uncategorized"));
    plan.add(structure, item["text"].get<std::string>());
  }
  return plan;
}

// A long manual: sections of paragraphs long and short, tables and images between them, running
// heads left out, text with line breaks, sentence marks and "#" of its own.
Json long_manual(int sections) {
  Json out = Json::array();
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
    for (int p = 0; p < 2 + s % 5; ++p) {
      std::string text;
      for (int w = 0; w < (p * 37 + s * 11) % 90 + 1; ++w)
        text += (w % 13 == 12 ? ". Next" : w % 29 == 28 ? "\nline" : w % 41 == 40 ? " #tag" : " word") + std::to_string(w);
      add(text, "paragraph");
      if ((s + p) % 9 == 0) add("Page " + std::to_string(s), "header");
    }
    if (s % 7 == 3) {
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
  const std::vector<Setting> settings = {{{"\n#", "\n\n", "\n", ". ", "! ", "? ", ", ", " ", ""}, 1800, 360},
                                         {{"\n#", "\n\n", "\n", ". ", " ", ""}, 200, 100},
                                         {{"\n\n", " ", ""}, 60, 0},
                                         {{". ", "\n"}, 80, 80},
                                         {{"", "\n"}, 300, 10},
                                         {{"zz", "qq"}, 500, 0}};
  const std::vector<Json> options = {Json::object(), Json{{"excluded_structures", Json::array()}},
                                     Json{{"excluded_structures", Json::array({"paragraph", "table"})}},
                                     Json{{"file_id", "F"}}};
  for (const Setting& setting : settings) {
    for (const Json& option : options) {
      auto chunker = chunker_with(setting.size, setting.overlap, setting.separators);
      const Json expected = chunker.chunk(manual, option);
      CountingSource source(manual, option);
      RecordingSink sink;
      chunker.chunk_into(source, plan_of(chunker, manual, option), option, ChunkEnricher{}, sink);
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
  void add(Element&&) override { pulled_at_add.push_back(source_.pulled); }
  void relate(const ChunkRelations&) override {}
  std::vector<size_t> pulled_at_add;

 private:
  const CountingSource& source_;
};

TEST(StructuredElementChunker, PassPullsRecordsOnlyAsItReachesThem) {
  const Json manual = long_manual(400);
  auto chunker = chunker_with(300, 60, {"\n#", "\n\n", "\n", ". ", " ", ""});
  CountingSource source(manual);
  PullWatchingSink sink(source);
  chunker.chunk_into(source, plan_of(chunker, manual, Json::object()), Json::object(), ChunkEnricher{}, sink);
  ASSERT_GT(sink.pulled_at_add.size(), 100u);
  EXPECT_LT(sink.pulled_at_add[0], 20u);
  EXPECT_LT(sink.pulled_at_add[sink.pulled_at_add.size() / 2], manual.size() * 3 / 4);
}

}  // namespace
}  // namespace sorvane::chunker::structured_element
