#pragma once
// Audio files in memory through libsndfile, with the format and subtype names of the usual
// Python audio-file layer ("WAV", "FLAC", ...; "PCM_16", "FLOAT", ...), its default subtype per
// format, and its answers to "which formats / subtypes are available" taken from the library's
// own tables in the library's order. Nothing touches the file system.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace sorvane::platform::audio {

// (name, description) pairs, in libsndfile's order; a code without a known name is "n/a".
using FormatTable = std::vector<std::pair<std::string, std::string>>;

FormatTable available_formats();
// Every subtype the library offers, or only those that `check_format(format, subtype)` accepts.
FormatTable available_subtypes(const std::optional<std::string>& format = std::nullopt);
// The default subtype of a format (case-insensitive), std::nullopt for one without a default
// ("RAW"); ValueError "Unknown format: '<format>'" for a name that is no format.
std::optional<std::string> default_subtype(const std::string& format);
// Whether the format and subtype (both case-insensitive; no subtype means the default) make a
// file libsndfile can write with one channel. Never raises.
bool check_format(const std::string& format, const std::optional<std::string>& subtype = std::nullopt);

// Interleaved samples of one of the four sample types libsndfile writes directly.
using Samples = std::variant<std::span<const float>, std::span<const double>, std::span<const int>,
                             std::span<const short>>;

// A complete audio file of `frames` = samples / channels frames. Format and subtype are looked
// up case-insensitively; ValueError for unknown names or a pair the library refuses;
// std::runtime_error with libsndfile's text when the library cannot write the file (for
// example a sample rate it refuses). Floating-point samples are scaled by the library from
// [-1, 1] to the subtype's range and clipped to it.
std::string write_to_bytes(const Samples& samples, int channels, int sample_rate, const std::string& format,
                           const std::optional<std::string>& subtype = std::nullopt);

struct SoundData {
  std::vector<double> samples;  // interleaved, in [-1, 1] for integer subtypes
  int channels = 0;
  int sample_rate = 0;
  std::string format;   // e.g. "WAV"
  std::string subtype;  // e.g. "PCM_16"
};

// Reads a complete audio file held in memory, its type found from its content. ValueError when
// libsndfile cannot read it or when it holds more than `max_samples` samples.
SoundData read_from_bytes(std::string_view bytes, size_t max_samples = size_t{1} << 27);

}  // namespace sorvane::platform::audio
