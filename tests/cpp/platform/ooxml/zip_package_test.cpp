/*
 * Archives are written to scratch files with the testing helpers, opened again through ZipPackage
 * and compared with what went in. Opening failures come in two kinds: OSError when the path cannot
 * be read as a file, ValueError when its bytes are no usable archive. Further tests look parts up
 * by name, follow relationships and content types, and stream parts in small buffers.
 * PackageLimits is passed at construction but takes effect when a part is opened or read. The last
 * test repeats the main checks on an archive held in memory, where entries are addressed by index.
 */
#include "platform/ooxml/zip_package.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <tuple>

#include "platform/ooxml/package_builder.hpp"
#include "base/errors.hpp"

namespace sorvane::platform::ooxml {
namespace {

using testing::Parts;
using testing::write_file;
using testing::write_zip;

// Returns the error number of the OSError raised on opening, or 0 if the package opens. A
// ValueError is not caught here, so it leaves the helper and fails the calling test.
int open_errno(const std::string& path) {
  try {
    ZipPackage package(path);
  } catch (const OSError& error) {
    EXPECT_EQ(error.path(), path);
    return error.error_number();
  }
  return 0;
}

TEST(ZipPackage, MissingFilesAndDirectoriesAreOSErrors) {
  EXPECT_EQ(open_errno(testing::scratch_path("does-not-exist.xlsx").string()), ENOENT);
  EXPECT_EQ(open_errno(testing::scratch_path("no-dir/x.xlsx").string()), ENOENT);
  // The directory carries a spreadsheet's extension, so EISDIR has to come from what the path is.
  // An existing directory from an earlier run is no error for create_directories.
  std::filesystem::create_directories(testing::scratch_path("a-directory.xlsx"));
  EXPECT_EQ(open_errno(testing::scratch_path("a-directory.xlsx").string()), EISDIR);
  // A NUL byte would cut the path short and open another file.
  const std::string real = write_zip("real.xlsx", {{"a.xml", "<a/>"}});
  // The length 9 counts the NUL and the eight characters after it; without it the literal would
  // end at once and the plain, valid path would be opened. Since real.xlsx exists, a path cut at
  // the NUL would open without an exception.
  EXPECT_THROW(ZipPackage(real + std::string("\0.ignored", 9)), ValueError);
}

TEST(ZipPackage, FilesThatAreNoZipArchiveAreValueErrors) {
  // The last entry needs its explicit length of 8 because its bytes include NULs. It starts like a
  // local file header but has nothing behind it.
  for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
           {"empty.xlsx", ""},
           {"text.xlsx", "just some text, not an archive"},
           {"truncated.xlsx", std::string("PK\x03\x04\x14\x00\x00\x00", 8)},
       }) {
    const std::string path = write_file(name, bytes);
    try {
      ZipPackage package(path);
      // ADD_FAILURE does not leave the test, so the remaining names are still tried.
      ADD_FAILURE() << name << " opened";
    } catch (const ValueError& error) {
      EXPECT_EQ(std::string(error.what()), "File is not a zip archive: '" + path + "'");
    }
  }
  // A zip whose central directory is cut off.
  std::string whole;
  {
    // The inner block closes the stream once the bytes are copied; the two damaged archives below
    // are made from this copy.
    std::ifstream in(write_zip("whole.zip", {{"a.xml", std::string(1000, 'a')}}), std::ios::binary);
    whole.assign(std::istreambuf_iterator<char>(in), {});
  }
  // A zip's end record takes 22 bytes when it has no comment, so dropping 30 removes it and
  // reaches into what stands before it.
  EXPECT_THROW(ZipPackage(write_file("cut.xlsx", whole.substr(0, whole.size() - 30))), ValueError);
  // A central directory entry whose local header offset is 0xFFFFFFFF without a zip64 field:
  // the archive library calls this "no such file", but the file is there and merely corrupt.
  std::string bad_offset = whole;
  // The archive has a single entry, so the first central directory signature belongs to a.xml.
  const size_t entry = bad_offset.find("PK\x01\x02");
  ASSERT_NE(entry, std::string::npos);
  // In a central directory header the local header offset is the four bytes at position 42.
  // Replacing four bytes by four keeps the file's length and its other offsets right.
  bad_offset.replace(entry + 42, 4, "\xff\xff\xff\xff");
  EXPECT_THROW(ZipPackage(write_file("bad_offset.xlsx", bad_offset)), ValueError);
}

TEST(ZipPackage, ReadsPartsByNameIgnoringCase) {
  const std::string path = write_zip("parts.zip", {{"xl/Workbook.xml", "<workbook/>"}, {"docProps/app.xml", "app"}});
  ZipPackage package(path);
  EXPECT_TRUE(package.has_part("xl/Workbook.xml"));
  // The stored name is xl/Workbook.xml, so this lookup differs from it in both folder and file
  // name.
  EXPECT_TRUE(package.has_part("XL/workbook.XML"));
  EXPECT_FALSE(package.has_part("xl/workbook2.xml"));
  EXPECT_EQ(package.read_part("xl/workbook.xml"), "<workbook/>");
  EXPECT_THROW(package.read_part("missing.xml"), ValueError);
}

TEST(ZipPackage, ResolvesRelationshipTargetsAndContentTypes) {
  // The parts mix spellings that must still meet: the default extension is "XML" while part names
  // end in .xml, and the override's name has a leading slash that part names lack.
  const Parts parts = {
      {"[Content_Types].xml",
       "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Default Extension=\"XML\" ContentType=\"application/xml\"/>"
       "<Override PartName=\"/xl/workbook.xml\" ContentType=\"main\"/></Types>"},
      {"_rels/.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument\" "
       "Target=\"/xl/workbook.xml\"/></Relationships>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"a\" Type=\"t/worksheet\" Target=\"worksheets/sheet%201.xml\"/>"
       "<Relationship Id=\"b\" Type=\"t/styles\" Target=\"../xl/./styles.xml\"/>"
       "<Relationship Id=\"c\" Type=\"t/hyperlink\" Target=\"https://example.org/a\" TargetMode=\"External\"/>"
       "</Relationships>"},
      {"xl/workbook.xml", "<workbook/>"},
  };
  ZipPackage package(write_zip("rels.zip", parts));
  // An empty source name stands for the package itself, whose relationships are in _rels/.rels.
  const auto root = package.relationships("");
  ASSERT_EQ(root.size(), 1u);
  // The short name has to match although the stored type is a full URI.
  EXPECT_TRUE(relationship_type_is(root[0].type, "officeDocument"));
  EXPECT_EQ(root[0].target, "xl/workbook.xml");
  const auto workbook = package.relationships("xl/workbook.xml");
  ASSERT_EQ(workbook.size(), 3u);
  // A relative target starts from the folder of its source part, here xl/, and %20 becomes a
  // space.
  EXPECT_EQ(workbook[0].target, "xl/worksheets/sheet 1.xml");
  // From xl/, ".." goes up to the root, "xl" comes down again and "." is dropped, which leaves
  // xl/styles.xml.
  EXPECT_EQ(workbook[1].target, "xl/styles.xml");
  EXPECT_TRUE(workbook[2].external);
  // An external target is kept as written and is not joined to xl/.
  EXPECT_EQ(workbook[2].target, "https://example.org/a");
  // Having no relationships part gives an empty list, not an error.
  EXPECT_TRUE(package.relationships("xl/worksheets/sheet1.xml").empty());
  EXPECT_EQ(package.content_type("xl/workbook.xml"), "main");
  // This part is not in the package: the answer comes from the extension's default alone. The
  // override wins for the workbook above, and png has neither.
  EXPECT_EQ(package.content_type("xl/other.xml"), "application/xml");
  EXPECT_EQ(package.content_type("xl/media/image.png"), std::nullopt);
  EXPECT_EQ(package.parts_with_content_type("main"), std::vector<std::string>{"xl/workbook.xml"});
}

TEST(ResolvePartName, HandlesRelativeAbsoluteAndDotSegments) {
  // Each case is source part, target, expected name. Surplus ".." segments stop at the package
  // root, a backslash separates like a slash, and a fragment is cut off.
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"xl/workbook.xml", "worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
      {"xl/workbook.xml", "/xl/worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
      {"xl/worksheets/sheet1.xml", "../drawings/d.xml", "xl/drawings/d.xml"},
      {"xl/workbook.xml", "../../../../etc/passwd", "etc/passwd"},
      {"", "xl/workbook.xml", "xl/workbook.xml"},
      {"xl/workbook.xml", "worksheets\\sheet1.xml", "xl/worksheets/sheet1.xml"},
      {"xl/workbook.xml", "a%20b.xml#frag", "xl/a b.xml"},
  };
  for (const auto& [source, target, expected] : cases) EXPECT_EQ(resolve_part_name(source, target), expected) << target;
}

TEST(ZipPackage, RefusesPartsBeyondTheSizeLimit) {
  const std::string path = write_zip("big.zip", {{"big.xml", std::string(300'000, 'a')}, {"small.xml", "ok"}});
  PackageLimits limits;
  limits.max_part_size = 200'000;
  ZipPackage package(path, limits);
  // The small part stays readable beside an oversized one, so the limit must be applied part by
  // part and not fail the whole package on opening.
  EXPECT_EQ(package.read_part("small.xml"), "ok");
  try {
    package.read_part("big.xml");
    FAIL() << "expected a ValueError";
  } catch (const ValueError& error) {
    EXPECT_NE(std::string(error.what()).find("zip bomb"), std::string::npos) << error.what();
  }
}

TEST(ZipPackage, RefusesPartsWithAnExtremeCompressionRatio) {
  // Two million equal bytes deflate to a few kilobytes: a ratio far above 100.
  const std::string path = write_zip("ratio.zip", {{"bomb.xml", std::string(2'000'000, ' ')}});
  PackageLimits limits;
  // The ratio counts only for parts larger than this threshold: 2,000,000 bytes exceed 1,000,000
  // and are refused, while the threshold of 4,000,000 below lets the same part through.
  limits.ratio_threshold = 1'000'000;
  limits.max_compression_ratio = 100;
  EXPECT_THROW(ZipPackage(path, limits).read_part("bomb.xml"), ValueError);
  // Below the threshold any ratio passes; with the default limits the part reads normally.
  limits.ratio_threshold = 4'000'000;
  EXPECT_EQ(ZipPackage(path, limits).read_part("bomb.xml").size(), 2'000'000u);
  EXPECT_EQ(ZipPackage(path).read_part("bomb.xml").size(), 2'000'000u);
}

TEST(ZipPackage, StreamsAPartInChunks) {
  std::string data;
  // The numbers differ, so a lost, repeated or swapped chunk shows in the comparison. The text
  // comes to 588,890 bytes, at least 589 reads of the 1000-byte buffer.
  for (int i = 0; i < 100'000; ++i) data += std::to_string(i) + ",";
  ZipPackage package(write_zip("stream.zip", {{"data.txt", data}}));
  PartStream stream = package.open_part("data.txt");
  std::string read;
  char buffer[1000];
  while (const size_t count = stream.read(buffer, sizeof buffer)) read.append(buffer, count);
  EXPECT_EQ(read, data);
  // Reading again after the end must go on returning 0.
  EXPECT_EQ(stream.read(buffer, sizeof buffer), 0u);
}

// Parts read side by side jump between places of the file: every byte must still come from its
// own part, whether the file is read whole (a small one) or a window at a time (one of more than
// 16 MiB, made of bytes that do not compress).
TEST(ZipPackage, PartsReadSideBySideKeepTheirOwnBytes) {
  // A fixed seed gives the same bytes in each run, so a failure can be repeated.
  std::mt19937 random(7);
  const auto noise = [&](size_t size) {
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(random());
    return out;
  };
  // The filler lies between the two parts read in turn; 17 MiB of it takes the file past the 16
  // MiB mark, 1000 bytes leaves it small.
  for (const size_t filler : {size_t{1000}, size_t{17} << 20}) {
    const std::string first = noise(300'000), second = noise(200'001);
    ZipPackage package(write_zip("side_by_side.zip", {{"first.bin", first}, {"filler.bin", noise(filler)},
                                                      {"second.bin", second}}));
    PartStream a = package.open_part("first.bin");
    PartStream b = package.open_part("second.bin");
    std::string read_a, read_b;
    char buffer[777];
    for (bool more = true; more;) {
      // Both streams share one buffer, so its bytes must be appended before the other stream
      // reads.
      const size_t from_a = a.read(buffer, sizeof buffer);
      read_a.append(buffer, from_a);
      const size_t from_b = b.read(buffer, sizeof buffer);
      read_b.append(buffer, from_b);
      // The parts differ in length, so one stream ends first and is read on at its end, where it
      // must keep giving 0 until the other is done.
      more = from_a > 0 || from_b > 0;
    }
    EXPECT_EQ(read_a, first) << filler;
    EXPECT_EQ(read_b, second) << filler;
    EXPECT_EQ(package.read_part("filler.bin").size(), filler);
  }
}

}  // namespace
}  // namespace sorvane::platform::ooxml

namespace sorvane::platform::ooxml {
namespace {

// Goes through a file so that the in-memory tests get archives from the same writer as the others.
std::string zip_bytes(const std::string& name, const testing::Parts& parts) {
  std::ifstream in(testing::write_zip(name, parts), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ZipPackageInMemory, ListsEveryEntryInOrderAndReadsItUnderTheLimits) {
  const std::string bytes =
      zip_bytes("memory.zip", {{"b.json", "{}"}, {"tables/", ""}, {"tables/x.csv", std::string(100, 'x')}});
  const ZipPackage package(ZipPackage::InMemory{}, bytes, "result");
  // The folder entry "tables/" is listed too and takes index 1, which makes x.csv entry 2. The
  // extra parentheses keep the macro from splitting its arguments at the commas within the braces.
  EXPECT_EQ(package.entry_names(), (std::vector<std::string>{"b.json", "tables/", "tables/x.csv"}));
  PartStream stream = package.open_entry(2);
  char buffer[256];
  EXPECT_EQ(stream.read(buffer, sizeof buffer), 100u);

  PackageLimits tight;
  tight.max_part_size = 10;
  const ZipPackage bounded(ZipPackage::InMemory{}, bytes, "result", tight);
  // Construction under the tight limit succeeds; the 100-byte entry is refused when it is opened,
  // before a read.
  EXPECT_THROW(bounded.open_entry(2), ValueError);
  EXPECT_THROW(ZipPackage(ZipPackage::InMemory{}, "not a zip", "result"), ValueError);
  EXPECT_THROW(ZipPackage(ZipPackage::InMemory{}, "", "result"), ValueError);
}

}  // namespace
}  // namespace sorvane::platform::ooxml
