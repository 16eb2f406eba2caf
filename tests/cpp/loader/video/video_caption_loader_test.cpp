/*
 * Checks how VideoCaptionLoader attaches extracted frames to caption segments. FixedCaptions
 * supplies two segments with three keyframes between them, and StubFramesLoader replaces the
 * extraction, so no video is opened. The loader asks for all frames at once and deals them out by
 * each segment's keyframe count, which works only if every frame arrived.
 */
#include "sorvane/loader/video/video_caption_loader.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/logging/logger_manager.hpp"

namespace sorvane::loader::video {
namespace {

namespace mm = platform::multimodal;

// Gives the same two segments for every path: the first has keyframes at 1.0 and 2.0, the second
// at 3.0.
class FixedCaptions : public mm::BaseVideoToCaption {
 public:
  mm::TextResult convert(const std::string&) override {
    mm::TextResult result;
    result.result = "summary";
    result.metadata["segments"] = Json::parse(R"([
      {"segment_caption": ["a"], "keyframes": [{"time_offset": 1.0}, {"time_offset": 2.0}]},
      {"segment_caption": ["b"], "keyframes": [{"time_offset": 3.0}]}])");
    return result;
  }
};

// Stands in for the frame extractor with a fixed number of frames.
class StubFramesLoader : public VideoCaptionLoader {
 public:
  // The call log belongs to the test and must outlive the loader, which keeps only a pointer to
  // it.
  StubFramesLoader(size_t frames, std::vector<std::vector<double>>* calls)
      : VideoCaptionLoader(std::make_shared<FixedCaptions>(), true), frames_(frames), calls_(calls) {}

 protected:
  // Returns the fixed number of frames whatever was asked for, which lets a test simulate an
  // extraction that falls short.
  std::vector<std::string> extract_frames(const std::string&, const std::vector<double>& timestamps) const override {
    calls_->push_back(timestamps);
    std::vector<std::string> out;
    for (size_t i = 0; i < frames_; ++i) out.push_back("frame" + std::to_string(i));
    return out;
  }

 private:
  size_t frames_;
  std::vector<std::vector<double>>* calls_;
};

class WarningCapture : public platform::logging::Sink {
 public:
  bool enabled(const std::string&, platform::logging::Level level) const override {
    return level >= platform::logging::Level::Warning;
  }
  void write(const std::string&, platform::logging::Level, const std::string& message) override {
    lines.push_back(message);
  }
  std::vector<std::string> lines;
};

TEST(VideoCaptionLoader, OneExtractionForAllSegmentsSplitByCounts) {
  std::vector<std::vector<double>> calls;
  StubFramesLoader loader(3, &calls);
  const Json out = loader.load("clip.mp4", nullptr, Json::object());
  ASSERT_EQ(calls.size(), 1u);
  // The times of both segments go into one call in segment order; the three frames are then split
  // two and one.
  EXPECT_EQ(calls[0], (std::vector<double>{1.0, 2.0, 3.0}));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0]["metadata"]["media"].size(), 2u);
  EXPECT_EQ(out[1]["metadata"]["media"].size(), 1u);
}

TEST(VideoCaptionLoader, TooFewFramesGiveNoMediaRatherThanShiftedMedia) {
  auto sink = std::make_shared<WarningCapture>();
  auto previous = platform::logging::set_sink(sink);
  std::vector<std::vector<double>> calls;
  // Two frames for three timestamps: nothing tells which one is missing, so neither segment gets
  // media, while the captions stay.
  StubFramesLoader loader(2, &calls);
  const Json out = loader.load("clip.mp4", nullptr, Json::object());
  // Put back before the assertions, since a failing ASSERT leaves the test at once and would keep
  // the capture installed.
  platform::logging::set_sink(previous);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(out[0]["metadata"]["media"].empty());
  EXPECT_TRUE(out[1]["metadata"]["media"].empty());
  EXPECT_EQ(out[0]["text"], "a");
  ASSERT_EQ(sink->lines.size(), 1u);
  // rfind with position 0 matches only at the start, so the rest of the message is left open.
  EXPECT_EQ(sink->lines[0].rfind("Failed to extract frames for video segments: ", 0), 0u);
}

}  // namespace
}  // namespace sorvane::loader::video
