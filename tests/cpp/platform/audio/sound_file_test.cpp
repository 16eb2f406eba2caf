/*
 * Writes audio to bytes in memory and reads it back, and checks the tables that say which formats
 * and subtypes may be combined. The round trips compare channels, rate and samples, with a
 * tolerance that follows from the precision of each encoding. Names are accepted in either case.
 * Bad requests and unreadable bytes must end in an exception, while a file cut short still gives
 * the samples it holds.
 */
#include "platform/audio/sound_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/errors.hpp"

namespace sorvane::platform::audio {
namespace {

// A table is a sequence of pairs with the name first, so this is a linear, case-sensitive search.
bool has(const FormatTable& table, const std::string& name) {
  return std::any_of(table.begin(), table.end(), [&](const auto& e) { return e.first == name; });
}

TEST(SoundFile, TablesAndDefaults) {
  const FormatTable formats = available_formats();
  for (const char* name : {"WAV", "FLAC", "AIFF", "OGG", "RAW"}) EXPECT_TRUE(has(formats, name)) << name;
  const FormatTable subtypes = available_subtypes();
  for (const char* name : {"PCM_16", "PCM_24", "FLOAT", "VORBIS", "ULAW"}) EXPECT_TRUE(has(subtypes, name)) << name;
  // With a format given, the table shrinks to the subtypes which that format can hold.
  const FormatTable wav = available_subtypes(std::string("wav"));
  EXPECT_TRUE(has(wav, "PCM_16"));
  EXPECT_FALSE(has(wav, "VORBIS"));

  EXPECT_EQ(default_subtype("wav"), "PCM_16");
  EXPECT_EQ(default_subtype("OGG"), "VORBIS");
  EXPECT_EQ(default_subtype("MAT5"), "DOUBLE");
  // A known format without a default gives nullopt, while an unknown format throws. Callers have
  // to tell the two apart.
  EXPECT_EQ(default_subtype("RAW"), std::nullopt);
  EXPECT_THROW(default_subtype("XYZ"), ValueError);

  EXPECT_TRUE(check_format("WAV", std::string("pcm_16")));
  EXPECT_TRUE(check_format("flac"));
  EXPECT_FALSE(check_format("WAV", std::string("VORBIS")));
  EXPECT_FALSE(check_format("RAW"));  // no default subtype
  // Unlike default_subtype, this check answers false for an unknown format and doesn't throw.
  EXPECT_FALSE(check_format("NOPE", std::string("PCM_16")));
}

TEST(SoundFile, WritesAndReadsBackInMemory) {
  // Six interleaved values make three frames in stereo.
  const std::vector<float> samples = {0.0f, 0.5f, -0.5f, 0.25f, -1.0f, 0.999f};
  struct Case {
    const char* format;
    std::optional<std::string> subtype;
    const char* magic;
    // Allows two quantisation steps: 2 / 32767 for 16 bits and 2 / 2^23 for 24 bits. FLOAT stores
    // the values as they are, so it gets 0 and just the 1e-7 added in the comparison.
    double tolerance;
  };
  const Case cases[] = {{"WAV", std::nullopt, "RIFF", 2.0 / 32767},
                        {"wav", std::string("FLOAT"), "RIFF", 0.0},
                        {"FLAC", std::string("PCM_24"), "fLaC", 2.0 / (1 << 23)},
                        {"AIFF", std::nullopt, "FORM", 2.0 / 32767}};
  for (const auto& c : cases) {
    const std::string bytes = write_to_bytes(std::span<const float>(samples), 2, 22050, c.format, c.subtype);
    // The first four bytes identify the container, which shows that the format was really applied
    // and not merely accepted.
    ASSERT_EQ(bytes.substr(0, 4), c.magic) << c.format;
    const SoundData back = read_from_bytes(bytes);
    EXPECT_EQ(back.channels, 2);
    EXPECT_EQ(back.sample_rate, 22050);
    ASSERT_EQ(back.samples.size(), samples.size());
    for (size_t i = 0; i < samples.size(); ++i) EXPECT_NEAR(back.samples[i], samples[i], c.tolerance + 1e-7) << c.format;
  }
  // With no subtype given, the file must report the default one, PCM_16.
  const SoundData wav = read_from_bytes(write_to_bytes(std::span<const float>(samples), 1, 8000, "WAV"));
  EXPECT_EQ(wav.format, "WAV");
  EXPECT_EQ(wav.subtype, "PCM_16");
}

TEST(SoundFile, IntegerSamplesKeepTheirValues) {
  const std::vector<short> pcm = {0, 1, -1, 32767, -32768};
  const SoundData back = read_from_bytes(write_to_bytes(std::span<const short>(pcm), 1, 16000, "WAV", std::string("PCM_16")));
  ASSERT_EQ(back.samples.size(), pcm.size());
  // Samples are scaled by 32768, so -32768 reads as -1.0 and 32767 as just under 1. Dividing by a
  // power of two is exact, which allows an equality check.
  for (size_t i = 0; i < pcm.size(); ++i) EXPECT_DOUBLE_EQ(back.samples[i], pcm[i] / 32768.0);
}

TEST(SoundFile, RefusesBadRequestsAndBadBytes) {
  const std::vector<double> samples = {0.1, 0.2, 0.3};
  EXPECT_THROW(write_to_bytes(std::span<const double>(samples), 1, 16000, "NOPE"), ValueError);
  EXPECT_THROW(write_to_bytes(std::span<const double>(samples), 1, 16000, "WAV", std::string("NOPE")), ValueError);
  // VORBIS is a known subtype but not one that WAV can hold, so this is a different refusal from
  // the unknown name above.
  EXPECT_THROW(write_to_bytes(std::span<const double>(samples), 1, 16000, "WAV", std::string("VORBIS")), ValueError);
  EXPECT_THROW(write_to_bytes(std::span<const double>(samples), 2, 16000, "WAV"), ValueError);  // 3 samples, 2 channels
  EXPECT_THROW(write_to_bytes(std::span<const double>(samples), 1, 0, "WAV"), std::runtime_error);

  EXPECT_THROW(read_from_bytes(""), ValueError);
  EXPECT_THROW(read_from_bytes("RIFF\x10\0\0\0WAVEjunk"), ValueError);
  const std::vector<float> long_track(1000, 0.25f);
  const std::string wav = write_to_bytes(std::span<const float>(long_track), 1, 8000, "WAV");
  // The second argument caps the samples: with 1000 in the file, a cap of 999 is already exceeded.
  EXPECT_THROW(read_from_bytes(wav, 999), ValueError);
  // A cut file yields what it still holds.
  EXPECT_LT(read_from_bytes(std::string_view(wav).substr(0, wav.size() - 200)).samples.size(), 1000u);
}

}  // namespace
}  // namespace sorvane::platform::audio
