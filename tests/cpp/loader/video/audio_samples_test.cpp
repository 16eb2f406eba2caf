/*
 * Checks the two ways audio data becomes AudioSamples. from_buffer takes a typed memory block
 * described by format, item size, shape and strides, and gives nothing for a block it does not
 * handle. The other way adds numbers singly or in rows and ends with finish, which yields doubles.
 * Both store the channels of a frame side by side, and values copies the result out for
 * comparison.
 */
#include "sorvane/loader/video/audio_samples.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/errors.hpp"

namespace sorvane::loader::video {
namespace {

// Also checks the stored type, since std::get throws if the view holds a span of another type. The
// copy lets the result outlive a temporary AudioSamples.
template <class T>
std::vector<T> values(const AudioSamples& samples) {
  const auto view = std::get<std::span<const T>>(samples.view());
  return {view.begin(), view.end()};
}

TEST(AudioSamples, BuffersOfTheFourTypesKeepTheirType) {
  const float f32[] = {0.5f, -0.25f};
  const double f64[] = {0.5, -0.25};
  const std::int32_t i32[] = {7, -7};
  const std::int16_t i16[] = {3, -3};
  // Describes two packed items: the stride equals the item size, so there is no gap between them.
  const auto one_dim = [](const void* data, const char* format, std::size_t size) {
    return AudioSamples::Buffer{data, format, size, {2}, {static_cast<std::ptrdiff_t>(size)}};
  };
  EXPECT_EQ(values<float>(*AudioSamples::from_buffer(one_dim(f32, "f", 4))), (std::vector<float>{0.5f, -0.25f}));
  EXPECT_EQ(values<double>(*AudioSamples::from_buffer(one_dim(f64, "<d", 8))), (std::vector<double>{0.5, -0.25}));
  EXPECT_EQ(values<int>(*AudioSamples::from_buffer(one_dim(i32, "=i", 4))), (std::vector<int>{7, -7}));
  // The size of "l" varies by platform, so the item size decides: with four bytes it is read as a
  // 32-bit integer, with eight it is refused further down.
  EXPECT_EQ(values<int>(*AudioSamples::from_buffer(one_dim(i32, "l", 4))), (std::vector<int>{7, -7}));
  EXPECT_EQ(values<short>(*AudioSamples::from_buffer(one_dim(i16, "@h", 2))), (std::vector<short>{3, -3}));
}

TEST(AudioSamples, TwoDimensionsFollowTheirStridesFrameByFrame) {
  // A 3 x 2 column-major block: frames (rows) are 4 bytes apart, channels 12.
  const float block[] = {1, 2, 3, 10, 20, 30};
  // The item of frame r and channel c lies at byte 4r + 12c: frame 1 has 2 at byte 4 and 20 at
  // byte 16, so the output runs 1, 10, 2, 20, 3, 30.
  const auto samples = *AudioSamples::from_buffer({block, "f", 4, {3, 2}, {4, 12}});
  EXPECT_EQ(samples.channels(), 2);
  EXPECT_EQ(values<float>(samples), (std::vector<float>{1, 10, 2, 20, 3, 30}));
  // Every other item of a longer row.
  const std::int16_t strided[] = {1, 99, 2, 99, 3, 99};
  // A stride of 4 bytes over 2-byte items skips every second one, so the 99s are never read.
  EXPECT_EQ(values<short>(*AudioSamples::from_buffer({strided, "h", 2, {3}, {4}})), (std::vector<short>{1, 2, 3}));
}

TEST(AudioSamples, OtherBuffersAreLeftToTheNumberByNumberReading) {
  const std::int64_t wide[] = {1, 2};
  const float one[] = {1};
  // These get an empty result, not an error, so that a caller can still read the numbers one by
  // one.
  const struct {
    AudioSamples::Buffer buffer;
    const char* why;
  } cases[] = {
      {{wide, "q", 8, {2}, {8}}, "64-bit integers"},
      {{wide, ">d", 8, {2}, {8}}, "big-endian"},
      {{wide, "l", 8, {2}, {8}}, "a long of eight bytes"},
      {{one, "f", 4, {0}, {4}}, "no frame"},
      {{one, "f", 4, {}, {}}, "no dimension"},
  };
  for (const auto& c : cases) EXPECT_FALSE(AudioSamples::from_buffer(c.buffer)) << c.why;
  // Three dimensions are an error in the data itself, so this case throws where the ones above
  // return nothing.
  try {
    AudioSamples::from_buffer({one, "f", 4, {1, 1, 1}, {4, 4, 4}});
    ADD_FAILURE() << "no error";
  } catch (const ValueError& error) {
    EXPECT_STREQ(error.what(), "audio_data must have one dimension (frames) or two (frames x channels), not 3");
  }
}

TEST(AudioSamples, NumbersAndRowsAreReadInDoublePrecision) {
  AudioSamples mono;
  for (double v : {0.5, 1.0, -1.0}) mono.add_sample(v);
  const auto flat = mono.finish();
  EXPECT_EQ(flat.channels(), 1);
  EXPECT_EQ(values<double>(flat), (std::vector<double>{0.5, 1.0, -1.0}));
  AudioSamples stereo;
  // Each row has to be enclosed by begin_row and end_row; its length becomes the channel count,
  // and the rows are joined in order.
  for (const auto& row : {std::vector<double>{1, 2}, std::vector<double>{3, 4}}) {
    stereo.begin_row();
    for (double v : row) stereo.add_to_row(v);
    stereo.end_row();
  }
  const auto frames = stereo.finish();
  EXPECT_EQ(frames.channels(), 2);
  EXPECT_EQ(values<double>(frames), (std::vector<double>{1, 2, 3, 4}));
  // No input at all is no error: it gives one channel with no samples.
  const auto empty = AudioSamples().finish();
  EXPECT_EQ(empty.channels(), 1);
  EXPECT_TRUE(values<double>(empty).empty());
}

TEST(AudioSamples, RefusesInputOfMixedOrUnevenShape) {
  const auto row = [](AudioSamples& samples, std::vector<double> items) {
    samples.begin_row();
    for (double v : items) samples.add_to_row(v);
    samples.end_row();
  };
  // Runs finish inside the try as well, because a fault in the shape may be reported while adding
  // or only at the end.
  const auto message_of = [](auto&& read) {
    try {
      AudioSamples samples;
      read(samples);
      samples.finish();
    } catch (const ValueError& error) {
      return std::string(error.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(message_of([&](AudioSamples& s) { s.add_sample(1); row(s, {1}); }),
            "audio_data mixes samples and rows of samples");
  EXPECT_EQ(message_of([&](AudioSamples& s) { row(s, {1}); s.add_sample(1); }),
            "audio_data mixes samples and rows of samples");
  EXPECT_EQ(message_of([&](AudioSamples& s) { row(s, {1, 2}); row(s, {1}); }), "audio_data rows differ in length");
  // An empty row sets a length of zero, so a later row of one item differs from it. Two empty rows
  // agree in length and fail for holding no sample instead.
  EXPECT_EQ(message_of([&](AudioSamples& s) { row(s, {}); row(s, {1}); }), "audio_data rows differ in length");
  EXPECT_EQ(message_of([&](AudioSamples& s) { row(s, {}); row(s, {}); }), "audio_data rows hold no sample");
}

}  // namespace
}  // namespace sorvane::loader::video
