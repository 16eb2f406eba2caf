/*
 * Checks how GoogleDocsJSONLoader turns a document's JSON into elements: the order of sections and
 * image fetches, the table grid with its spans, the errors that must reach the caller, and the
 * steps a host may replace. Small helpers build the JSON, and RecordingClient takes the place of
 * the network, so a test can read back what was asked. Replaced steps sit in global step_adapter
 * slots, which a test must clear once it has used them, or later tests would run with them.
 */
#include "sorvane/loader/google/google_docs_json_loader.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/dataframe/pipe_table.hpp"
#include "platform/http/http_client.hpp"
#include "base/errors.hpp"
#include "support/counted_allocations.hpp"

namespace sorvane::loader::google {
namespace {

namespace http = platform::http;
using model::ElementMetadata;

// Answers every GET with the address as the body and records what was asked.
class RecordingClient : public http::HttpClient {
 public:
  // Mutable because send is const and still has to record; a request is stored before the failure
  // below is thrown.
  mutable std::vector<http::Request> requests;
  http::Response send(const http::Request& request) const override {
    requests.push_back(request);
    // This address stands for a failure that is not one of the HTTP client's own, to show that the
    // loader does not swallow it.
    if (request.url == "fail:runtime") throw std::runtime_error("not a request failure");
    http::Response response;
    response.status = 200;
    response.url = request.url;
    response.body = request.url;
    return response;
  }
};

// The paragraph holds just an id. The address comes from the document's inlineObjects, so a test
// needs an image_object entry there under the same id. Json::array is spelled out because a bare
// brace list turns into an object when its items look like pairs of name and value.
Json paragraph_with_image(const std::string& object_id) {
  return {{"paragraph", {{"elements", Json::array({{{"inlineObjectElement", {{"inlineObjectId", object_id}}}}})}}}};
}

Json image_object(const std::string& url) {
  return {{"inlineObjectProperties", {{"embeddedObject", {{"imageProperties", {{"contentUri", url}}}}}}}};
}

// Without a style the cell covers one row and one column; tests pass rowSpan or columnSpan to
// widen it.
Json text_cell(const std::string& text, Json style = Json::object()) {
  return {{"content", Json::array({{{"paragraph", {{"elements", Json::array({{{"textRun", {{"content", text}}}}})}}}}})},
          {"tableCellStyle", std::move(style)}};
}

const ElementMetadata kBase("doc.json", "google_docs", "2024-01-01 00:00:00");

TEST(GoogleDocsJSONLoader, ImagesAreFetchedInWalkOrderWithTheLoadersBounds) {
  auto client = std::make_shared<RecordingClient>();
  const GoogleDocsJSONLoader loader(client);
  // One image with its own address stands in each of four sections: default header, first-page
  // header, default footer and body. No first-page footer is named. The request log therefore
  // shows the order of the walk.
  Json document = {
      {"documentStyle",
       {{"defaultHeaderId", "h"}, {"defaultFooterId", "f"}, {"firstPageHeaderId", "h1"}, {"useFirstPageHeaderFooter", true}}},
      {"headers", {{"h", {{"content", Json::array({paragraph_with_image("img-h")})}}},
                   {"h1", {{"content", Json::array({paragraph_with_image("img-h1")})}}}}},
      {"footers", {{"f", {{"content", Json::array({paragraph_with_image("img-f")})}}}}},
      {"body", {{"content", Json::array({paragraph_with_image("img-b")})}}},
      {"inlineObjects",
       {{"img-h", image_object("u:h")}, {"img-h1", image_object("u:h1")}, {"img-f", image_object("u:f")},
        {"img-b", image_object("u:b")}}},
  };
  const auto elements = loader.extract_document_elements(document, kBase);

  std::vector<std::string> fetched;
  for (const auto& request : client->requests) {
    fetched.push_back(request.url);
    EXPECT_EQ(request.method, "GET");
    EXPECT_TRUE(request.headers.empty());
    // 30 s for connecting and 30 s for each wait while reading (the phases take the general
    // bound), with no cap on the whole exchange.
    EXPECT_EQ(request.timeout_seconds, 30);
    // The line above pins the number and this one ties it to the constant, so changing the
    // constant alone makes the test fail.
    EXPECT_EQ(request.timeout_seconds, REQUEST_TIMEOUT_SECONDS);
    EXPECT_LT(request.connect_timeout_seconds, 0);
    EXPECT_LT(request.read_timeout_seconds, 0);
    EXPECT_EQ(request.total_timeout_seconds, 0);
    EXPECT_EQ(request.max_body_bytes, MAX_IMAGE_BYTES);
  }
  // Sections are walked default header, default footer, first-page header, then the body...
  EXPECT_EQ(fetched, (std::vector<std::string>{"u:h", "u:f", "u:h1", "u:b"}));
  // ...while the result stands headers, body, footers.
  ASSERT_EQ(elements.size(), 4u);
  std::vector<std::string> sections;
  // Body elements carry no section_variant, so a failed lookup is read as "body".
  for (const auto& element : elements) sections.push_back(element.metadata.find("section_variant")
                                                              ? element.metadata.find("section_variant")->get<std::string>()
                                                              : "body");
  EXPECT_EQ(sections, (std::vector<std::string>{"default", "first_page", "body", "default"}));
  // The footer is last in the result but was fetched second, so this also shows that an image
  // stays with its own section.
  EXPECT_EQ(elements[3].metadata.find("media")->at(0)["media_content"], "dTpm");  // Base64 of "u:f"
}

TEST(GoogleDocsJSONLoader, ManyParagraphsTakeWorkLinearInTheirCount) {
  constexpr size_t kParagraphs = 4000;
  Json content = Json::array();
  for (size_t i = 0; i < kParagraphs; ++i)
    content.push_back(
        {{"paragraph", {{"elements", Json::array({{{"textRun", {{"content", "p" + std::to_string(i) + "\n"}}}}})}}}});
  const Json document = {{"body", {{"content", std::move(content)}}}};
  const GoogleDocsJSONLoader loader(std::make_shared<RecordingClient>());
  std::vector<model::Element> elements;
  // The limit checked at the end allows 16 KiB a paragraph, 4000 * 16384 = 65,536,000 bytes. That
  // leaves ample room for linear work and is far below what quadratic growth would ask for.
  size_t allocated = 0;
  {
    // The block holds the extraction alone, so building the document is not counted. The elements
    // are declared outside it because they are still checked afterwards.
    const sorvane::testing::CountedAllocations counted;
    elements = loader.extract_document_elements(document, kBase);
    allocated = counted.bytes();
  }
  ASSERT_EQ(elements.size(), kParagraphs);
  // The last run reads "p3999" with a line break after it; the element's text comes without that
  // break.
  EXPECT_EQ(elements.back().text, "p" + std::to_string(kParagraphs - 1));
  // A list that grew to its exact size at every paragraph moved all earlier elements each time:
  // kParagraphs * kParagraphs / 2 element moves, about 1.8 GB asked for here.
  EXPECT_LT(allocated, kParagraphs * 16 * 1024);
}

TEST(GoogleDocsJSONLoader, FailuresOutsideTheRequestFamilyReachTheCaller) {
  const GoogleDocsJSONLoader loader(std::make_shared<RecordingClient>());
  const Json document = {{"body", {{"content", Json::array({paragraph_with_image("x")})}}},
                         {"inlineObjects", {{"x", image_object("fail:runtime")}}}};
  // The walk must stop with the error here; going on without the image would hide a fault that has
  // nothing to do with the request.
  EXPECT_THROW(loader.extract_document_elements(document, kBase), std::runtime_error);
}

TEST(GoogleDocsJSONLoader, DocumentsMustBeObjects) {
  const GoogleDocsJSONLoader loader(std::make_shared<RecordingClient>());
  for (const Json& document : {Json::array(), Json("text"), Json(nullptr), Json(3)})
    EXPECT_THROW(loader.extract_document_elements(document, kBase), TypeError) << document.dump();
  // An empty object is a valid document with nothing in it, unlike the values above, which are of
  // the wrong type.
  EXPECT_TRUE(loader.extract_document_elements(Json::object(), kBase).empty());
}

TEST(GoogleDocsJSONLoader, PendingRowSpanFillWinsOverAColumnSpanMark) {
  const GoogleDocsJSONLoader loader(std::make_shared<RecordingClient>());
  const Json empty = Json::object();
  ListCounters counters;
  // Row 0: "A" at column 1 spans two rows. Row 1: "B" spans two columns over column 1.
  // Row 2 is shorter than the grid: nothing is written past its cells.
  const Json table = {{"tableRows", Json::array({
                           {{"tableCells", Json::array({text_cell("x"), text_cell("A", {{"rowSpan", 3}}), text_cell("y")})}},
                           {{"tableCells", Json::array({text_cell("B", {{"columnSpan", 2}}), text_cell("covered"), text_cell("z")})}},
                           {{"tableCells", Json::array({text_cell("c")})}},
                       })}};
  const TableGrid grid = loader._build_table_grid(table, empty, empty, empty, empty, counters);
  // "A" has a rowSpan of 3, so it fills column 1 of row 1 although "B" claims that column with its
  // columnSpan of 2, and the text "covered" is lost. The span reaches row 2 as well, but that row
  // has one cell, so its columns 1 and 2 stay empty.
  EXPECT_EQ(grid, (TableGrid{{"x", "A", "y"}, {"B", "A", "z"}, {"c", "", ""}}));
  // No cell holds a bullet, so building the grid must leave the list counters untouched.
  EXPECT_TRUE(counters.empty());
}

// The spans are the largest signed and unsigned 64-bit values. Read as signed, the column span
// would turn into -1, and adding 1 to it unsigned would wrap to 0. Cut to the two by two grid,
// both become 2, so "big" fills the four cells and the other texts disappear.
TEST(GoogleDocsJSONLoader, HugeSpansAreCutAtTheGridsEdges) {
  const GoogleDocsJSONLoader loader(std::make_shared<RecordingClient>());
  const Json empty = Json::object();
  ListCounters counters;
  const Json table = {{"tableRows", Json::array({
                           {{"tableCells", Json::array({text_cell("big", {{"rowSpan", 9223372036854775807LL},
                                                                         {"columnSpan", 18446744073709551615ULL}}),
                                                        text_cell("hidden")})}},
                           {{"tableCells", Json::array({text_cell("p"), text_cell("q")})}},
                       })}};
  EXPECT_EQ(loader._build_table_grid(table, empty, empty, empty, empty, counters),
            (TableGrid{{"big", "big"}, {"big", "big"}}));
}

TEST(GoogleDocsJSONLoader, ImageElementTextNeedsItsMediaId) {
  const GoogleDocsJSONLoader loader(std::make_shared<RecordingClient>());
  const Json media = {{"media_id", "image_1"}, {"image_title", ""}, {"image_description", "D"}};
  // The empty title adds nothing to the text, while a missing media_id is an error and gets no
  // default.
  EXPECT_EQ(loader._build_image_element_text(media), "[image_1] Description: D");
  EXPECT_THROW(loader._build_image_element_text(Json::object()), KeyError);
}

TEST(GoogleDocsJSONLoader, ARowFillOutsideItsGridIsRefused) {
  const GoogleDocsJSONLoader loader(std::make_shared<RecordingClient>());
  const Json empty = Json::object();
  const Json row = {{"tableCells", Json::array({text_cell("a", {{"rowSpan", 5}}), text_cell("b")})}};
  ListCounters counters;
  RowSpanCarry carry;
  struct Case {
    size_t row_idx, n_rows, n_cols;
    TableGrid grid;
  };
  const Case refused[] = {
      {2, 2, 2, {{"", ""}, {"", ""}}},      // beyond the rows it is told of
      {1, 5, 2, {{"", ""}}},                // beyond the grid's rows
      {0, 2, 3, {{"", ""}, {"", ""}}},      // a row narrower than the width it is told of
  };
  // The case is copied because the step writes into the grid it is given and the table of cases is
  // const.
  for (Case c : refused)
    EXPECT_THROW(loader._fill_row_into_grid(row, c.row_idx, c.n_rows, c.n_cols, c.grid, carry, empty, empty, empty,
                                            empty, counters),
                 ValueError)
        << c.row_idx;
  // Filling row 0 writes that row alone. The rowSpan of 5 is cut at the 2 rows of the grid, so the
  // carry holds a single entry, "a" for row 1, column 0, which is left for the call that fills row
  // 1.
  TableGrid grid{{"", ""}, {"", ""}};
  loader._fill_row_into_grid(row, 0, 2, 2, grid, carry, empty, empty, empty, empty, counters);
  EXPECT_EQ(grid, (TableGrid{{"a", "b"}, {"", ""}}));
  EXPECT_EQ(carry, (RowSpanCarry{{{1, 0}, "a"}}));
}

// A loader opened to a host that claims every step; the steps a test gives no adapter run ours.
class Opened : public GoogleDocsJSONLoader {
 public:
  explicit Opened(std::shared_ptr<const http::HttpClient> http) : GoogleDocsJSONLoader(std::move(http)) {
    // The probe says yes whatever step it is asked about. It is held per class and not per object,
    // so it is shared by the loaders of this class.
    common::step_probe<GoogleDocsJSONLoader> = [](const GoogleDocsJSONLoader&, const char*) { return true; };
    open_steps_to_host();
  }
};

// One column with "h" above "d", so the text that ends up in the header tells which row was
// chosen.
Json table_of_two_rows() {
  return {{"table", {{"tableRows", Json::array({{{"tableCells", Json::array({text_cell("h")})}},
                                                {{"tableCells", Json::array({text_cell("d")})}}})}}}};
}

// Every step the walk takes is one a host may replace: the walk calls it through the table.
TEST(GoogleDocsJSONLoader, TheWalkCallsTheStepsAHostReplaces) {
  using L = GoogleDocsJSONLoader;
  common::step_adapter<&L::_download_image_as_base64> =
      [](const L&, common::StepAnswer<std::optional<std::string>>& answer, const std::string& url,
         const std::string& object_id) {
        // Both arguments go into the answer, so the check on media_content also proves that the
        // walk passed the right address and object id.
        answer.emplace("cached " + url + " " + object_id);
        return true;
      };
  common::step_adapter<&L::_format_person_element> = [](const L&, common::StepAnswer<std::string>& answer,
                                                        const Json&) {
    answer.emplace("someone");
    return true;
  };
  common::step_adapter<&L::_find_header_row_index> = [](const L&, common::StepAnswer<int64_t>& answer, const Json&) {
    // Index 1 names the second row, a choice that shows in the output because "d" then becomes the
    // header and "h" a data row.
    answer.emplace(1);
    return true;
  };
  auto client = std::make_shared<RecordingClient>();
  const Opened loader(client);
  const Json document = {
      {"body", {{"content", Json::array({
                    paragraph_with_image("img"),
                    {{"paragraph", {{"elements", Json::array({{{"person", Json::object()}}})}}}},
                    table_of_two_rows(),
                })}}},
      {"inlineObjects", {{"img", image_object("u:img")}}}};
  const std::vector<model::Element> elements = loader.extract_document_elements(document, kBase);
  // The slots are cleared before the first ASSERT, since a failing ASSERT returns at once and
  // would leave them set for the tests that follow.
  common::step_adapter<&L::_download_image_as_base64> = nullptr;
  common::step_adapter<&L::_format_person_element> = nullptr;
  common::step_adapter<&L::_find_header_row_index> = nullptr;
  ASSERT_EQ(elements.size(), 3u);
  // The replaced download answers for the image, so the HTTP client is never asked.
  EXPECT_TRUE(client->requests.empty());
  EXPECT_EQ(elements[0].metadata.model_dump()["media"][0]["media_content"], "cached u:img img");
  EXPECT_EQ(elements[1].text, "someone");
  EXPECT_EQ(elements[2].text, platform::dataframe::to_markdown({"d"}, {{"h"}}));
}

// A replaced step's answer is checked before the walk indexes with it.
TEST(GoogleDocsJSONLoader, LyingTableStepsAreRefused) {
  using L = GoogleDocsJSONLoader;
  const Json document = {{"body", {{"content", Json::array({table_of_two_rows()})}}}};
  common::step_adapter<&L::_find_header_row_index> = [](const L&, common::StepAnswer<int64_t>& answer, const Json&) {
    // No row has the index -1; using it unchecked would read outside the grid.
    answer.emplace(-1);
    return true;
  };
  // The document holds no image, so the loader can do without an HTTP client.
  EXPECT_THROW(Opened(nullptr).extract_document_elements(document, kBase), ValueError);
  // Cleared before the second half, because the bad index would raise the same ValueError and hide
  // whether the grid check works.
  common::step_adapter<&L::_find_header_row_index> = nullptr;
  common::step_adapter<&L::_fill_row_into_grid> = [](const L&, common::StepAnswer<void>& answer, const Json&,
                                                     const size_t&, const size_t&, const size_t&, TableGrid& grid, RowSpanCarry&, const Json&,
                                                     const Json&, const Json&, const Json&, ListCounters&) {
    // The extra row breaks the shape the walk had set up, so the grid must be checked again after
    // a replaced fill, even one that reports success.
    grid.emplace_back();
    answer.emplace();
    return true;
  };
  EXPECT_THROW(Opened(nullptr).extract_document_elements(document, kBase), ValueError);
  common::step_adapter<&L::_fill_row_into_grid> = nullptr;
}

}  // namespace
}  // namespace sorvane::loader::google
