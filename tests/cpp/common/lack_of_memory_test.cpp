// The parsers and the chunkers on their largest fuzz seeds, with memory running out at points
// spread over the whole call: each run gives the result of the run with memory to spare or
// std::bad_alloc, never an abort (a value freed through a teardown that allocates, while
// unwinding from the lack of memory), another error or another result.

#include <gtest/gtest.h>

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
#include "base/owned_json.hpp"
#include "sorvane/chunker/structured_element/structured_element_chunker.hpp"
#include "sorvane/chunker/table/table_chunker.hpp"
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

const fs::path CORPUS = fs::path(SORVANE_FIXTURES).parent_path().parent_path() / "fuzz" / "corpus";

// An element list of a chunker or parser seed: JSON after a first byte of settings.
Json seed_elements(const fs::path& seed) {
  const std::string bytes = base::read_file_bytes(seed.string());
  return Json::parse(bytes.begin() + (bytes.empty() ? 0 : 1), bytes.end());
}

bool holds_one_table(const fs::path& seed) {
  const Json elements = seed_elements(seed);
  return elements.is_array() && elements.size() == 1 && elements[0].value("structure", "") == "table";
}

// The `count` largest seeds of a corpus (of those holding one table, if asked), largest first.
std::vector<fs::path> largest_seeds(const std::string& corpus, bool one_table, size_t count = 2) {
  std::vector<fs::path> seeds;
  for (const auto& entry : fs::directory_iterator(CORPUS / corpus))
    if (entry.is_regular_file() && (!one_table || holds_one_table(entry.path()))) seeds.push_back(entry.path());
  std::sort(seeds.begin(), seeds.end(), [](const fs::path& a, const fs::path& b) {
    const auto size_a = fs::file_size(a), size_b = fs::file_size(b);
    return size_a != size_b ? size_a > size_b : a < b;
  });
  seeds.resize(std::min(seeds.size(), count));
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
};

// What a run gave: its value, or the kind of error that ended it.
struct Outcome {
  OwnedJson value;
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

// Runs the call in a child whose thread's allocations fail after `allowed`; the child's status
// tells how it went: 0 for the expected result or a lack of memory, 3 for another result, 4 for
// another error (printed), a signal for an abort or a hang.
int run_out_of_memory_at(const Case& c, const fs::path& seed, const Json& elements, const Outcome& expected,
                         size_t allowed) {
  return testing::run_in_child([&] {
    const Call call = c.make();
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
    return *got.value == *expected.value ? 0 : 3;
  });
}

class LackOfMemory : public ::testing::TestWithParam<Case> {};

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST_P(LackOfMemory, GivesTheResultOrBadAllocWhereverMemoryRunsOut) {
  const Case& c = GetParam();
  for (const fs::path& seed : largest_seeds(c.corpus, c.one_table)) {
    const Json elements = seed_elements(seed);
    size_t total = 0;
    Outcome expected;
    {
      const Call call = c.make();
      FailingAllocations counting(SIZE_MAX);
      expected = run(call, seed, elements);
      total = counting.granted();
    }
    ASSERT_NE(expected.error, "bad_alloc") << seed;
    // The first allocations, then points spread over the call, the last one included.
    std::vector<size_t> points = {0, 1, 2, 3};
    constexpr size_t SPREAD = 40;
    for (size_t k = 1; k <= SPREAD; ++k) points.push_back(total * k / SPREAD - (k == SPREAD ? 1 : 0));
    for (const size_t allowed : points) {
      if (allowed >= total) continue;
      EXPECT_EQ(run_out_of_memory_at(c, seed, elements, expected, allowed), 0)
          << c.name << " on " << seed.filename() << " with memory running out after " << allowed << " of " << total
          << " allocations (134: aborted, 142: did not end; 3: another result; 4: another error)";
    }
  }
}
#else
// The counting allocator cannot stand beside a sanitizer's own, so the cases are not run there.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(LackOfMemory);
#endif

INSTANTIATE_TEST_SUITE_P(Readers, LackOfMemory, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sorvane
