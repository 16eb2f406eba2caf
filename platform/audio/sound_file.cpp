/*
 * Encodes and decodes complete audio files in memory by giving libsndfile callbacks that work on a
 * byte buffer instead of a file. Fixed tables translate format and subtype names into libsndfile
 * codes, and serve in reverse to name the codes found when reading or listing. Writing checks the
 * combined code first, then opens a handle over a growing buffer, writes the frames and closes the
 * handle before the buffer is handed over. Reading opens a handle over the caller's bytes and
 * collects doubles piece by piece up to a limit.
 */
#include "platform/audio/sound_file.hpp"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

#include "base/errors.hpp"
#include "base/python_text.hpp"

namespace sorvane::platform::audio {

namespace {

// One row of a name table. Names are stored in upper case because lookups convert the caller's
// text to upper case and then compare exactly.
struct Name {
  const char* name;
  int code;
};

// The names callers use for libsndfile's major formats and subtypes.
constexpr Name FORMATS[] = {
    {"WAV", SF_FORMAT_WAV},     {"AIFF", SF_FORMAT_AIFF},   {"AU", SF_FORMAT_AU},       {"RAW", SF_FORMAT_RAW},
    {"PAF", SF_FORMAT_PAF},     {"SVX", SF_FORMAT_SVX},     {"NIST", SF_FORMAT_NIST},   {"VOC", SF_FORMAT_VOC},
    {"IRCAM", SF_FORMAT_IRCAM}, {"W64", SF_FORMAT_W64},     {"MAT4", SF_FORMAT_MAT4},   {"MAT5", SF_FORMAT_MAT5},
    {"PVF", SF_FORMAT_PVF},     {"XI", SF_FORMAT_XI},       {"HTK", SF_FORMAT_HTK},     {"SDS", SF_FORMAT_SDS},
    {"AVR", SF_FORMAT_AVR},     {"WAVEX", SF_FORMAT_WAVEX}, {"SD2", SF_FORMAT_SD2},     {"FLAC", SF_FORMAT_FLAC},
    {"CAF", SF_FORMAT_CAF},     {"WVE", SF_FORMAT_WVE},     {"OGG", SF_FORMAT_OGG},     {"MPC2K", SF_FORMAT_MPC2K},
    {"RF64", SF_FORMAT_RF64},   {"MP3", SF_FORMAT_MPEG},
};

constexpr Name SUBTYPES[] = {
    {"PCM_S8", SF_FORMAT_PCM_S8},
    {"PCM_16", SF_FORMAT_PCM_16},
    {"PCM_24", SF_FORMAT_PCM_24},
    {"PCM_32", SF_FORMAT_PCM_32},
    {"PCM_U8", SF_FORMAT_PCM_U8},
    {"FLOAT", SF_FORMAT_FLOAT},
    {"DOUBLE", SF_FORMAT_DOUBLE},
    {"ULAW", SF_FORMAT_ULAW},
    {"ALAW", SF_FORMAT_ALAW},
    {"IMA_ADPCM", SF_FORMAT_IMA_ADPCM},
    {"MS_ADPCM", SF_FORMAT_MS_ADPCM},
    {"GSM610", SF_FORMAT_GSM610},
    {"VOX_ADPCM", SF_FORMAT_VOX_ADPCM},
    {"NMS_ADPCM_16", SF_FORMAT_NMS_ADPCM_16},
    {"NMS_ADPCM_24", SF_FORMAT_NMS_ADPCM_24},
    {"NMS_ADPCM_32", SF_FORMAT_NMS_ADPCM_32},
    {"G721_32", SF_FORMAT_G721_32},
    {"G723_24", SF_FORMAT_G723_24},
    {"G723_40", SF_FORMAT_G723_40},
    {"DWVW_12", SF_FORMAT_DWVW_12},
    {"DWVW_16", SF_FORMAT_DWVW_16},
    {"DWVW_24", SF_FORMAT_DWVW_24},
    {"DWVW_N", SF_FORMAT_DWVW_N},
    {"DPCM_8", SF_FORMAT_DPCM_8},
    {"DPCM_16", SF_FORMAT_DPCM_16},
    {"VORBIS", SF_FORMAT_VORBIS},
    {"OPUS", SF_FORMAT_OPUS},
    {"ALAC_16", SF_FORMAT_ALAC_16},
    {"ALAC_20", SF_FORMAT_ALAC_20},
    {"ALAC_24", SF_FORMAT_ALAC_24},
    {"ALAC_32", SF_FORMAT_ALAC_32},
    {"MPEG_LAYER_I", SF_FORMAT_MPEG_LAYER_I},
    {"MPEG_LAYER_II", SF_FORMAT_MPEG_LAYER_II},
    {"MPEG_LAYER_III", SF_FORMAT_MPEG_LAYER_III},
};

// Default subtype per format; RAW has none.
constexpr std::pair<const char*, const char*> DEFAULT_SUBTYPES[] = {
    {"WAV", "PCM_16"},  {"AIFF", "PCM_16"},  {"AU", "PCM_16"},    {"PAF", "PCM_16"},   {"SVX", "PCM_16"},
    {"NIST", "PCM_16"}, {"VOC", "PCM_16"},   {"IRCAM", "PCM_16"}, {"W64", "PCM_16"},   {"MAT4", "DOUBLE"},
    {"MAT5", "DOUBLE"}, {"PVF", "PCM_16"},   {"XI", "DPCM_16"},   {"HTK", "PCM_16"},   {"SDS", "PCM_16"},
    {"AVR", "PCM_16"},  {"WAVEX", "PCM_16"}, {"SD2", "PCM_16"},   {"FLAC", "PCM_16"},  {"CAF", "PCM_16"},
    {"WVE", "ALAW"},    {"OGG", "VORBIS"},   {"MPC2K", "PCM_16"}, {"RF64", "PCM_16"},  {"MP3", "MPEG_LAYER_III"},
};

std::string upper(std::string text) {
  // The parameter is unsigned char because std::toupper is undefined for negative values, which a
  // plain char may hold for non-ASCII bytes.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// Compares exactly, so the caller passes a name already in upper case; an unknown name gives
// std::nullopt and the caller chooses the error.
template <size_t N>
std::optional<int> code_of(const Name (&table)[N], const std::string& name) {
  for (const auto& entry : table)
    if (name == entry.name) return entry.code;
  return std::nullopt;
}

// Major formats and subtypes use separate bits of a libsndfile code, so one search through both
// tables is unambiguous. The argument must be one part alone: a combined code such as WAV with
// PCM_16 matches no row and gives "n/a".
std::string name_of(int code) {
  for (const auto& entry : FORMATS)
    if (entry.code == code) return entry.name;
  for (const auto& entry : SUBTYPES)
    if (entry.code == code) return entry.name;
  return "n/a";
}

// Asks for the number of entries and then for each one by index. These queries concern the library
// itself and not an open file, hence the null handle.
FormatTable library_table(int count_command, int entry_command) {
  int count = 0;
  sf_command(nullptr, count_command, &count, sizeof(count));
  FormatTable out;
  for (int i = 0; i < count; ++i) {
    SF_FORMAT_INFO info{};
    // The field works both ways: it carries the index into the call and holds the entry's format
    // code afterwards, which name_of then looks up.
    info.format = i;
    sf_command(nullptr, entry_command, &info, sizeof(info));
    out.emplace_back(name_of(info.format), info.name ? std::string(info.name) : std::string());
  }
  return out;
}

int format_code(const std::string& format) {
  const auto code = code_of(FORMATS, upper(format));
  if (!code) throw ValueError("Unknown format: " + base::quoted_literal(format));
  return *code;
}

// The full format code for libsndfile; ValueError as the Python layer words it.
int combined_code(const std::string& format, const std::optional<std::string>& subtype) {
  int code = format_code(format);
  std::optional<std::string> chosen = subtype;
  if (!chosen) {
    // A missing default is a TypeError, while an unknown format has already failed in format_code
    // with a ValueError. "RAW" without a subtype ends here.
    chosen = default_subtype(format);
    if (!chosen) throw TypeError("No default subtype for major format " + base::quoted_literal(format));
  }
  const auto sub = code_of(SUBTYPES, upper(*chosen));
  if (!sub) throw ValueError("Unknown subtype: " + base::quoted_literal(*chosen));
  // The major format and the subtype occupy different bits, so OR joins them without loss.
  code |= *sub;
  SF_INFO info{};
  info.format = code;
  // The library's check also looks at the channel count, so one is filled in. A pair accepted here
  // can still be refused on opening with more channels.
  info.channels = 1;
  if (sf_format_check(&info) == SF_FALSE) throw ValueError("Invalid combination of format, subtype and endian");
  return code;
}

// A growable byte buffer behind libsndfile's virtual I/O.
struct MemoryFile {
  // Bytes produced so far when writing; stays empty when reading.
  std::string data;
  std::string_view readable;  // for reading: the caller's bytes
  bool reading = false;
  // Shared by reads, writes and seeks. It may lie past the end after a seek: a read there gives
  // nothing, and a write fills the gap with zeros.
  sf_count_t position = 0;

  sf_count_t size() const { return static_cast<sf_count_t>(reading ? readable.size() : data.size()); }
};

sf_count_t vio_length(void* user) { return static_cast<MemoryFile*>(user)->size(); }

// Any whence other than SEEK_CUR and SEEK_END counts from the start. With 100 bytes, an offset of
// -8 from SEEK_END gives 92; a target below zero returns -1 and leaves the position as it was.
sf_count_t vio_seek(sf_count_t offset, int whence, void* user) {
  auto* file = static_cast<MemoryFile*>(user);
  sf_count_t base = 0;
  if (whence == SEEK_CUR) base = file->position;
  else if (whence == SEEK_END) base = file->size();
  const sf_count_t target = base + offset;
  if (target < 0) return -1;
  file->position = target;
  return target;
}

// Gives fewer bytes than asked near the end: with 100 bytes and position 90, a request for 16
// copies 10, and the next one returns 0.
sf_count_t vio_read(void* ptr, sf_count_t count, void* user) {
  auto* file = static_cast<MemoryFile*>(user);
  const sf_count_t size = file->size();
  if (count <= 0 || file->position >= size) return 0;
  const sf_count_t n = std::min(count, size - file->position);
  const char* source = file->reading ? file->readable.data() : file->data.data();
  std::memcpy(ptr, source + file->position, static_cast<size_t>(n));
  file->position += n;
  return n;
}

sf_count_t vio_write(const void* ptr, sf_count_t count, void* user) {
  auto* file = static_cast<MemoryFile*>(user);
  // The bytes being read belong to the caller and are only viewed, so a write in reading mode is
  // refused by reporting zero bytes.
  if (file->reading || count <= 0) return 0;
  const size_t end = static_cast<size_t>(file->position + count);
  // The buffer only grows. Going back to rewrite a 44-byte header at position 0 of a 1000-byte
  // file overwrites those bytes and keeps all 1000.
  if (end > file->data.size()) file->data.resize(end, '\0');
  std::memcpy(file->data.data() + file->position, ptr, static_cast<size_t>(count));
  file->position += count;
  return count;
}

sf_count_t vio_tell(void* user) { return static_cast<MemoryFile*>(user)->position; }

// The initialiser is positional, so the order must stay that of SF_VIRTUAL_IO: length, seek, read,
// write, tell.
SF_VIRTUAL_IO virtual_io() { return SF_VIRTUAL_IO{vio_length, vio_seek, vio_read, vio_write, vio_tell}; }

// Sole owner of a libsndfile handle; copying is disabled because two owners would close it twice.
// The destructor covers exits by exception and ignores the close result, so a writer calls close()
// to learn of a failure.
class Handle {
 public:
  explicit Handle(SNDFILE* handle) : handle_(handle) {}
  ~Handle() {
    if (handle_) sf_close(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  SNDFILE* get() const { return handle_; }
  // Closing writes the final header; its failure is the write's failure.
  void close() {
    SNDFILE* handle = handle_;
    // Cleared before closing, so that the destructor does not close the handle again when the
    // throw below unwinds.
    handle_ = nullptr;
    if (sf_close(handle) != 0) throw std::runtime_error("Error closing in-memory audio file");
  }

 private:
  SNDFILE* handle_;
};

}  // namespace

FormatTable available_formats() { return library_table(SFC_GET_FORMAT_MAJOR_COUNT, SFC_GET_FORMAT_MAJOR); }

// An unknown format yields an empty table and not an error, since check_format answers false for
// each subtype. With a format given, "n/a" entries drop out too, as that name is in no table.
FormatTable available_subtypes(const std::optional<std::string>& format) {
  FormatTable all = library_table(SFC_GET_FORMAT_SUBTYPE_COUNT, SFC_GET_FORMAT_SUBTYPE);
  FormatTable out;
  for (auto& entry : all) {
    if (format && !check_format(*format, entry.first)) continue;
    // Later entries of a repeated name replace earlier ones, as in a mapping.
    const auto same = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == entry.first; });
    if (same != out.end()) same->second = std::move(entry.second);
    else out.push_back(std::move(entry));
  }
  return out;
}

std::optional<std::string> default_subtype(const std::string& format) {
  const std::string name = upper(format);
  // Called only for its ValueError on an unknown name, so that std::nullopt below means a known
  // format without a default.
  format_code(format);
  for (const auto& [key, value] : DEFAULT_SUBTYPES)
    if (name == key) return std::string(value);
  return std::nullopt;
}

bool check_format(const std::string& format, const std::optional<std::string>& subtype) {
  try {
    // Major format codes are nonzero, so this is true whenever combined_code returns; refusals
    // arrive as exceptions.
    return combined_code(format, subtype) != 0;
  } catch (const std::exception&) {
    return false;
  }
}

std::string write_to_bytes(const Samples& samples, int channels, int sample_rate, const std::string& format,
                           const std::optional<std::string>& subtype) {
  const int code = combined_code(format, subtype);
  if (channels < 1) throw ValueError("Invalid number of channels: " + std::to_string(channels));
  const size_t count = std::visit([](const auto& span) { return span.size(); }, samples);
  // Eight samples in two channels make four frames, while seven are refused. An empty input passes
  // as zero frames.
  if (count % static_cast<size_t>(channels) != 0)
    throw ValueError("The number of samples is not a multiple of the number of channels");
  const auto frames = static_cast<sf_count_t>(count / static_cast<size_t>(channels));

  // Must be declared before the handle: closing still calls back into this buffer, and locals are
  // destroyed in reverse order.
  MemoryFile file;
  SF_VIRTUAL_IO io = virtual_io();
  SF_INFO info{};
  info.format = code;
  info.channels = channels;
  info.samplerate = sample_rate;
  Handle handle(sf_open_virtual(&io, SFM_WRITE, &info, &file));
  if (!handle.get()) throw std::runtime_error(std::string("Error opening in-memory audio file: ") + sf_strerror(nullptr));
  // Out-of-range samples are clipped, and floating-point samples scaled by 2^(bits-1), as the
  // usual Python audio-file layer has libsndfile do.
  sf_command(handle.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
  const sf_count_t written = std::visit(
      [&](const auto& span) -> sf_count_t {
        using T = typename std::decay_t<decltype(span)>::value_type;
        // A span's value_type drops the const, so comparing with plain float, double and int
        // works. The writef functions count frames, not single samples.
        if constexpr (std::is_same_v<T, float>) return sf_writef_float(handle.get(), span.data(), frames);
        else if constexpr (std::is_same_v<T, double>) return sf_writef_double(handle.get(), span.data(), frames);
        else if constexpr (std::is_same_v<T, int>) return sf_writef_int(handle.get(), span.data(), frames);
        else return sf_writef_short(handle.get(), span.data(), frames);
      },
      samples);
  if (written != frames)
    throw std::runtime_error(std::string("Error writing in-memory audio file: ") + sf_strerror(handle.get()));
  // Has to come before the buffer is taken, because closing can still change the header bytes in
  // it.
  handle.close();
  // A member of a local is not moved implicitly on return; without std::move the whole file would
  // be copied.
  return std::move(file.data);
}

SoundData read_from_bytes(std::string_view bytes, size_t max_samples) {
  MemoryFile file;
  file.reading = true;
  // A view, not a copy: the caller's bytes must stay valid until this function returns.
  file.readable = bytes;
  SF_VIRTUAL_IO io = virtual_io();
  // Zeroed because libsndfile expects a format of 0 when it is to detect the type itself.
  SF_INFO info{};
  Handle handle(sf_open_virtual(&io, SFM_READ, &info, &file));
  if (handle.get()) sf_command(handle.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
  if (!handle.get()) throw ValueError(std::string("Error opening in-memory audio file: ") + sf_strerror(nullptr));
  if (info.channels < 1) throw ValueError("Audio file without channels");
  SoundData out;
  out.channels = info.channels;
  out.sample_rate = info.samplerate;
  // The masks split the code into its two parts and drop the byte-order bits, which would
  // otherwise keep name_of from finding a match.
  out.format = name_of(info.format & SF_FORMAT_TYPEMASK);
  out.subtype = name_of(info.format & SF_FORMAT_SUBMASK);
  // Read piecewise: the header's frame count is a claim, not a bound.
  constexpr sf_count_t PIECE = 4096;
  // Sized in samples, not frames: for stereo it holds 4096 * 2 = 8192 doubles.
  std::vector<double> piece(static_cast<size_t>(PIECE) * static_cast<size_t>(info.channels));
  for (;;) {
    const sf_count_t got = sf_readf_double(handle.get(), piece.data(), PIECE);
    if (got <= 0) break;
    const size_t n = static_cast<size_t>(got) * static_cast<size_t>(info.channels);
    // Tested before the piece is appended, so the result never grows past the limit; a file of
    // exactly max_samples samples is accepted.
    if (out.samples.size() + n > max_samples)
      throw ValueError("Audio file holds more than " + std::to_string(max_samples) + " samples");
    out.samples.insert(out.samples.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
  }
  return out;
}

}  // namespace sorvane::platform::audio
