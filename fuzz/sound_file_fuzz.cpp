// Audio files read from memory through libsndfile: arbitrary bytes either decode within the
// sample limit or are refused with ValueError; nothing may crash, hang or raise anything else.
// Whatever decodes is written back as WAV and must read again with the same shape.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/audio/sound_file.hpp"
#include "base/errors.hpp"

using namespace sorvane;

// libsndfile's Ogg Vorbis reader leaves libvorbis's stream information allocated when it gives
// up on a damaged header; that leak is the system library's, not this layer's.
extern "C" const char* __lsan_default_suppressions() { return "leak:vorbis_info_init\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace audio = platform::audio;
  audio::SoundData sound;
  try {
    sound = audio::read_from_bytes(std::string_view(reinterpret_cast<const char*>(data), size), size_t{1} << 20);
  } catch (const ValueError&) {
    return 0;
  }
  if (sound.channels < 1 || sound.samples.size() % static_cast<size_t>(sound.channels) != 0) std::abort();
  if (sound.samples.empty() || sound.channels > 64 || sound.sample_rate < 1) return 0;
  std::string wav;
  try {
    wav = audio::write_to_bytes(std::span<const double>(sound.samples), sound.channels, sound.sample_rate, "WAV",
                                std::string("FLOAT"));
  } catch (const std::runtime_error&) {
    return 0;  // a header the WAV writer refuses (an extreme sample rate)
  }
  const audio::SoundData back = audio::read_from_bytes(wav, size_t{1} << 20);
  if (back.channels != sound.channels || back.samples.size() != sound.samples.size()) std::abort();
  return 0;
}
