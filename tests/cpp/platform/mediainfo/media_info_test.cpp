/*
 * Parses in-memory fixture files through the MediaInfo library and checks the durations in the
 * general tracks, in milliseconds. It also checks that a library that cannot be loaded raises an
 * exception.
 */
#include "platform/mediainfo/media_info.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/text_file.hpp"
#include "sorvane/validator/model/memory_input_stream.hpp"

namespace sorvane::platform::mediainfo {
namespace {

const std::string FIXTURES = std::string(SORVANE_FIXTURES) + "/validator/";

double first_duration_ms(const std::string& name) {
  validator::model::MemoryInputStream stream(base::read_file_bytes(FIXTURES + name));
  const MediaReport report = MediaInfoLibrary::system()->parse(stream);
  EXPECT_FALSE(report.general_tracks.empty()) << name;
  // The expectation above does not stop the function, so -1 avoids calling front() on an empty
  // list. An empty duration would make std::stod throw.
  return report.general_tracks.empty() ? -1 : std::stod(report.general_tracks.front().duration);
}

TEST(MediaInfoLibrary, ReadsDurationsThroughTheReader) {
  EXPECT_DOUBLE_EQ(first_duration_ms("tone.wav"), 2500);
  EXPECT_DOUBLE_EQ(first_duration_ms("tone.ogg"), 2500);
  EXPECT_DOUBLE_EQ(first_duration_ms("clip.webm"), 2000);
}

TEST(MediaInfoLibrary, TextHasNoDuration) {
  validator::model::MemoryInputStream stream(base::read_file_bytes(FIXTURES + "seven.txt"));
  const MediaReport report = MediaInfoLibrary::system()->parse(stream);
  // A report without general tracks passes too, as the loop then checks nothing.
  for (const auto& track : report.general_tracks) EXPECT_EQ(track.duration, "");
}

TEST(MediaInfoLibrary, AMissingLibraryIsReportedNotFatal) {
  EXPECT_THROW(MediaInfoLibrary::load({"libsorvane-no-such-library.so.9"}), LibraryUnavailable);
}

}  // namespace
}  // namespace sorvane::platform::mediainfo
