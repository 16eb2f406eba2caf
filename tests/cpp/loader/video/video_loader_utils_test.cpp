/*
 * Checks the audio side of the video helpers and the detection of video files. The audio tests
 * build a GStreamer pipeline description, run it on fixture files or a silent pipe, and compare
 * the samples or the exact error. Normalisation is tested on plain vectors. Detection must answer
 * false for a path it cannot examine and log the reason, which DebugCapture collects.
 */
#include "sorvane/loader/video/video_loader_utils.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/logging/logger_manager.hpp"
#include "sorvane/loader/exception/video_conversion_error.hpp"

namespace sorvane::loader::video {
namespace {

TEST(VideoAudio, DescriptionEscapesOnlyDoubleQuotes) {
  // The path stands between double quotes in the description, so a quote inside it would end the
  // value early. Backslash, # and % pass through unchanged.
  EXPECT_EQ(audio_pipeline_description("/v/a \"b\" \\c#%.mp4"),
            "filesrc location=\"/v/a \\\"b\\\" \\c#%.mp4\" ! decodebin ! audioconvert ! "
            "audio/x-raw,format=S16LE,channels=1 ! appsink name=sink emit-signals=true sync=false "
            "max-buffers=1000 drop=false");
}

TEST(VideoAudio, AFileWhoseNameIsNotUtf8IsReadByItsOwnBytes) {
  const std::string directory = ::testing::TempDir() + "video-name";
  std::filesystem::create_directories(directory);
  // The byte 0xE9 followed by a dot is not valid UTF-8, so the name must reach the file system
  // byte for byte.
  const std::string video = directory + "/caf\xe9.mp4";
  // Overwriting lets the test run again when an earlier run left its copy behind.
  std::filesystem::copy_file(std::string(SORVANE_FIXTURES) + "/video/tone.mp4", video,
                             std::filesystem::copy_options::overwrite_existing);
  const ExtractedAudio audio = run_audio_pipeline(audio_pipeline_description(video), video);
  EXPECT_FALSE(audio.samples.empty());
  std::filesystem::remove_all(directory);
}

TEST(VideoAudio, StalledDecoderFailsInsteadOfHanging) {
  // A pipe that never delivers a byte: type finding waits for ever unless the run gives up.
  int fds[2];
  // Both ends stay open during the run: closing the write end would signal end of file, and the
  // pipeline would end for that reason instead of stalling.
  ASSERT_EQ(::pipe(fds), 0);
  const std::string description = "fdsrc fd=" + std::to_string(fds[0]) +
                                  " ! decodebin ! audioconvert ! audio/x-raw,format=S16LE,channels=1 ! "
                                  "appsink name=sink emit-signals=true sync=false";
  const auto start = std::chrono::steady_clock::now();
  try {
    // The bound of 600 milliseconds appears in the message as 0.6 seconds.
    run_audio_pipeline(description, "stalled.mp4", std::chrono::milliseconds(600));
    ADD_FAILURE() << "no error";
  } catch (const exception::VideoConversionError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Video to audio conversion failed for 'stalled.mp4': GStreamer pipeline made no progress for 0.6 seconds");
  }
  // Far above the 0.6 second bound, so a slow machine passes but a hang that ends late does not.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  ::close(fds[1]);
  ::close(fds[0]);
}

TEST(VideoAudio, AVideoWithoutAnAudioTrackFailsOnceItsStreamsAreKnown) {
  // Its H.264 stream has nowhere to go: without the check the run would wait for the stall bound.
  const std::string video = std::string(SORVANE_FIXTURES) + "/video/mute.mp4";
  try {
    run_audio_pipeline(audio_pipeline_description(video), video);
    ADD_FAILURE() << "no error";
  } catch (const exception::VideoConversionError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Video to audio conversion failed for '" + video + "': the video has no audio stream");
  }
}

TEST(VideoAudio, NormalisationScalesThePeakAndLeavesSilence) {
  // The peak is taken by absolute value: 0.4 is scaled to 0.95, a gain of 2.375, which keeps the
  // sign and turns 0.1 into 0.2375.
  std::vector<float> tone = {0.1f, -0.4f, 0.2f};
  normalize_audio(tone);
  EXPECT_FLOAT_EQ(tone[1], -0.95f);
  EXPECT_FLOAT_EQ(tone[0], 0.95f / 4);
  // Silence has a peak of zero, so scaling by it would divide by zero; the samples must stay as
  // they are.
  std::vector<float> silence(4, 0.0f);
  normalize_audio(silence);
  EXPECT_EQ(silence, std::vector<float>(4, 0.0f));
  std::vector<float> kept = {0.1f};
  normalize_audio(kept, false);
  EXPECT_FLOAT_EQ(kept[0], 0.1f);
}

// Accepts every message but keeps only the debug lines of the video helpers' logger, under a lock
// because messages may come from other threads.
class DebugCapture : public platform::logging::Sink {
 public:
  bool enabled(const std::string&, platform::logging::Level) const override { return true; }
  void write(const std::string& logger, platform::logging::Level level, const std::string& message) override {
    std::lock_guard lock(mutex_);
    if (logger == VIDEO_UTILS_LOGGER && level == platform::logging::Level::Debug) lines.push_back(message);
  }
  std::vector<std::string> lines;

 private:
  std::mutex mutex_;
};

TEST(VideoDetection, WhatCannotBeExaminedIsLoggedAndIsNoVideo) {
  auto sink = std::make_shared<DebugCapture>();
  auto previous = platform::logging::set_sink(sink);
  EXPECT_FALSE(unexaminable_video_file("None", "a path is a str, not NoneType"));
  EXPECT_FALSE(is_supported_video_file("/no/such/dir/clip.mp4"));
  // The explicit length of 15 keeps the zero byte and the tail; read as a C string, the path would
  // end after ".mp4" and look ordinary.
  EXPECT_FALSE(is_supported_video_file(std::string("/tmp/x.mp4\0tail", 15)));
  platform::logging::set_sink(previous);
  ASSERT_EQ(sink->lines.size(), 3u);
  EXPECT_EQ(sink->lines[0], "Failed to validate video file None: a path is a str, not NoneType");
  EXPECT_EQ(sink->lines[1].rfind("Failed to validate video file /no/such/dir/clip.mp4: ", 0), 0u) << sink->lines[1];
  EXPECT_EQ(sink->lines[2].rfind("Failed to validate video file /tmp/x.mp4", 0), 0u) << sink->lines[2];
}

}  // namespace
}  // namespace sorvane::loader::video
