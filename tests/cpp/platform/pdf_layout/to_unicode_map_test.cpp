/*
 * Feeds CMap programs to ToUnicodeMap and looks codes up in the result, then checks which
 * character collection cmap_collection gives for a CMap name. A case supplies only its entries;
 * program sets them in a fixed frame, the constructor takes the whole text, and text_of turns the
 * lookup into a string that can be compared. Across the cases, later entries replace earlier ones,
 * a broken entry costs only itself, and codes from MAX_CODES upward have no text.
 */
#include "platform/pdf_layout/to_unicode_map.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pdf_layout/cid_collections.hpp"

namespace sorvane::platform::pdf_layout {
namespace {

// The frame announces one code space range whatever it is given. With an empty code_space the
// section stands there with nothing in it, and the entries must still be read.
std::string program(const std::string& code_space, const std::string& body) {
  return "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
         "/CMapName /Adobe-Identity-UCS def /CMapType 2 def\n1 begincodespacerange " +
         code_space + " endcodespacerange\n" + body + "\nendcmap CMapName currentdict /CMap defineresource pop end end";
}

std::string text_of(const ToUnicodeMap& map, uint32_t code) {
  // The lookup gives null for a code without text. The marker lets a case expect that absence in
  // the same table as real texts.
  const std::string* text = map.text(code);
  return text ? *text : "<none>";
}

TEST(ToUnicodeMap, ReadsEveryEntryByItsCodeWhateverTheCodeSpace) {
  struct Case {
    const char* what;
    std::string code_space;
    std::string body;
    std::vector<std::pair<uint32_t, std::string>> expected;
  };
  // A range adds the code's distance from its start to its text: 0x100 is 2 past 0xFE, so 0x41
  // becomes 0x43, "C". Texts are UTF-16 in big-endian order, so <D83DDE00> joins into the single
  // code point U+1F600, while half a pair or a leftover byte becomes U+FFFD. When a list of texts
  // runs out, the remaining codes stay unmapped instead of counting on from the last text.
  const std::vector<Case> cases = {
      {"two-byte codes in a one-byte code space", "<00> <FF>",
       "3 beginbfchar <0024> <0044> <02D6> <FF1A> <54FE> <9ECE> endbfchar",
       {{0x24, "D"}, {0x2D6, "："}, {0x54FE, "黎"}, {0x2D7, "<none>"}}},
      {"no code space at all", "", "1 beginbfchar <3993> <8363> endbfchar", {{0x3993, "荣"}}},
      {"a range counts its text up, across the last byte of its codes", "<0000> <FFFF>",
       "1 beginbfrange <00FE> <0101> <0041> endbfrange", {{0xFE, "A"}, {0xFF, "B"}, {0x100, "C"}, {0x101, "D"}, {0x102, "<none>"}}},
      {"a range of texts", "<0000> <FFFF>", "1 beginbfrange <0010> <0012> [<0066> <00660069> <D83DDE00>] endbfrange",
       {{0x10, "f"}, {0x11, "fi"}, {0x12, "😀"}}},
      {"a range with fewer texts than codes", "<0000> <FFFF>", "1 beginbfrange <0010> <0013> [<0061>] endbfrange",
       {{0x10, "a"}, {0x11, "<none>"}}},
      {"a ligature and a surrogate pair", "<00> <FF>", "2 beginbfchar <01> <00660066006C> <02> <D835DC00> endbfchar",
       {{1, "ffl"}, {2, "𝐀"}}},
      {"a lone surrogate and an odd byte", "<00> <FF>", "2 beginbfchar <01> <D800> <02> <004100> endbfchar",
       {{1, "\uFFFD"}, {2, "A\uFFFD"}}},
      {"a text of one byte names that code point", "<00> <FF>", "1 beginbfchar <41> <E9> endbfchar", {{0x41, "é"}}},
      {"the entry written last wins", "<00> <FF>",
       "1 beginbfrange <41> <43> <0061> endbfrange 1 beginbfchar <42> <0058> endbfchar", {{0x41, "a"}, {0x42, "X"}, {0x43, "c"}}},
      {"sections of other kinds pass unread", "<00> <FF>",
       "1 begincidrange <41> <43> 100 endcidrange 1 beginbfchar <44> <0064> endbfchar", {{0x41, "<none>"}, {0x44, "d"}}},
      {"a broken entry does not stop the reading", "<00> <FF>",
       "3 beginbfchar <41> /oops <42> <0062> <0102030405> <0063> endbfchar 1 beginbfchar <43> <0063> endbfchar",
       {{0x41, "<none>"}, {0x42, "b"}, {0x43, "c"}}},
  };
  for (const Case& c : cases) {
    const ToUnicodeMap map(program(c.code_space, c.body));
    for (const auto& [code, text] : c.expected) EXPECT_EQ(text_of(map, code), text) << c.what << ", code " << code;
  }
}

TEST(ToUnicodeMap, RangesOverTheWholeCodeSpaceAreCutToTheirBounds) {
  // A range over all 32-bit codes, many more over the same codes, then a single entry: the
  // map keeps the lowest codes only, and the entry written last still wins.
  std::string body = "1 beginbfrange <00000000> <FFFFFFFF> <0041> endbfrange\n";
  // Each of these ranges covers 65,536 codes, code 5 among them, so "C" can only come from the
  // single entry that follows.
  for (int i = 0; i < 64; ++i) body += "1 beginbfrange <0000> <FFFF> <0042> endbfrange\n";
  body += "1 beginbfchar <0005> <0043> endbfchar";
  const ToUnicodeMap map(program("<0000> <FFFF>", body));
  EXPECT_NE(map.text(0), nullptr);
  EXPECT_EQ(text_of(map, 5), "C");
  // The first range covers each 32-bit code, so what is missing from MAX_CODES on was cut by the
  // map and not left out by the program.
  EXPECT_NE(map.text(ToUnicodeMap::MAX_CODES - 1), nullptr);
  EXPECT_EQ(map.text(ToUnicodeMap::MAX_CODES), nullptr);
  EXPECT_EQ(map.text(0xFFFFFFFF), nullptr);
}

TEST(ToUnicodeMap, BytesThatFormNoProgramGiveAnEmptyMap) {
  // The third string starts with a zero byte, so its length of 6 is given; without it the string
  // would end up empty. The others break off inside a code or a list.
  for (const std::string& bytes : {std::string(), std::string("beginbfchar <41"), std::string("\0\xff<<[(", 6),
                                  std::string("beginbfrange <41> <42> [<0041> endbfrange")})
    EXPECT_TRUE(ToUnicodeMap(bytes).empty()) << bytes;
}

TEST(CmapCollection, NamesTheCollectionOfEachPredefinedFamily) {
  // "GBKX" and "H-" begin like known names yet give no collection, so a match on the beginning
  // alone is not enough. The Identity maps give an empty string too, as their names tie them to no
  // collection.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"H", "Adobe-Japan1"},          {"V", "Adobe-Japan1"},          {"90ms-RKSJ-H", "Adobe-Japan1"},
      {"90msp-RKSJ-V", "Adobe-Japan1"}, {"EUC-H", "Adobe-Japan1"},    {"UniJIS-UCS2-H", "Adobe-Japan1"},
      {"UniJIS-UTF16-V", "Adobe-Japan1"}, {"GBK-EUC-H", "Adobe-GB1"}, {"GB-EUC-V", "Adobe-GB1"},
      {"UniGB-UCS2-H", "Adobe-GB1"},  {"GBK2K-H", "Adobe-GB1"},       {"ETen-B5-H", "Adobe-CNS1"},
      {"B5pc-V", "Adobe-CNS1"},       {"HKscs-B5-H", "Adobe-CNS1"},   {"UniCNS-UCS2-H", "Adobe-CNS1"},
      {"KSCms-UHC-H", "Adobe-Korea1"}, {"UniKS-UCS2-H", "Adobe-Korea1"},
      {"Identity-H", ""},             {"Identity-V", ""},             {"Custom", ""},
      {"GBKX", ""},                   {"H-", ""},                     {"", ""},
  };
  for (const auto& [name, collection] : cases) EXPECT_EQ(cmap_collection(name), collection) << name;
}

}  // namespace
}  // namespace sorvane::platform::pdf_layout
