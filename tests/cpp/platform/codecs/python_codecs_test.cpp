/*
 * Checks the lookup from an encoding name, in the many spellings Python accepts, to a codec entry
 * with one canonical name. Names that are unknown, or that stand for something other than a
 * readable text encoding, must raise `LookupError`. For single-byte codecs the entry's table,
 * indexed by the byte, is sampled as well.
 */
#include "platform/codecs/python_codecs.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/codec_errors.hpp"

namespace sorvane::platform::codecs {
namespace {

TEST(PythonCodecs, EverySpellingOfTheRegistryFindsItsCodec) {
  // The spellings vary in case, separators, outer spaces and aliases; a bare number such as 866
  // finds its code page.
  const std::pair<const char*, const char*> spellings[] = {
      {"latin-1", "iso8859-1"}, {"iso8859_1", "iso8859-1"}, {"L1", "iso8859-1"},   {" Latin 1 ", "iso8859-1"},
      {"UTF_8", "utf-8"},       {"u8", "utf-8"},            {"866", "cp866"},       {"windows-1252", "cp1252"},
      {"sjis", "shift_jis"},    {"ms.kanji", "cp932"},      {"mac_roman", "mac-roman"}, {"UTF-16BE", "utf-16-be"},
  };
  for (const auto& [spelling, name] : spellings) EXPECT_EQ(text_codec(spelling).name, name) << spelling;
}

TEST(PythonCodecs, RefusesNamesItCannotRead) {
  for (const char* name : {"no-such-set", "rot13", "base64", "idna", ""})
    EXPECT_THROW(text_codec(name), LookupError) << name;
  // The explicit length keeps the NUL in the name, so it must not be cut down to a valid "utf-8".
  EXPECT_THROW(text_codec(std::string_view("utf-8\0", 6)), LookupError);
  try {
    text_codec("hex");
    FAIL();
  } catch (const LookupError& error) {
    EXPECT_STREQ(error.what(), "the encoding 'hex' (hex) names no text this library can read");
  }
}

TEST(PythonCodecs, SingleByteTablesAreTheRegistrysOwn) {
  const Codec& cp1252 = text_codec("cp1252");
  // Stops the test here if the codec is of another kind, before its table is read.
  ASSERT_EQ(cp1252.kind, CodecKind::SingleByte);
  EXPECT_EQ(cp1252.table[0x80], u'\u20ac');
  EXPECT_EQ(cp1252.table[0x81], 0xFFFE);  // maps to nothing
  EXPECT_EQ(text_codec("cp437").table[0x7f], 0x7f);
}

}  // namespace
}  // namespace sorvane::platform::codecs
