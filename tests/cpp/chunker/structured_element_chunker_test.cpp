#include "sorvane/chunker/structured_element/structured_element_chunker.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace sorvane::chunker::structured_element
