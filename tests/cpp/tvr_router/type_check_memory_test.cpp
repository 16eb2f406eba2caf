// The checks that tell what kind a file is (image, sound, text, element list, Google Docs
// document) with one of their allocations refused, at each in turn: each run gives the answer of
// the run with memory to spare or std::bad_alloc, never another answer (a file called no image,
// no sound or no element list because memory ran out).

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "platform/logging/logger_manager.hpp"
#include "sorvane/loader/image/image_loader.hpp"
#include "sorvane/loader/txt/txt_loader.hpp"
#include "sorvane/model/str_enum.hpp"
#include "sorvane/tvr_router/loader_router.hpp"
#include "sorvane/tvr_router/parser_router.hpp"
#include "support/counted_allocations.hpp"

namespace sorvane::tvr_router {
namespace {

using sorvane::testing::FailingAllocations;

const std::string FIXTURES = SORVANE_FIXTURES;

struct TypeCheck {
  const char* name;
  std::string answer;  // what the check answers with memory to spare
  std::function<std::string()> check;
  // The smallest allocation refused. A check that reads a JSON document refuses only large
  // ones: a JSON object that grows copies its members and frees the old ones through the JSON
  // library's teardown, which takes a small block and ends the process if refused.
  size_t smallest_refused = 0;
};

std::string truth(bool value) { return value ? "true" : "false"; }

std::vector<TypeCheck> type_checks() {
  static const loader::image::ImageLoader images;
  static const loader::txt::TXTLoader texts;
  static const LoaderRouter loaders;
  static const ParserRouter parsers;
  static const platform::logging::Logger logger("type_check_memory_test");
  const auto loader_type = [](std::string path) {
    return [path] { return std::string(model::text_of(loaders.determine_loader_type(path))); };
  };
  const auto parser_type = [](std::string path) { return [path] { return parsers.route(path, nullptr, logger).dump(); }; };
  return {
      {"image", "true", [] { return truth(images.is_image_file(FIXTURES + "/txt/tiny.png")); }},
      {"sound", "true", [] { return truth(is_audio_file(FIXTURES + "/audio/hello.wav")); }},
      {"text", "true", [] { return truth(texts.is_text_file(FIXTURES + "/txt/plainfile")); }},
      {"routed element list", "json_elements_loader", loader_type(FIXTURES + "/json/chunked_elements.json"), 512},
      {"routed Google Docs document", "google_docs_loader", loader_type(FIXTURES + "/google_docs/legacy.json"), 512},
      {"routed picture", "image_loader", loader_type(FIXTURES + "/txt/tiny.png")},
      {"routed sound", "audio_loader", loader_type(FIXTURES + "/audio/hello.wav")},
      {"parsed element list", R"({"parser_type":"pdf_parser"})", parser_type(FIXTURES + "/json/chunked_elements.json"), 512},
  };
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST(TypeChecks, ALackOfMemoryIsReportedAsOneWhereverItHappens) {
  for (const TypeCheck& c : type_checks()) {
    size_t total = 0;
    {
      FailingAllocations counting(SIZE_MAX);
      ASSERT_EQ(c.check(), c.answer) << c.name;
      total = counting.granted();
    }
    // One allocation refused at each point in turn: the check says so, or (where the refusal was
    // taken in its stride) gives its answer.
    for (size_t allowed = 0; allowed < total; ++allowed) {
      std::string got;
      try {
        FailingAllocations failing(allowed, c.smallest_refused, 1);
        got = c.check();
      } catch (const std::bad_alloc&) {
        continue;
      } catch (const std::exception& error) {
        got = error.what();
      }
      EXPECT_EQ(got, c.answer) << c.name << " with the allocation after " << allowed << " of " << total << " refused";
    }
  }
}
#endif

}  // namespace
}  // namespace sorvane::tvr_router
