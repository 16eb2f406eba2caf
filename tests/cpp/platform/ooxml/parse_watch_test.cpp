#include "platform/ooxml/xml_part.hpp"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <atomic>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/ooxml/office_package_builder.hpp"
#include "platform/ooxml/zip_package.hpp"
#include "base/errors.hpp"
#include "base/interruption.hpp"

namespace sorvane::platform::ooxml {
namespace {

// The tree parser's blocks still held, counted around its own allocation functions (the
// watched ones), and the attempts to take one.
std::atomic<long> blocks_held{0};
std::atomic<long> attempts{0};
pugi::allocation_function watched_allocate = nullptr;
pugi::deallocation_function watched_deallocate = nullptr;

void* counted_allocate(size_t size) {
  ++attempts;
  void* block = watched_allocate(size);
  if (block) ++blocks_held;
  return block;
}

void counted_deallocate(void* block) {
  if (block) --blocks_held;
  watched_deallocate(block);
}

struct CountedBlocks {
  CountedBlocks()
      : allocate(pugi::get_memory_allocation_function()), deallocate(pugi::get_memory_deallocation_function()) {
    watched_allocate = allocate;
    watched_deallocate = deallocate;
    blocks_held = 0;
    attempts = 0;
    pugi::set_memory_management_functions(&counted_allocate, &counted_deallocate);
  }
  ~CountedBlocks() { pugi::set_memory_management_functions(allocate, deallocate); }
  pugi::allocation_function allocate;
  pugi::deallocation_function deallocate;
};

// The host is asked first as the part is read: that ask passes, and outlasts the interval
// between asks, so the next one comes at the parser's first allocation. That one, and every
// later one, stops when `stops` is set.
std::atomic<int> asks{0};
bool stops = false;
void ask() {
  if (++asks == 1) {
    std::this_thread::sleep_for(base::STOP_CHECK_INTERVAL);
    return;
  }
  if (stops) throw Interruption(std::make_exception_ptr(std::runtime_error("stop")));
}

size_t paragraphs_in(const pugi::xml_document& document) {
  const auto paragraphs = child_named(document.document_element(), "body").children();
  return static_cast<size_t>(std::distance(paragraphs.begin(), paragraphs.end()));
}

// A stop request that comes while the tree of a large part is built ends the load with the
// host's Interruption at the parser's first allocation after it, and everything the parse took
// is given back with the document. A load without one builds the whole tree, and the same
// thread's parses are watched no longer once the load has ended.
TEST(XmlPartStop, AStopRequestEndsTheParseOfALargePartAtItsNextAllocation) {
  // A megabyte and a half: read in one step, which asks the host once, and close to two hundred
  // pages of the parser's nodes.
  constexpr size_t kParagraphs = 20'000;
  std::string body;
  for (size_t i = 0; i < kParagraphs; ++i) body += testing::w_paragraph("Paragraph " + std::to_string(i));
  const ZipPackage package(testing::write_word("large_part.docx", body));
  for (const bool stop : {true, false}) {
    SCOPED_TRACE(stop ? "asked to stop" : "not asked to stop");
    const CountedBlocks counted;
    stops = stop;
    asks = 0;
    bool interrupted = false;
    std::string other_failure;
    size_t paragraphs = 0;
    long attempts_in_load = 0;
    bool later_allocation_refused = true;
    base::set_stop_check(&ask);
    // A thread of its own: no earlier ask on it has put off the next one.
    std::thread([&] {
      pugi::xml_document document;
      try {
        load_xml_part(package, "word/document.xml", std::uint64_t{64} << 20, document, "document");
      } catch (const Interruption&) {
        interrupted = true;
      } catch (const std::exception& error) {
        other_failure = error.what();
      }
      attempts_in_load = attempts.load();
      paragraphs = paragraphs_in(document);
      void* block = pugi::get_memory_allocation_function()(64);
      later_allocation_refused = block == nullptr;
      pugi::get_memory_deallocation_function()(block);
    }).join();
    base::set_stop_check(nullptr);
    EXPECT_EQ(interrupted, stop);
    EXPECT_EQ(other_failure, "");
    EXPECT_FALSE(later_allocation_refused);
    EXPECT_EQ(blocks_held.load(), 0);
    if (stop) {
      // The part's buffer and the refused page: the parser asked for nothing more.
      EXPECT_EQ(asks.load(), 2);
      EXPECT_EQ(attempts_in_load, 2);
      EXPECT_LT(paragraphs, kParagraphs / 10);
    } else {
      EXPECT_GT(asks.load(), 1);
      EXPECT_GT(attempts_in_load, 100);
      EXPECT_EQ(paragraphs, kParagraphs);
    }
  }
}

// The package's relationship parts are parsed watched too: a list of many relationships stops at
// the parser's first allocation after a stop request, and is read whole without one.
TEST(XmlPartStop, AStopRequestEndsTheParseOfALargeRelationshipPart) {
  constexpr size_t kRelationships = 20'000;
  std::string relationships;
  for (size_t i = 0; i < kRelationships; ++i)
    relationships += testing::rel("rId" + std::to_string(i), "hyperlink", "https://example.com/" + std::to_string(i), true);
  const ZipPackage package(
      testing::write_word("many_relationships.docx", testing::w_paragraph("Text"), relationships));
  for (const bool stop : {true, false}) {
    SCOPED_TRACE(stop ? "asked to stop" : "not asked to stop");
    stops = stop;
    asks = 0;
    bool interrupted = false;
    size_t read = 0;
    base::set_stop_check(&ask);
    std::thread([&] {
      try {
        read = package.relationships("word/document.xml").size();
      } catch (const Interruption&) {
        interrupted = true;
      }
    }).join();
    base::set_stop_check(nullptr);
    EXPECT_EQ(interrupted, stop);
    EXPECT_EQ(read, stop ? 0 : kRelationships);
  }
}

}  // namespace
}  // namespace sorvane::platform::ooxml
