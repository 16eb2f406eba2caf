/*
 * Runs parse_csv over tables of good and broken text, then read_csv over files written to a
 * temporary directory. A good case compares both the column labels and all cells, while a broken
 * one must throw a ValueError with exactly the expected message. The file tests add what matters
 * only once bytes come from disk: decoding from a named encoding, the byte position of a decoding
 * fault, the file name in messages, and errors from the operating system.
 */
#include "platform/dataframe/csv_reader.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/codec_errors.hpp"
#include "base/errors.hpp"

namespace sorvane::platform::dataframe {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Copies the table into nested vectors so that one EXPECT_EQ compares its whole shape. Cells are
// read up to table.columns(), so padding shows up as empty strings. A table without rows gives an
// empty result whatever its width, which is why the labels are compared separately.
Rows rows_of(const CellTable& table) {
  Rows out;
  for (size_t r = 0; r < table.rows(); ++r) {
    out.emplace_back();
    for (size_t c = 0; c < table.columns(); ++c) out.back().emplace_back(table.cell(r, c));
  }
  return out;
}

// Without a header argument the first row is data and the labels stay empty.
CsvReadOptions with(std::string separator, std::optional<long long> header = std::nullopt) {
  CsvReadOptions options;
  options.separator = std::move(separator);
  options.header = header;
  return options;
}

// Expected rows are written as padded: a row shorter than the table's width is listed with its
// trailing empty strings.
struct ParseCase {
  const char* name;
  std::string input;
  CsvReadOptions options;
  std::vector<std::string> labels;
  Rows rows;
};

// The header option is a zero-based index over the lines that are not blank. In "header below
// skipped rows" x is 0, long,row,here is 1 and a,b is 2. The skipped three-cell row does not set
// the width; the header does, so the row 1 is padded to two cells.
TEST(CsvReader, ParsesCellsAsText) {
  const std::vector<ParseCase> cases = {
      {"quotes", "\"a\"\"b\",\"c\nd\"\n1,2\n", with(","), {}, {{"a\"b", "c\nd"}, {"1", "2"}}},
      {"separator inside quotes", "\"x,y\",\"\"\n", with(","), {}, {{"x,y", ""}}},
      {"quote inside an unquoted cell", "ab\"c,d\n", with(","), {}, {{"ab\"c", "d"}}},
      {"line ends", "a,b\r\n1,2\r3,4\n5,6", with(","), {}, {{"a", "b"}, {"1", "2"}, {"3", "4"}, {"5", "6"}}},
      {"line breaks in quotes kept", "\"x\r\ny\",\"p\rq\"\r\n", with(","), {}, {{"x\r\ny", "p\rq"}}},
      {"no conversion", "007,NA,null, ,1.50\n", with(","), {}, {{"007", "NA", "null", " ", "1.50"}}},
      {"trailing separator", "a,\n,b\n", with(","), {}, {{"a", ""}, {"", "b"}}},
      // Blank lines: no field, or one field of white space only (quoted or not); a line of
      // separators holds empty cells and stays.
      {"blank lines", "a,b\n\n  \n\"\"\n\t\n,\n1,2\n\n", with(","), {}, {{"a", "b"}, {"", ""}, {"1", "2"}}},
      {"shorter rows padded", "a,b,c\n1\n2,3\n", with(","), {}, {{"a", "b", "c"}, {"1", "", ""}, {"2", "3", ""}}},
      {"byte order mark dropped before quoting", "\xef\xbb\xbf\"a,b\",c\n", with(","), {}, {{"a,b", "c"}}},
      {"second byte order mark kept", "\xef\xbb\xbf\xef\xbb\xbf" "a\n", with(","), {}, {{"\xef\xbb\xbf" "a"}}},
      {"nul byte kept", std::string("a\0b,c\n", 6), with(","), {}, {{std::string("a\0b", 3), "c"}}},
      {"tab", "a\tb,c\n", with("\t"), {}, {{"a", "b,c"}}},
      {"pipe", "a|b\n", with("|"), {}, {{"a", "b"}}},
      {"space", "a  b\n \n", with(" "), {}, {{"a", "", "b"}, {"", "", ""}}},
      {"multi-byte separator", "a\xc2\xa7" "b\xc2\xa7\n", with("\xc2\xa7"), {}, {{"a", "b", ""}}},
      {"header row", "a,b\n1,2\n", with(",", 0), {"a", "b"}, {{"1", "2"}}},
      {"labels kept as written", "a,a,\n1,2,3\n", with(",", 0), {"a", "a", ""}, {{"1", "2", "3"}}},
      {"header below skipped rows", "x\n\nlong,row,here\na,b\n1\n", with(",", 2), {"a", "b"}, {{"1", ""}}},
      {"header only", "a,b\n", with(",", 0), {"a", "b"}, {}},
  };
  // All cases share this loop, so the streamed name is what tells which one failed.
  for (const auto& c : cases) {
    const CellTable table = parse_csv(c.input, c.options);
    EXPECT_EQ(table.labels(), c.labels) << c.name;
    EXPECT_EQ(rows_of(table), c.rows) << c.name;
  }
}

struct ErrorCase {
  const char* name;
  std::string input;
  CsvReadOptions options;
  std::string message;
};

TEST(CsvReader, RefusesBrokenInput) {
  const std::vector<ErrorCase> cases = {
      {"longer row", "a,b\n1,2,3\n", with(","),
       "Cannot read the CSV text: line 2 has 3 fields where the first row (line 1) has 2"},
      // Lines are counted in the file, line breaks inside quoted cells and blank lines included.
      {"longer row after a quoted break", "\na,b\n\"x\ny\",2\n\n1,2,3\n", with(","),
       "Cannot read the CSV text: line 6 has 3 fields where the first row (line 2) has 2"},
      {"longer row under a header", "skipped\n\na\n1,2\n", with(",", 1),
       "Cannot read the CSV text: line 4 has 2 fields where the header (line 3) has 1"},
      {"text after a closing quote", "a\n\"ab\"c,d\n", with(","), "',' expected after '\"' in line 2"},
      {"unclosed quote", "a\n\"abc\n", with(","),
       "unexpected end of data: the quoted field opened in line 2 is not closed"},
      {"empty", "", with(","), "No columns to parse from file"},
      {"blank only", "\n \r\n\n", with(","), "No columns to parse from file"},
      {"byte order mark only", "\xef\xbb\xbf", with(","), "No columns to parse from file"},
      {"header past the end", "a,b\n1,2\n\n", with(",", 2), "Passed header=2, but only 2 lines in file"},
      {"negative header", "a\n", with(",", -1),
       "Passing negative integer to header is invalid. For no header, use header=None instead"},
      {"empty separator", "a\n", with(""), "sep must be a single character, got ''"},
      {"long separator", "a\n", with("::"), "sep must be a single character, got '::'"},
      {"broken separator", "a\n", with("\xc3"), "sep must be a single character, got '\\xc3'"},
      {"quote separator", "a\n", with("\""), "sep must not be the quote character '\"'"},
      {"line break separator", "a\n", with("\n"), "sep must not be a line break"},
  };
  for (const auto& c : cases) {
    try {
      parse_csv(c.input, c.options);
      // ADD_FAILURE does not leave the test, so the remaining cases still run after one that fails
      // to throw.
      ADD_FAILURE() << c.name << ": no error";
    } catch (const ValueError& error) {
      EXPECT_EQ(error.what(), c.message) << c.name;
    }
  }
}

// Gives each test its own directory, so file names can repeat between tests without clashing.
class CsvFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/csv_reader_test_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ + "/" + name;
    // Binary mode keeps line ends and encoded bytes as given. The temporary stream closes at the
    // end of this statement, so the file is complete before its path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string dir_;
};

TEST_F(CsvFile, DecodesTheNamedEncoding) {
  CsvReadOptions options;
  options.encoding = "latin-1";
  // Byte 0xE9 is U+00E9 in Latin-1, which comes out as the two UTF-8 bytes C3 A9: cells are UTF-8
  // whatever the file's encoding.
  EXPECT_EQ(rows_of(read_csv(write("latin.csv", "a,\xe9\n"), options)), (Rows{{"a", "\xc3\xa9"}}));
  // UTF-16 with a byte order mark, and without one read little-endian as the host does.
  options.encoding = "utf-16";
  // The explicit lengths, 10 here and 8 below, are needed because the text contains NUL bytes, at
  // which a plain literal would be cut off.
  EXPECT_EQ(rows_of(read_csv(write("bom16.csv", std::string("\xfe\xff\0a\0,\0b\0\n", 10)), options)),
            (Rows{{"a", "b"}}));
  EXPECT_EQ(rows_of(read_csv(write("le16.csv", std::string("a\0,\0b\0\n\0", 8)), options)), (Rows{{"a", "b"}}));
  // Encoding names match regardless of case and of underscore or hyphen.
  options.encoding = "UTF_8";
  EXPECT_EQ(rows_of(read_csv(write("u8.csv", "\xe2\x82\xac\n"), options)), (Rows{{"\xe2\x82\xac"}}));
}

// Positions are byte offsets into the file, with an exclusive end. The line a,b and its line feed
// take offsets 0 to 3, so the bad byte spans 4 to 5.
TEST_F(CsvFile, ReportsUndecodableBytesWithTheirPosition) {
  const std::string path = write("bad.csv", "a,b\n\xff,2\n");
  try {
    read_csv(path, {});
    FAIL() << "no error";
  } catch (const DecodeError& error) {
    EXPECT_EQ(error.encoding(), "utf-8");
    EXPECT_EQ(error.start(), 4u);
    EXPECT_EQ(error.end(), 5u);
    EXPECT_EQ(error.reason(), "invalid start byte");
    EXPECT_STREQ(error.what(), "'utf-8' codec can't decode byte 0xff in position 4: invalid start byte");
  }
  CsvReadOptions ascii;
  ascii.encoding = "ascii";
  try {
    read_csv(write("ascii.csv", "ab\n\xe9\n"), ascii);
    FAIL() << "no error";
  } catch (const DecodeError& error) {
    EXPECT_EQ(error.encoding(), "ascii");
    EXPECT_EQ(error.start(), 3u);
    EXPECT_EQ(error.end(), 4u);
  }
}

// The same complaint as from parse_csv, but with the quoted path in place of "text".
TEST_F(CsvFile, ALongerRowIsRefusedNamingTheFile) {
  const std::string path = write("ragged.csv", "id\n1,2,3,4,5,6,7\n");
  try {
    read_csv(path, {});
    FAIL() << "no error";
  } catch (const ValueError& error) {
    EXPECT_EQ(error.what(), "Cannot read the CSV file '" + path + "': line 2 has 7 fields where the first row (line 1) has 1");
  }
}

TEST_F(CsvFile, FileAndEncodingErrors) {
  try {
    read_csv(dir_ + "/missing.csv", {});
    FAIL() << "no error";
  } catch (const OSError& error) {
    EXPECT_EQ(error.error_number(), ENOENT);
    EXPECT_EQ(error.path(), dir_ + "/missing.csv");
  }
  try {
    // A directory has to be reported as an error and must not pass for an empty file.
    read_csv(dir_, {});
    FAIL() << "no error";
  } catch (const OSError& error) {
    EXPECT_EQ(error.error_number(), EISDIR);
  }
  CsvReadOptions unknown;
  unknown.encoding = "no-such-encoding";
  try {
    // The file exists and is readable, so only the encoding name can be the cause.
    read_csv(write("x.csv", "a\n"), unknown);
    FAIL() << "no error";
  } catch (const LookupError& error) {
    EXPECT_STREQ(error.what(), "unknown encoding: no-such-encoding");
  }
}

}  // namespace
}  // namespace sorvane::platform::dataframe
