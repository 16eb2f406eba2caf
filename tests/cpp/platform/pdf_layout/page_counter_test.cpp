/*
 * Runs count_pdf_pages over sound files, damaged files and readers that fail, and checks either
 * the count or the kind of exception. The stream is passed in and stays with the test, so its
 * position outlives a call and has to be rewound before a second count. A damaged page tree, data
 * that is no PDF and an exhausted memory budget end in ValueError, while an exception thrown by
 * the reader itself comes through as it was.
 */
#include "platform/pdf_layout/page_counter.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "base/errors.hpp"
#include "base/text_file.hpp"
#include "sorvane/validator/model/file_input_stream.hpp"
#include "sorvane/validator/model/memory_input_stream.hpp"
#include "support/stop_request.hpp"

namespace sorvane::platform::pdf_layout {
namespace {

const std::string FIXTURES = std::string(SORVANE_FIXTURES) + "/validator/";

TEST(CountPdfPages, CountsThroughTheStream) {
  for (const auto& [name, pages] : {std::pair{"one_page.pdf", 1}, {"three_pages.pdf", 3}, {"hundred_one_pages.pdf", 101}}) {
    validator::model::FileInputStream stream(FIXTURES + name);
    EXPECT_EQ(count_pdf_pages(stream), pages) << name;
  }
}

TEST(CountPdfPages, CountsTheTreeNotItsClaims) {
  // /Count says 1,000,000; the tree holds two pages, one of them one level down.
  validator::model::FileInputStream stream(FIXTURES + "inflated_count.pdf");
  EXPECT_EQ(count_pdf_pages(stream), 2);
}

TEST(CountPdfPages, RefusesAPageTreeThatLeadsBackToItself) {
  for (const char* name : {"looping_page_tree.pdf", "looping_branch.pdf"}) {
    validator::model::FileInputStream stream(FIXTURES + name);
    // A plain EXPECT_THROW would check the type alone; the message has to be read too, since it
    // names the object at which the loop was noticed.
    try {
      const int pages = count_pdf_pages(stream);
      ADD_FAILURE() << name << " counted " << pages << " pages";
    } catch (const ValueError& error) {
      EXPECT_NE(std::string(error.what()).find("the page tree is damaged: it reaches object 2 twice"),
                std::string::npos)
          << name << ": " << error.what();
    }
  }
}

TEST(CountPdfPages, RefusesDataThatIsNoPdf) {
  for (const char* name : {"truncated.pdf", "not_a_pdf.pdf", "empty.txt"}) {
    validator::model::MemoryInputStream stream(base::read_file_bytes(FIXTURES + name));
    EXPECT_THROW(count_pdf_pages(stream), ValueError) << name;
  }
}

// A reader that fails after a number of reads, as a host file object may.
class FailingReader : public stream::SeekableReader {
 public:
  explicit FailingReader(std::string bytes) : inner_(std::move(bytes)) {}
  size_t read(char* buffer, size_t size) override {
    // The counter goes up before the comparison, so the first read is served and the second
    // throws. The failure thus falls after the count has already received data.
    if (++reads_ > 1) throw std::runtime_error("the disk went away");
    return inner_.read(buffer, size);
  }
  int64_t seek(int64_t offset, int whence) override { return inner_.seek(offset, whence); }

 private:
  validator::model::MemoryInputStream inner_;
  int reads_ = 0;
};

TEST(CountPdfPages, AReaderErrorPropagatesUnchanged) {
  FailingReader reader(base::read_file_bytes(FIXTURES + "three_pages.pdf"));
  // The inner handler checks the message and then rethrows, because EXPECT_THROW must see the
  // exception leave the block.
  EXPECT_THROW(
      {
        try {
          count_pdf_pages(reader);
        } catch (const std::runtime_error& error) {
          EXPECT_STREQ(error.what(), "the disk went away");
          throw;
        }
      },
      std::runtime_error);
}

TEST(CountPdfPages, AStopRequestEndsTheCountAsTheHostsInterruption) {
  validator::model::FileInputStream stream(FIXTURES + "hundred_one_pages.pdf");
  const testing::StopOutcome outcome = testing::run_asked_to_stop([&] { count_pdf_pages(stream); });
  EXPECT_EQ(outcome.other_failure, "") << "the count failed otherwise";
  EXPECT_TRUE(outcome.interrupted);
  // The interrupted count may leave the stream anywhere. The full count after the rewind shows
  // that a stop request leaves nothing behind that spoils later calls.
  stream.seek(0, SEEK_SET);
  EXPECT_EQ(count_pdf_pages(stream), 101);
}

TEST(CountPdfPages, AMemoryBudgetTooSmallIsAValueError) {
  validator::model::FileInputStream stream(FIXTURES + "three_pages.pdf");
  PageCountLimits limits;
  // The same file counts to 3 under the default limits, so the budget alone causes the error here.
  limits.max_memory = 1024;
  EXPECT_THROW(count_pdf_pages(stream, limits), ValueError);
}

}  // namespace
}  // namespace sorvane::platform::pdf_layout
