// Archives written byte by byte, for what an ordinary zip writer never produces: damaged data,
// odd name encodings, zip64 records on a small archive, methods and flags a package may carry.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/crawler/compress_for_tests.hpp"
#include "platform/ooxml/package_builder.hpp"
#include "platform/ooxml/xml_part.hpp"
#include "platform/ooxml/zip_package.hpp"
#include "base/errors.hpp"

namespace sorvane::platform::ooxml {
namespace {

void put16(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value & 0xff);
  out += static_cast<char>((value >> 8) & 0xff);
}

void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xffff);
  put16(out, value >> 16);
}

void put64(std::string& out, std::uint64_t value) {
  put32(out, static_cast<std::uint32_t>(value));
  put32(out, static_cast<std::uint32_t>(value >> 32));
}

std::uint32_t checksum(const std::string& data) {
  return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// Raw deflate of `data`, as zip entries hold it.
std::string deflated(const std::string& data) { return crawler::test_bodies::deflate_with(data, -MAX_WBITS); }

// Every member has a default, so that a case names only the members it sets.
struct RawEntry {
  std::string name{};  // raw name bytes
  std::string data{};  // the bytes it should read as
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::string extra{};     // central directory extra fields
  std::string stored{};    // the bytes as stored; derived from data and method when empty
  std::uint32_t crc = 0;   // derived from data when 0
  std::optional<std::uint32_t> size{};  // the declared size; derived from data when not given
};

// An archive of the entries; with `zip64`, every size and offset is given in zip64 fields and
// zip64 end records.
std::string raw_zip(const std::vector<RawEntry>& entries, bool zip64 = false) {
  std::string out, directory;
  for (const RawEntry& entry : entries) {
    const std::string stored = !entry.stored.empty() ? entry.stored
                               : entry.method == 8   ? deflated(entry.data)
                                                     : entry.data;
    const std::uint32_t crc = entry.crc ? entry.crc : checksum(entry.data);
    const std::uint32_t size = entry.size.value_or(static_cast<std::uint32_t>(entry.data.size()));
    const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, entry.flags);
    put16(out, entry.method);
    put32(out, 0);  // time and date
    put32(out, crc);
    put32(out, static_cast<std::uint32_t>(stored.size()));
    put32(out, size);
    put16(out, static_cast<std::uint32_t>(entry.name.size()));
    put16(out, 0);
    out += entry.name;
    out += stored;

    std::string extra = entry.extra;
    if (zip64) {
      put16(extra, 0x0001);
      put16(extra, 24);
      put64(extra, size);
      put64(extra, stored.size());
      put64(extra, offset);
    }
    put32(directory, 0x02014b50);
    put16(directory, 20);
    put16(directory, 20);
    put16(directory, entry.flags);
    put16(directory, entry.method);
    put32(directory, 0);
    put32(directory, crc);
    put32(directory, zip64 ? 0xffffffff : static_cast<std::uint32_t>(stored.size()));
    put32(directory, zip64 ? 0xffffffff : size);
    put16(directory, static_cast<std::uint32_t>(entry.name.size()));
    put16(directory, static_cast<std::uint32_t>(extra.size()));
    put16(directory, 0);  // comment
    put16(directory, 0);  // disk
    put16(directory, 0);
    put32(directory, 0);
    put32(directory, zip64 ? 0xffffffff : offset);
    directory += entry.name;
    directory += extra;
  }
  const std::uint64_t directory_offset = out.size();
  out += directory;
  if (zip64) {
    const std::uint64_t record = out.size();
    put32(out, 0x06064b50);
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, entries.size());
    put64(out, entries.size());
    put64(out, directory.size());
    put64(out, directory_offset);
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, record);
    put32(out, 1);
  }
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, zip64 ? 0xffff : static_cast<std::uint32_t>(entries.size()));
  put16(out, zip64 ? 0xffff : static_cast<std::uint32_t>(entries.size()));
  put32(out, zip64 ? 0xffffffff : static_cast<std::uint32_t>(directory.size()));
  put32(out, zip64 ? 0xffffffff : static_cast<std::uint32_t>(directory_offset));
  put16(out, 0);
  return out;
}

std::string read_error(const std::string& archive, const std::string& part) {
  try {
    ZipPackage package(ZipPackage::InMemory{}, archive, "test");
    package.read_part(part);
  } catch (const ValueError& error) {
    return error.what();
  }
  return "";
}

TEST(ZipReader, ReadsStoredAndDeflatedEntriesFromMemoryAndFile) {
  const std::string text(50'000, 'x');
  for (const bool zip64 : {false, true}) {
    const std::string archive =
        raw_zip({{.name = "a.txt", .data = "stored bytes"}, {.name = "b.xml", .data = text, .method = 8}}, zip64);
    ZipPackage in_memory(ZipPackage::InMemory{}, archive, "test");
    ZipPackage on_disk(testing::write_file(zip64 ? "raw64.zip" : "raw.zip", archive));
    for (const ZipPackage* package : {&in_memory, &on_disk}) {
      EXPECT_EQ(package->read_part("a.txt"), "stored bytes") << zip64;
      EXPECT_EQ(package->read_part("b.xml"), text) << zip64;
      EXPECT_EQ(package->part_names(), (std::vector<std::string>{"a.txt", "b.xml"}));
    }
  }
}

TEST(ZipReader, DamagedEntriesAreCorruptParts) {
  const std::string data = "some text that is long enough to deflate into something";
  std::string bad_deflate = deflated(data);
  bad_deflate[0] = static_cast<char>(0xff);  // a reserved block type
  const struct {
    RawEntry entry;
    std::string message;
  } cases[] = {
      {{.name = "p", .data = data, .crc = 0x12345678}, "Zip part 'p' is corrupt: its checksum does not match"},
      {{.name = "p", .data = data, .method = 8, .crc = 0x12345678},
       "Zip part 'p' is corrupt: its checksum does not match"},
      {{.name = "p", .data = data, .method = 8, .size = 10}, "Zip part 'p' is corrupt: it expands beyond its declared size"},
      {{.name = "p", .data = data, .method = 8, .size = 1000},
       "Zip part 'p' is corrupt: it holds fewer bytes than its declared size"},
      {{.name = "p", .data = data, .method = 8, .stored = deflated(data).substr(0, 10)},
       "Zip part 'p' is corrupt: its compressed data ends early"},
      {{.name = "p", .data = data, .method = 8, .stored = bad_deflate}, "Zip part 'p' is corrupt: its compressed data is invalid"},
      {{.name = "p", .data = data, .size = 3}, "Zip part 'p' is corrupt: its stored size differs from its size"},
      {{.name = "p", .data = data, .method = 12}, "Zip part 'p' uses compression method 12, which is not supported"},
      {{.name = "p", .data = data, .flags = 1}, "Zip part 'p' is encrypted"},
  };
  for (const auto& [entry, message] : cases) EXPECT_EQ(read_error(raw_zip({entry}), "p"), message);
}

TEST(ZipReader, DamagedDirectoriesAreNoReadableArchive) {
  const std::string good = raw_zip({{.name = "a", .data = "a"}, {.name = "b", .data = "b"}});
  const size_t directory = good.find("PK\x01\x02");
  std::string wrong_count = good;
  wrong_count[good.size() - 14] = wrong_count[good.size() - 12] = 3;  // three entries said, two there
  std::string split = good;
  split[good.size() - 18] = 1;  // a second disk
  std::string local_offset_past = good;
  local_offset_past.replace(directory + 42, 4, std::string("\x00\x00\x01\x00", 4));
  for (const auto& [archive, reason] : std::vector<std::pair<std::string, std::string>>{
           {wrong_count, "the central directory is shorter than its entries"},
           {split, "archives split over several disks are not supported"},
           {local_offset_past, "entry 'a' starts beyond the archive's data"},
       }) {
    const std::string path = testing::write_file("damaged.zip", archive);
    try {
      ZipPackage package(path);
      ADD_FAILURE() << reason;
    } catch (const ValueError& error) {
      EXPECT_EQ(std::string(error.what()), "File is not a readable zip archive: '" + path + "' (" + reason + ")");
    }
  }
  // A local header that is not there: the directory reads, the part does not.
  std::string moved = good;
  moved.replace(0, 4, "XXXX");
  EXPECT_EQ(read_error(moved, "a"), "Zip part 'a' is corrupt: its local header is missing");
}

TEST(ZipReader, NamesAreUtf8WhereFlaggedOrValidAndCodePage437Otherwise) {
  RawEntry unicode_path{.name = std::string("caf\x82", 4), .data = "3"};
  const std::string utf8_name = "caf\xc3\xa9-unicode";
  put16(unicode_path.extra, 0x7075);
  put16(unicode_path.extra, static_cast<std::uint32_t>(5 + utf8_name.size()));
  unicode_path.extra += '\x01';
  put32(unicode_path.extra, checksum(unicode_path.name));
  unicode_path.extra += utf8_name;
  const std::string archive = raw_zip({
      {.name = "caf\xc3\xa9-flagged", .data = "0", .flags = 0x0800},
      {.name = "caf\xc3\xa9-unflagged", .data = "1"},
      {.name = std::string("\x80\x9c\xe1-437", 7), .data = "2"},
      unicode_path,
  });
  const ZipPackage package(ZipPackage::InMemory{}, archive, "test");
  // Strict names take unflagged UTF-8 as code page 437, as the format says.
  EXPECT_EQ(package.entry_names(),
            (std::vector<std::string>{"caf\xc3\xa9-flagged", "caf\xe2\x94\x9c\xe2\x8c\x90-unflagged",
                                      "\xc3\x87\xc2\xa3\xc3\x9f-437", utf8_name}));
  // Part names guess: bytes that are valid UTF-8 are taken as UTF-8.
  EXPECT_EQ(package.part_names(), (std::vector<std::string>{"caf\xc3\xa9-flagged", "caf\xc3\xa9-unflagged",
                                                            "\xc3\x87\xc2\xa3\xc3\x9f-437", utf8_name}));
  EXPECT_EQ(package.read_part("\xc3\x87\xc2\xa3\xc3\x9f-437"), "2");
  EXPECT_EQ(package.read_part(utf8_name), "3");
  PartStream stream = package.open_entry(1);
  EXPECT_EQ(stream.name(), "caf\xe2\x94\x9c\xe2\x8c\x90-unflagged");
}

TEST(ZipReader, TheFirstOfRepeatedNamesIsTheOneRead) {
  const std::string archive =
      raw_zip({{.name = "Dup.xml", .data = "first"}, {.name = "dup.xml", .data = "second"}, {.name = "Dup.xml", .data = "third"}});
  const ZipPackage package(ZipPackage::InMemory{}, archive, "test");
  EXPECT_EQ(package.read_part("Dup.xml"), "first");
  EXPECT_EQ(package.read_part("dup.xml"), "second");
  EXPECT_EQ(package.read_part("DUP.XML"), "first");
  EXPECT_EQ(package.entry_names().size(), 3u);
}

// A part is read at the size its directory entry declares. That size is only a claim: data that
// ends before it or runs on past it is an error, never a short result or a write past the block
// made for the claimed size.
TEST(ZipReader, PartsAreReadAtTheirDeclaredSizeWhichTheDataMustBearOut) {
  const std::string data = "declared sizes are claims the data must bear out";
  const auto claimed = [&](std::int64_t change) { return static_cast<std::uint32_t>(data.size() + change); };
  const std::string beyond = "Zip part 'p' is corrupt: it expands beyond its declared size";
  const struct {
    RawEntry entry;
    std::string message;  // empty when the part reads as its data
  } cases[] = {
      {{.name = "p", .data = data}, ""},
      {{.name = "p", .data = data, .method = 8}, ""},
      {{.name = "p", .data = ""}, ""},
      {{.name = "p", .data = "", .method = 8}, ""},
      {{.name = "p", .data = data, .method = 8, .size = 0}, beyond},
      {{.name = "p", .data = data, .method = 8, .size = claimed(-1)}, beyond},
      {{.name = "p", .data = data, .method = 8, .size = claimed(+1)},
       "Zip part 'p' is corrupt: it holds fewer bytes than its declared size"},
      {{.name = "p", .data = data, .size = 0}, "Zip part 'p' is corrupt: its stored size differs from its size"},
      // Stored sizes that agree with each other but not with the checksum of the whole data.
      {{.name = "p", .data = data, .stored = data.substr(0, 10), .size = 10},
       "Zip part 'p' is corrupt: its checksum does not match"},
  };
  constexpr size_t kGuard = 16;
  for (const auto& [entry, message] : cases) {
    const std::string archive = raw_zip({entry});
    EXPECT_EQ(read_error(archive, "p"), message) << entry.size.value_or(0);
    if (message.empty()) {
      EXPECT_EQ(ZipPackage(ZipPackage::InMemory{}, archive, "test").read_part("p"), entry.data);
    }

    const ZipPackage package(ZipPackage::InMemory{}, archive, "test");
    std::string block, error;
    try {
      PartStream stream = package.open_part("p");
      block.assign(stream.declared_size() + kGuard, '#');
      stream.read_all(block.data());
    } catch (const ValueError& failure) {
      error = failure.what();
    }
    EXPECT_EQ(error, message);
    if (block.empty()) continue;
    const size_t declared = block.size() - kGuard;
    EXPECT_EQ(block.substr(declared), std::string(kGuard, '#')) << "written past the declared size: " << message;
    if (message.empty()) {
      EXPECT_EQ(block.substr(0, declared), entry.data);
    }
  }
}

// A claim over the limits is refused when the part is opened: no block of that size is made for
// data that would prove much smaller.
TEST(ZipReader, DeclaredSizesPastTheLimitsAreRefusedBeforeReading) {
  PackageLimits small_parts;
  small_parts.max_part_size = 100;
  const struct {
    std::uint32_t declared;
    PackageLimits limits;
    std::string message;
  } cases[] = {
      {1000, small_parts, "Zip part 'p' expands beyond the limit of 100 bytes (possible zip bomb)"},
      {std::uint32_t{20} << 20, {}, "Zip part 'p' expands more than 200 times its compressed size (possible zip bomb)"},
  };
  for (const auto& [declared, limits, message] : cases) {
    const ZipPackage package(ZipPackage::InMemory{},
                             raw_zip({{.name = "p", .data = "ten bytes!", .method = 8, .size = declared}}), "test",
                             limits);
    try {
      package.read_part("p");
      ADD_FAILURE() << message;
    } catch (const ValueError& error) {
      EXPECT_EQ(std::string(error.what()), message);
    }
  }
}

// An XML part is parsed where it was read; its tree keeps those bytes for as long as it lives, and
// a part declared larger than the XML limit is refused on its claim.
TEST(XmlPart, ParsesAPartReadAtItsDeclaredSizeUnderTheXmlLimit) {
  const std::string xml = "<root><a>text</a><b> </b></root>";
  const std::uint64_t limit = std::uint64_t{1} << 20;
  const struct {
    RawEntry entry;
    std::string message;  // empty when the part parses
  } cases[] = {
      {{.name = "p.xml", .data = xml, .method = 8}, ""},
      {{.name = "p.xml", .data = xml}, ""},
      {{.name = "p.xml", .data = xml, .method = 8, .size = std::uint32_t{2} << 20},
       "Package part 'p.xml' is larger than 1 MiB"},
      {{.name = "p.xml", .data = xml, .method = 8, .size = static_cast<std::uint32_t>(xml.size() - 7)},
       "Zip part 'p.xml' is corrupt: it expands beyond its declared size"},
      {{.name = "p.xml", .data = "", .method = 8}, "Package part 'p.xml' is not well-formed XML: No document element found"},
  };
  for (const auto& [entry, message] : cases) {
    const ZipPackage package(ZipPackage::InMemory{}, raw_zip({entry}), "test");
    pugi::xml_document document;
    try {
      load_xml_part(package, "p.xml", limit, document, "root");
    } catch (const ValueError& error) {
      EXPECT_EQ(std::string(error.what()), message);
      continue;
    }
    ASSERT_EQ(message, "") << "parsed";
    const pugi::xml_node root = document.document_element();
    EXPECT_STREQ(root.child("a").child_value(), "text");
    EXPECT_STREQ(root.child("b").child_value(), " ");
  }
}

}  // namespace
}  // namespace sorvane::platform::ooxml
