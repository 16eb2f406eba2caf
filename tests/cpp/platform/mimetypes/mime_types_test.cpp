/*
 * Checks the mapping between file names and MIME types in both directions. Guessing from a name
 * gives a type and a separate encoding, while guessing an extension gives the first one listed for
 * a type. Text in the mime.types format and add_type calls change the built-in tables of one
 * MimeTypes object, so the order of these calls matters to the results.
 */
#include "platform/mimetypes/mime_types.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace sorvane::platform::mimetypes {
namespace {

using Maybe = std::optional<std::string>;

// An expected nullopt means that no answer is given, which is not the same as an empty string.
struct GuessCase {
  std::string url;
  Maybe type;
  Maybe encoding;
};

TEST(MimeTypes, GuessesFromTheNameAsTheHostDoes) {
  const MimeTypes types;  // the built-in tables only
  const GuessCase cases[] = {
      {"report.pdf", "application/pdf", std::nullopt},
      {"Report.PDF", "application/pdf", std::nullopt},          // types: case-insensitive
      {"d/archive.tar.gz", "application/x-tar", "gzip"},
      {"archive.tgz", "application/x-tar", "gzip"},             // suffix map
      {"drawing.svgz", "image/svg+xml", "gzip"},
      {"old.tar.Z", "application/x-tar", "compress"},
      {"old.tar.z", std::nullopt, std::nullopt},                // encodings: case-sensitive
      {"notes.txt.br", "text/plain", "br"},
      {".profile", std::nullopt, std::nullopt},
      {"dir.v2/README", std::nullopt, std::nullopt},
      {"clip.unknownext", std::nullopt, std::nullopt},
      {"data:text/html;base64,PGI+", "text/html", std::nullopt},
      {"data:;base64,AAAA", "text/plain", std::nullopt},
      {"data:nocomma", std::nullopt, std::nullopt},
      {"http://host/path/song.mp3", "audio/mpeg", std::nullopt},
  };
  // In old.tar.Z the .Z gives the encoding and .tar the type. In old.tar.z the lower-case .z is no
  // encoding, so it is taken as the extension itself, and being unknown it leaves both answers
  // empty.
  for (const auto& c : cases) {
    const Guess guess = types.guess_type(c.url);
    EXPECT_EQ(guess.type, c.type) << c.url;
    EXPECT_EQ(guess.encoding, c.encoding) << c.url;
  }
}

TEST(MimeTypes, SystemFilesOverrideAndCommentsEndALine) {
  MimeTypes types;
  // A line holds a type and then its extensions, separated by spaces or tabs. A type without
  // extensions is accepted and adds no mapping.
  types.read_text(
      "# a comment line\n"
      "application/x-own  own  ownx # comment words ignored\n"
      "text/x-override\tpdf\n"
      "text/x-upper UP\n"
      "lonely/type\n");
  EXPECT_EQ(types.guess_type("a.own").type, "application/x-own");
  EXPECT_EQ(types.guess_type("a.OWNX").type, "application/x-own");
  EXPECT_EQ(types.guess_type("a.pdf").type, "text/x-override");
  EXPECT_EQ(types.guess_type("a.UP").type, std::nullopt);  // kept as written, looked up lower-cased
  EXPECT_EQ(types.guess_type("a.comment").type, std::nullopt);
}

TEST(SplitExtension, LeadingDotsStartNoExtension) {
  // Only the last extension is returned, with its dot; a final dot counts as an extension of its
  // own, and dots in directory names do not count.
  EXPECT_EQ(split_extension("a/b.tar.gz").second, ".gz");
  EXPECT_EQ(split_extension("..hidden").second, "");
  EXPECT_EQ(split_extension("..hidden.txt").second, ".txt");
  EXPECT_EQ(split_extension("notes.").second, ".");
  EXPECT_EQ(split_extension("dir.d/file").second, "");
}

}  // namespace
}  // namespace sorvane::platform::mimetypes

namespace sorvane::platform::mimetypes {
namespace {

TEST(MimeTypes, GuessesTheFirstExtensionOfAType) {
  MimeTypes types;
  EXPECT_EQ(types.guess_extension("image/jpeg"), ".jpg");
  EXPECT_EQ(types.guess_extension("APPLICATION/PDF"), ".pdf");
  EXPECT_EQ(types.guess_extension("application/octet-stream"), ".bin");
  EXPECT_EQ(types.guess_extension("application/x-made-up"), "");
  // A file adds extensions after the built-in ones; a type first seen there gets its first.
  types.read_text("image/jpeg jfif\napplication/x-made-up mu mu2\n");
  EXPECT_EQ(types.guess_extension("image/jpeg"), ".jpg");
  EXPECT_EQ(types.guess_extension("application/x-made-up"), ".mu");
  // An extension moved to another type stays listed under the first one, as the host keeps it.
  types.add_type("text/x-other", ".mu");
  EXPECT_EQ(types.guess_extension("application/x-made-up"), ".mu");
  // add_type adds the extension to the new type without taking it from the old one, so both types
  // now give .mu.
  EXPECT_EQ(types.guess_extension("text/x-other"), ".mu");
}

}  // namespace
}  // namespace sorvane::platform::mimetypes
