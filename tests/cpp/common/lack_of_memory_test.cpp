// Every file reader, the parsers and the chunkers on their largest fuzz seeds (and the loaders on
// the large fixtures that grow their results most), with memory running out at points spread over
// the whole call: each run gives the result of the run with memory to spare or std::bad_alloc,
// never an abort (a value freed through a teardown that allocates, while unwinding from the lack
// of memory), another error or another result.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/text_file.hpp"
#include "base/json.hpp"
#include "platform/http/http_client.hpp"
#include "sorvane/chunker/structured_element/structured_element_chunker.hpp"
#include "sorvane/chunker/table/table_chunker.hpp"
#include "sorvane/loader/csv/pandas_loader.hpp"
#include "sorvane/loader/docx/docx2python_loader.hpp"
#include "sorvane/loader/docx/python_docx_loader.hpp"
#include "sorvane/loader/docx/python_docx_table_loader.hpp"
#include "sorvane/loader/google/google_docs_json_loader.hpp"
#include "sorvane/loader/html/flat/html_flat_loader.hpp"
#include "sorvane/loader/html/nested/html_nested_loader.hpp"
#include "sorvane/loader/image/image_loader.hpp"
#include "sorvane/loader/json/json_elements_loader.hpp"
#include "sorvane/loader/json/vantiro_json_loader.hpp"
#include "sorvane/loader/pdf/pdf_miner_loader.hpp"
#include "sorvane/loader/pdf/pdf_miner_word_loader.hpp"
#include "sorvane/loader/pdf/pdf_page_loader.hpp"
#include "sorvane/loader/pdf/pdf_plumber_loader.hpp"
#include "sorvane/loader/pdf/pymupdf_loader.hpp"
#include "sorvane/loader/pdf/pymupdf_span_loader.hpp"
#include "sorvane/loader/pdf/tabula_loader.hpp"
#include "sorvane/loader/pptx/python_pptx_loader.hpp"
#include "sorvane/loader/txt/txt_loader.hpp"
#include "sorvane/loader/xlsx/openpyxl_loader.hpp"
#include "sorvane/parser/document/docx_parser.hpp"
#include "sorvane/parser/document/google_docs_json_parser.hpp"
#include "sorvane/parser/document/pdf_parser.hpp"
#include "sorvane/parser/document/pptx_parser.hpp"
#include "sorvane/parser/document/txt_parser.hpp"
#include "sorvane/parser/document/xlsx_parser.hpp"
#include "sorvane/parser/html/flat/html_flat_parser.hpp"
#include "sorvane/parser/table/table_caption_parser.hpp"
#include "support/counted_allocations.hpp"
#include "support/run_in_child.hpp"

namespace sorvane {
namespace {

namespace fs = std::filesystem;
using testing::FailingAllocations;

const fs::path FIXTURES = SORVANE_FIXTURES;
const fs::path CORPUS = FIXTURES.parent_path().parent_path() / "fuzz" / "corpus";

// What a seed holds: an element list for a parser or a chunker, a file for a loader to read, or
// the text a loader is given as its source (a page).
enum class Seed { ELEMENTS, FILE, TEXT };

// An element list of a chunker or parser seed: JSON after a first byte of settings; the text of
// a page given as the source; null for a file that a loader reads itself.
Json seed_elements(const fs::path& seed, Seed kind = Seed::ELEMENTS) {
  if (kind == Seed::FILE) return Json();
  if (kind == Seed::TEXT) return base::read_file_bytes(seed.string());
  const std::string bytes = base::read_file_bytes(seed.string());
  // A seed that is no JSON is a discarded value, which no call gives a result on.
  return Json::parse(bytes.begin() + (bytes.empty() ? 0 : 1), bytes.end(), nullptr, /*allow_exceptions=*/false);
}

bool holds_one_table(const fs::path& seed) {
  const Json elements = seed_elements(seed);
  return elements.is_array() && elements.size() == 1 && elements[0].value("structure", "") == "table";
}

// The seeds of a corpus (those holding one table, if asked), largest first.
std::vector<fs::path> largest_seeds(const std::string& corpus, bool one_table) {
  std::vector<fs::path> seeds;
  for (const auto& entry : fs::directory_iterator(CORPUS / corpus))
    if (entry.is_regular_file() && (!one_table || holds_one_table(entry.path()))) seeds.push_back(entry.path());
  std::sort(seeds.begin(), seeds.end(), [](const fs::path& a, const fs::path& b) {
    const auto size_a = fs::file_size(a), size_b = fs::file_size(b);
    return size_a != size_b ? size_a > size_b : a < b;
  });
  return seeds;
}

// One call on one seed; what it answers is held so that it goes without taking memory. The
// component is made (and dropped) outside the call, as a host keeps it: its settings are small
// and not what the call grows.
using Call = std::function<Json(const fs::path& seed, const Json& elements)>;
using MakeCall = Call (*)();

struct Case {
  const char* name;
  const char* corpus;
  MakeCall make;
  bool one_table = false;  // only seeds whose list is one table element
  Seed seed = Seed::ELEMENTS;
  const char* fixture = nullptr;  // a file under the test fixtures read beside the seeds
};

template <class Parser>
Call parse_with() {
  return [parser = std::make_shared<Parser>()](const fs::path&, const Json& elements) {
    return parser->parse(elements, Json::object());
  };
}

Call structured_chunk() {
  return [chunker = std::make_shared<chunker::structured_element::StructuredElementChunker>()](
             const fs::path&, const Json& elements) { return chunker->chunk(elements, Json::object()); };
}

Call table_chunk() {
  return [chunker = std::make_shared<chunker::table::TableChunker>(200)](const fs::path&, const Json& elements) {
    return chunker->chunk(elements, Json::object());
  };
}

// A loader reading the seed file, with no loaded elements and no options.
template <class Loader, auto... settings>
Call load_with() {
  return [loader = std::make_shared<Loader>(settings...)](const fs::path& seed, const Json&) {
    return loader->load(seed.string(), Json(), Json::object());
  };
}

// Refuses every request: the test reaches no network (a document's images are skipped).
class NoNetwork : public platform::http::HttpClient {
 public:
  platform::http::Response send(const platform::http::Request&) const override {
    throw platform::http::RequestError(platform::http::RequestError::Kind::Connection, "no network in this test");
  }
};

Call load_google_docs() {
  return [loader = std::make_shared<loader::google::GoogleDocsJSONLoader>(std::make_shared<NoNetwork>())](
             const fs::path& seed, const Json&) { return loader->load(seed.string(), Json(), Json::object()); };
}

// A loader given the seed's text (seed_elements) as its source.
template <class Loader>
Call load_text_with() {
  return [loader = std::make_shared<Loader>()](const fs::path&, const Json& text) {
    return loader->load(text.get_ref<const std::string&>(), Json(), Json::object());
  };
}

const Case CASES[] = {
    {"PDFParser", "parser", parse_with<parser::document::PDFParser>},
    {"DOCXParser", "parser", parse_with<parser::document::DOCXParser>},
    {"GoogleDocsJSONParser", "parser", parse_with<parser::document::GoogleDocsJSONParser>},
    {"PPTXParser", "parser", parse_with<parser::document::PPTXParser>},
    {"TXTParser", "parser", parse_with<parser::document::TXTParser>},
    {"XLSXParser", "parser", parse_with<parser::document::XLSXParser>},
    {"HTMLFlatParser", "parser", parse_with<parser::html::flat::HTMLFlatParser>},
    {"TableCaptionParser", "parser", parse_with<parser::table::TableCaptionParser>},
    {"StructuredElementChunker", "chunker", structured_chunk},
    {"TableChunker", "chunker", table_chunk, true},
    {"TXTLoader", "txt", load_with<loader::txt::TXTLoader>, false, Seed::FILE},
    {"PandasLoader", "csv", load_with<loader::csv::PandasLoader>, false, Seed::FILE, "csv/quoted.csv"},
    {"PythonDOCXLoader", "docx", load_with<loader::docx::PythonDOCXLoader>, false, Seed::FILE},
    {"PythonDOCXTableLoader", "docx", load_with<loader::docx::PythonDOCXTableLoader>, false, Seed::FILE},
    {"DOCX2PythonLoader", "docx", load_with<loader::docx::DOCX2PythonLoader>, false, Seed::FILE},
    {"GoogleDocsJSONLoader", "gdocs", load_google_docs, false, Seed::FILE},
    {"HTMLFlatLoader", "html", load_text_with<loader::html::flat::HTMLFlatLoader>, false, Seed::TEXT},
    {"HTMLNestedLoader", "html", load_text_with<loader::html::nested::HTMLNestedLoader>, false, Seed::TEXT},
    {"JSONElementsLoader", "json", load_with<loader::json::JSONElementsLoader>, false, Seed::FILE},
    {"VantiroJSONLoader", "json", load_with<loader::json::VantiroJSONLoader>, false, Seed::FILE},
    {"PDFMinerLoader", "pdf", load_with<loader::pdf::PDFMinerLoader>, false, Seed::FILE},
    {"PDFMinerWordLoader", "pdf", load_with<loader::pdf::PDFMinerWordLoader>, false, Seed::FILE},
    {"PDFPageLoader", "pymupdf", load_with<loader::pdf::PDFPageLoader, 9>, false, Seed::FILE},
    {"PyMuPDFLoader", "pymupdf", load_with<loader::pdf::PyMuPDFLoader, true, 9>, false, Seed::FILE},
    {"PyMuPDFSpanLoader", "pymupdf", load_with<loader::pdf::PyMuPDFSpanLoader, true, 9>, false, Seed::FILE},
    {"PDFPlumberLoader", "pdf_tables", load_with<loader::pdf::PDFPlumberLoader>, false, Seed::FILE},
    {"TabulaLoader", "pdf_tables", load_with<loader::pdf::TabulaLoader>, false, Seed::FILE},
    {"PythonPPTXLoader", "pptx", load_with<loader::pptx::PythonPPTXLoader>, false, Seed::FILE, "pptx/series.pptx"},
    {"OpenpyxlLoader", "xlsx", load_with<loader::xlsx::OpenpyxlLoader>, false, Seed::FILE},
    {"ImageLoader", "image", load_with<loader::image::ImageLoader>, false, Seed::FILE},
};

// A result without its load times, which differ from one run to the next.
Json without_load_times(Json value) {
  std::vector<Json*> pending{&value};
  while (!pending.empty()) {
    Json* current = pending.back();
    pending.pop_back();
    if (current->is_object()) current->erase("loaded_datetime");
    if (current->is_structured())
      for (Json& member : *current) pending.push_back(&member);
  }
  return value;
}

// What a run gave: its value, or the kind of error that ended it.
struct Outcome {
  Json value;
  std::string error;  // empty for a value, "bad_alloc" for a lack of memory
};

Outcome run(const Call& call, const fs::path& seed, const Json& elements) {
  Outcome outcome;
  try {
    outcome.value = call(seed, elements);
  } catch (const std::bad_alloc&) {
    outcome.error = "bad_alloc";
  } catch (const std::exception& error) {
    outcome.error = error.what();
  }
  return outcome;
}

// What still comes from the heap once memory has run out: blocks of a few hundred bytes. The
// teardown of a JSON value with members takes a block of 16 bytes per member, so what fails it is
// a value that has grown with its input, not a record of a few fixed keys.
constexpr size_t SMALLEST_FAILING = 512;

// Nothing is run in the test process itself: the worker threads of the image library do not
// survive a fork, so a child of a process that has used them waits for them for ever. Each child
// makes its own run with memory to spare.

// How many allocations the call makes with memory to spare, counted in a child; 0 when it gives
// no result there (a seed that reaches an error path).
size_t count_allocations(const Case& c, const fs::path& seed, const Json& elements) {
  int channel[2];
  if (pipe(channel) != 0) return 0;
  const int status = testing::run_in_child([&] {
    const Call call = c.make();
    Outcome outcome;
    size_t total = 0;
    {
      FailingAllocations counting(SIZE_MAX);
      outcome = run(call, seed, elements);
      total = counting.granted();
    }
    if (!outcome.error.empty()) return 4;
    return write(channel[1], &total, sizeof total) == static_cast<ssize_t>(sizeof total) ? 0 : 5;
  });
  close(channel[1]);
  size_t total = 0;
  if (status != 0 || read(channel[0], &total, sizeof total) != static_cast<ssize_t>(sizeof total)) total = 0;
  close(channel[0]);
  return total;
}

// Runs the call in a child whose thread's allocations fail after `allowed`; the child's status
// tells how it went: 0 for the result of its run with memory to spare or a lack of memory, 3 for
// another result, 4 for another error (printed), a signal for an abort or a hang.
int run_out_of_memory_at(const Case& c, const fs::path& seed, const Json& elements, size_t allowed) {
  return testing::run_in_child([&] {
    const Call call = c.make();
    const Outcome expected = run(call, seed, elements);
    Outcome got;
    {
      FailingAllocations failing(allowed, SMALLEST_FAILING);
      got = run(call, seed, elements);
    }
    if (got.error == "bad_alloc") return 0;
    if (got.error != expected.error) {
      std::fprintf(stderr, "%s on %s after %zu allocations: %s\n", c.name, seed.filename().c_str(), allowed,
                   got.error.c_str());
      return 4;
    }
    return without_load_times(got.value) == without_load_times(expected.value) ? 0 : 3;
  });
}

class LackOfMemory : public ::testing::TestWithParam<Case> {};

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST_P(LackOfMemory, GivesTheResultOrBadAllocWhereverMemoryRunsOut) {
  const Case& c = GetParam();
  // The two largest seeds that give a result, then the fixture, which must give one.
  std::vector<fs::path> seeds = largest_seeds(c.corpus, c.one_table);
  if (c.fixture) seeds.push_back(FIXTURES / c.fixture);
  size_t swept = 0;
  for (const fs::path& seed : seeds) {
    const bool fixture = c.fixture && seed == FIXTURES / c.fixture;
    if (swept >= 2 && !fixture) continue;
    const Json elements = seed_elements(seed, c.seed);
    const size_t total = count_allocations(c, seed, elements);
    if (total == 0) {
      EXPECT_FALSE(fixture) << c.name << " gives no result on " << seed << " with memory to spare";
      continue;
    }
    ++swept;
    // The first allocations, then points spread over the call, the last one included.
    std::vector<size_t> points = {0, 1, 2, 3};
    constexpr size_t SPREAD = 40;
    for (size_t k = 1; k <= SPREAD; ++k) points.push_back(total * k / SPREAD - (k == SPREAD ? 1 : 0));
    for (const size_t allowed : points) {
      if (allowed >= total) continue;
      EXPECT_EQ(run_out_of_memory_at(c, seed, elements, allowed), 0)
          << c.name << " on " << seed.filename() << " with memory running out after " << allowed << " of " << total
          << " allocations (134: aborted, 142: did not end; 3: another result; 4: another error)";
    }
  }
  EXPECT_GE(swept, 1u) << c.name << " gives a result on no seed of " << c.corpus;
}
#else
// The counting allocator cannot stand beside a sanitizer's own, so the cases are not run there.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(LackOfMemory);
#endif

INSTANTIATE_TEST_SUITE_P(Readers, LackOfMemory, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sorvane
