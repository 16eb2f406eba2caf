/*
 * Samples arrive by one of two routes: a strided buffer copied whole into the vector of its own
 * type, or numbers appended one at a time to the double vector. On the second route begin_row and
 * end_row bracket each row, the first item settles whether rows or single samples are read, and
 * finish moves the result out. view then exposes whichever vector holds data.
 */
#include "sorvane/loader/video/audio_samples.hpp"

#include <cstring>
#include <span>
#include <utility>

#include "base/errors.hpp"

namespace sorvane::loader::video {

namespace {

template <class T>
void copy_strided(const AudioSamples::Buffer& buffer, std::vector<T>& out) {
  const auto rows = static_cast<std::size_t>(buffer.shape[0]);
  const bool two = buffer.shape.size() == 2;
  const std::size_t cols = two ? static_cast<std::size_t>(buffer.shape[1]) : 1;
  out.resize(rows * cols);
  const auto* base = static_cast<const char*>(buffer.data);
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t c = 0; c < cols; ++c) {
      // Strides count bytes, so the address is worked out on a char pointer. For two int16
      // channels stored one after the other over two frames, strides are {2, 4}: frame 1, channel
      // 1 lies at byte 6 and lands in out[3].
      const char* item = base + static_cast<std::ptrdiff_t>(r) * buffer.strides[0] +
                         (two ? static_cast<std::ptrdiff_t>(c) * buffer.strides[1] : 0);
      std::memcpy(&out[r * cols + c], item, sizeof(T));
    }
}

}  // namespace

std::optional<AudioSamples> AudioSamples::from_buffer(const Buffer& buffer) {
  const std::size_t ndim = buffer.shape.size();
  if (ndim > 2)
    throw ValueError("audio_data must have one dimension (frames) or two (frames x channels), not " +
                     std::to_string(ndim));
  if (ndim == 0 || buffer.shape[0] <= 0 || buffer.strides.size() != ndim) return std::nullopt;
  std::string format = buffer.format;
  // A ">" mark is left in place, so the format matches none of the codes below and the answer is
  // nullopt.
  if (!format.empty() && std::strchr("@=<", format[0])) format.erase(0, 1);
  AudioSamples out;
  out.channels_ = ndim == 2 ? static_cast<int>(buffer.shape[1]) : 1;
  if (format == "f" && buffer.itemsize == 4) return copy_strided(buffer, out.f32_), out;
  if (format == "d" && buffer.itemsize == 8) return copy_strided(buffer, out.f64_), out;
  if ((format == "i" || format == "l") && buffer.itemsize == 4) return copy_strided(buffer, out.i32_), out;
  if (format == "h" && buffer.itemsize == 2) return copy_strided(buffer, out.i16_), out;
  return std::nullopt;
}

void AudioSamples::start_item(bool row) {
  if (first_) rows_ = row;
  if (row != rows_) throw ValueError("audio_data mixes samples and rows of samples");
}

void AudioSamples::add_sample(double value) {
  start_item(false);
  f64_.push_back(value);
  first_ = false;
}

void AudioSamples::begin_row() {
  start_item(true);
  width_ = 0;
}

void AudioSamples::add_to_row(double value) {
  f64_.push_back(value);
  ++width_;
}

void AudioSamples::end_row() {
  // The first row sets the channel count that later rows are held to.
  if (first_) channels_ = static_cast<int>(width_);
  else if (static_cast<int>(width_) != channels_) throw ValueError("audio_data rows differ in length");
  first_ = false;
}

AudioSamples AudioSamples::finish() {
  if (rows_ && channels_ < 1) throw ValueError("audio_data rows hold no sample");
  return std::move(*this);
}

platform::audio::Samples AudioSamples::view() const {
  if (!f32_.empty()) return std::span<const float>(f32_);
  if (!i32_.empty()) return std::span<const int>(i32_);
  if (!i16_.empty()) return std::span<const short>(i16_);
  return std::span<const double>(f64_);
}

}  // namespace sorvane::loader::video
