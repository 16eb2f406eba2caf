/*
 * Checks that MIME detection goes by file content, reports file errors as OSError with errno and
 * path, and gives right answers when eight threads call it at once. The fixture directory ends in
 * a slash, so names are appended directly.
 */
#include "platform/magic/magic.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "base/errors.hpp"

namespace sorvane::platform::magic {
namespace {

const std::string kFixtures = SORVANE_FIXTURES "/txt/";

TEST(MimeTypeOfFile, DetectsByContentNotByName) {
  EXPECT_EQ(mime_type_of_file(kFixtures + "plainfile"), "text/plain");
  EXPECT_EQ(mime_type_of_file(kFixtures + "page.html"), "text/html");
  EXPECT_EQ(mime_type_of_file(kFixtures + "records.json"), "application/json");
  EXPECT_EQ(mime_type_of_file(kFixtures + "tiny.png"), "image/png");
}

TEST(MimeTypeOfFile, FileErrorsCarryErrnoAndPath) {
  const auto errno_of = [](const std::string& path) {
    try {
      mime_type_of_file(path);
    } catch (const OSError& error) {
      EXPECT_EQ(error.path(), path);
      return error.error_number();
    }
    // Reached when nothing was thrown, so a call that wrongly succeeds gives 0 and fails the
    // comparison with ENOENT or EISDIR.
    return 0;
  };
  EXPECT_EQ(errno_of(kFixtures + "no-such-file"), ENOENT);
  EXPECT_EQ(errno_of(kFixtures), EISDIR);
}

TEST(MimeTypeOfFile, ThreadsDetectAtTheSameTime) {
  std::vector<std::thread> threads;
  std::vector<std::string> results(8);
  for (size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&, i] {
      // Each thread writes its own slot of a vector that is not resized meanwhile, so no lock is
      // needed.
      for (int k = 0; k < 20; ++k) results[i] = mime_type_of_file(kFixtures + (i % 2 ? "tiny.png" : "page.html"));
    });
  for (auto& thread : threads) thread.join();
  for (size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], i % 2 ? "image/png" : "text/html");
}

}  // namespace
}  // namespace sorvane::platform::magic
