// The validators on native inputs: the paths the Python surface does not reach (a library
// that cannot be loaded, the native pipeline) and the stream positions they leave.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "base/errors.hpp"
#include "base/text_file.hpp"
#include "sorvane/validator/character_count_validator.hpp"
#include "sorvane/validator/file_size_validator.hpp"
#include "sorvane/validator/media_duration_validator.hpp"
#include "sorvane/validator/model/memory_input_stream.hpp"
#include "sorvane/validator/model/validator_input.hpp"
#include "sorvane/validator/page_count_validator.hpp"
#include "sorvane/validator/pipeline_validator.hpp"

namespace sorvane::validator {
namespace {

// The trailing slash lets tests append a bare file name. The joined string is also compared with
// the stream's name, which must be the path exactly as it was passed in.
const std::string FIXTURES = std::string(SORVANE_FIXTURES) + "/validator/";

// Wraps bytes in a stream so a test needs no file on disk. The order matters: the name is built
// before the extension is moved away, and the size is read before the bytes are moved into the
// stream.
model::ValidatorInput memory_input(std::string bytes, std::string extension) {
  model::ValidatorInput input;
  input.name = "memory." + extension;
  input.extension = std::move(extension);
  input.size = static_cast<int64_t>(bytes.size());
  input.file = std::make_shared<model::MemoryInputStream>(std::move(bytes));
  return input;
}

TEST(ValidatorInput, FromPathDescribesAndOpensTheFile) {
  model::ValidatorInput input = model::ValidatorInput::from_path(FIXTURES + "three_pages.pdf");
  EXPECT_EQ(input.name, "three_pages.pdf");
  EXPECT_EQ(input.extension, "pdf");
  EXPECT_EQ(input.content_type, "application/pdf");
  EXPECT_EQ(input.file->name(), FIXTURES + "three_pages.pdf");
  EXPECT_EQ(input.file->tell(), 0);
  input.close();
  // The second close checks that closing an already closed input does not throw.
  input.close();
  EXPECT_TRUE(input.file->closed());
  EXPECT_THROW(model::ValidatorInput::from_path(FIXTURES + "missing.pdf"), OSError);
}

TEST(ValidatorInput, ExtensionsAreLowerCasedWithoutLeadingDots) {
  EXPECT_EQ(model::extension_of("Report.PDF"), "pdf");
  EXPECT_EQ(model::extension_of(".profile"), "");
  EXPECT_EQ(model::extension_of("notes."), "");
  // Lower-casing has to work beyond ASCII; a plain byte-wise ASCII conversion would leave these
  // two letters unchanged.
  EXPECT_EQ(model::extension_of("FILE.ÄÖ"), "äö");
}

// Replaces the library lookup with a load of a name that should not exist, so the failure path
// runs even where MediaInfo is installed.
class NoLibrary : public MediaDurationValidator {
 protected:
  std::shared_ptr<const platform::mediainfo::MediaInfoLibrary> media_library() const override {
    return platform::mediainfo::MediaInfoLibrary::load({"libsorvane-no-such-library.so.9"});
  }
};

TEST(MediaDurationValidator, AMissingLibraryIsAMissingFeatureOnlyWhenMeasuring) {
  NoLibrary validator;
  model::ValidatorInput wav = memory_input(base::read_file_bytes(FIXTURES + "tone.wav"), "wav");
  try {
    validator.validate(wav);
    ADD_FAILURE() << "no error";
  } catch (const MissingFeatureError& error) {
    EXPECT_STREQ(error.what(),
                 "Duration validation requires pymediainfo. Install the extra sorvane[audio] or sorvane[video].");
  }
  // With only mp3 applicable, the same wav input passes without the library being needed, so the
  // error belongs to measuring and not to construction.
  validator.applicable_extensions = std::vector<std::string>{"mp3"};
  EXPECT_TRUE(validator.validate(wav).is_valid);
}

TEST(MediaDurationValidator, NanLimitIsRefused) {
  // Every ordered comparison with NaN is false, so such a limit could not be compared meaningfully
  // with a duration.
  EXPECT_THROW(MediaDurationValidator(std::nan("")), ValueError);
}

TEST(PageCountValidator, RewindsAfterAFailedCount) {
  model::ValidatorInput input = memory_input(base::read_file_bytes(FIXTURES + "truncated.pdf"), "pdf");
  EXPECT_THROW(PageCountValidator().validate(input), ValueError);
  EXPECT_EQ(input.file->tell(), 0);
}

TEST(CharacterCountValidator, LeavesTheStreamAfterTheLastPieceOnBadUtf8) {
  CharacterCountValidator validator(100);
  validator.set_chunk_size_bytes(4);
  model::ValidatorInput input = memory_input("abcdefg\xff" "xyz", "txt");
  EXPECT_THROW(validator.validate(input), DecodeError);
  // Reads of 4 bytes give "abcd", then "efg" plus 0xff, which is never valid in UTF-8. The error
  // comes in the second piece, so the position stays at 2 * 4 = 8, with "xyz" unread and no
  // rewind.
  EXPECT_EQ(input.file->tell(), 8);
}

TEST(PipelineValidator, StopsAfterAStoppingFailure) {
  PipelineValidator pipeline;
  pipeline.add_validator(std::make_shared<FileSizeValidator>(100))
      .add_validator(std::make_shared<CharacterCountValidator>(3, true))
      .add_validator(std::make_shared<PageCountValidator>());
  model::ValidatorInput input = memory_input("abcdefg", "txt");
  const auto results = pipeline.validate(input);
  // Seven bytes pass the limit of 100, then seven characters exceed 3 and stop the run, so the
  // page count adds no third result. ASSERT ends the test here on a mismatch, before results[1] is
  // indexed.
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1].source_validator, "CharacterCountValidator");
  EXPECT_FALSE(results[1].is_valid);
  EXPECT_EQ(results[1].params["character_count_input_character_count"], 7);
}

}  // namespace
}  // namespace sorvane::validator
