#pragma once
// Samples handed to audio_to_bytes, one channel or frames x channels. A buffer of float32,
// float64, int32 or int16 is written in its own type; any other input is read number by
// number, or row by row, in double precision.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/sound_file.hpp"

namespace sorvane::loader::video {

class AudioSamples {
 public:
  // A block of memory as its owner describes it: the item format in the struct module's codes
  // (a leading "@", "=" or "<" is native order), the size of one item, and the extent and the
  // step in bytes of each dimension.
  struct Buffer {
    const void* data = nullptr;
    std::string format;
    std::size_t itemsize = 0;
    std::vector<std::ptrdiff_t> shape;
    std::vector<std::ptrdiff_t> strides;
  };

  // The samples of a buffer of one of the four types with one or two dimensions and at least one
  // frame; nullopt for any other buffer, to be read number by number instead. ValueError for
  // more than two dimensions.
  static std::optional<AudioSamples> from_buffer(const Buffer& buffer);

  // Reading number by number: either samples of one channel, or rows of one sample per channel,
  // all rows as long as the first. ValueError "audio_data mixes samples and rows of samples" and
  // "audio_data rows differ in length" as soon as the input shows it.
  void add_sample(double value);
  void begin_row();
  void add_to_row(double value);
  void end_row();
  // The samples read; ValueError when the rows hold no sample.
  AudioSamples finish();

  platform::audio::Samples view() const;
  int channels() const { return channels_; }

 private:
  void start_item(bool row);

  std::vector<float> f32_;
  std::vector<double> f64_;
  std::vector<int> i32_;
  std::vector<short> i16_;
  int channels_ = 1;
  // The number-by-number reading.
  bool rows_ = false;
  bool first_ = true;
  std::size_t width_ = 0;
};

}  // namespace sorvane::loader::video
