/*
 * Binds libmediainfo's C functions at run time and uses them to read the durations of a file's
 * general tracks. Loading either yields a library object with a full function table or throws. A
 * parse creates its own library instance, feeds it the file piece by piece while following its
 * requests to move elsewhere, and finalises it before asking for results. The function table and
 * the dlopen handle live in the library object, which must therefore outlive any parse running on
 * it.
 */
#include "platform/mediainfo/media_info.hpp"

#include <dlfcn.h>

#include <cstdint>
#include <mutex>

namespace sorvane::platform::mediainfo {

// The library's C interface (narrow-character variant), as it exports it.
struct MediaInfoLibrary::Functions {
  // These signatures are written by hand and bind casts an untyped address to them, so the
  // compiler cannot notice a mismatch with the library.
  void* (*create)() = nullptr;
  void (*destroy)(void*) = nullptr;
  const char* (*option)(void*, const char*, const char*) = nullptr;
  size_t (*buffer_init)(void*, uint64_t file_size, uint64_t file_offset) = nullptr;
  size_t (*buffer_continue)(void*, const unsigned char*, size_t) = nullptr;
  uint64_t (*buffer_goto)(void*) = nullptr;
  size_t (*buffer_finalize)(void*) = nullptr;
  size_t (*count)(void*, int stream_kind, size_t stream_number) = nullptr;
  const char* (*get)(void*, int stream_kind, size_t stream_number, const char* parameter, int info_kind,
                     int search_kind) = nullptr;
};

namespace {

constexpr int STREAM_GENERAL = 0;
constexpr int INFO_NAME = 0;
constexpr int INFO_TEXT = 1;
constexpr size_t FINALIZED = 0x08;  // Open_Buffer_Continue's status bit: nothing more to read
// All 64 bits set, which no real offset can equal, because file sizes here come from a signed
// 64-bit seek.
constexpr uint64_t NO_JUMP = ~uint64_t{0};
constexpr size_t PIECE = 64 * 1024;

template <class F>
void bind(void* handle, const char* name, F& target) {
  void* symbol = ::dlsym(handle, name);
  // Throws at the first missing function. The handle already belongs to the library object by
  // then, so unwinding closes it.
  if (!symbol) throw LibraryUnavailable(std::string("libmediainfo lacks ") + name);
  target = reinterpret_cast<F>(symbol);
}

// One library instance per parse, deleted on every path.
class Instance {
 public:
  explicit Instance(const MediaInfoLibrary::Functions& f) : f_(f), handle_(f.create()) {
    // A throwing constructor means the destructor does not run, so destroy never receives a null
    // handle.
    if (!handle_) throw ValueError("libmediainfo could not create an instance");
  }
  ~Instance() { f_.destroy(handle_); }
  // A copy would pass the same handle to destroy twice.
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
  void* get() const { return handle_; }

 private:
  const MediaInfoLibrary::Functions& f_;
  void* handle_;
};

}  // namespace

std::shared_ptr<const MediaInfoLibrary> MediaInfoLibrary::load(const std::vector<std::string>& names) {
  std::string reasons;
  for (const auto& name : names) {
    void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* reason = ::dlerror();
      reasons += (reasons.empty() ? "" : "; ") + std::string(reason ? reason : name);
      // Only a failed dlopen moves on to the next name. A library that opens but lacks a function
      // ends the search with bind's exception.
      continue;
    }
    std::shared_ptr<MediaInfoLibrary> library(new MediaInfoLibrary());
    library->handle_ = handle;  // closed by the destructor from here on
    library->functions_ = std::make_unique<Functions>();
    Functions& f = *library->functions_;
    bind(handle, "MediaInfoA_New", f.create);
    bind(handle, "MediaInfoA_Delete", f.destroy);
    bind(handle, "MediaInfoA_Option", f.option);
    bind(handle, "MediaInfoA_Open_Buffer_Init", f.buffer_init);
    bind(handle, "MediaInfoA_Open_Buffer_Continue", f.buffer_continue);
    bind(handle, "MediaInfoA_Open_Buffer_Continue_GoTo_Get", f.buffer_goto);
    bind(handle, "MediaInfoA_Open_Buffer_Finalize", f.buffer_finalize);
    bind(handle, "MediaInfoA_Count_Get", f.count);
    bind(handle, "MediaInfoA_Get", f.get);
    return library;
  }
  throw LibraryUnavailable("libmediainfo cannot be loaded: " + reasons);
}

std::shared_ptr<const MediaInfoLibrary> MediaInfoLibrary::system() {
  static std::mutex mutex;
  // Never destroyed: the library stays loaded until the process ends.
  static auto* loaded = new std::shared_ptr<const MediaInfoLibrary>();
  std::lock_guard<std::mutex> lock(mutex);
  // The lock is held during loading, so two threads cannot both load. If load throws, the pointer
  // stays empty, which is what lets the next call try again.
  if (!*loaded) *loaded = load({"libmediainfo.so.0", "libmediainfo.so"});
  return *loaded;
}

MediaInfoLibrary::~MediaInfoLibrary() {
  if (handle_) ::dlclose(handle_);
}

MediaReport MediaInfoLibrary::parse(stream::SeekableReader& reader, const ParseLimits& limits) const {
  const Functions& f = *functions_;
  const int64_t end = reader.seek(0, SEEK_END);
  const uint64_t file_size = static_cast<uint64_t>(end);
  // With the default limits a 1 MiB file gets 4 * 1 + 16 = 20 MiB. Working in double keeps the
  // product from wrapping round for huge files.
  const double budget = static_cast<double>(file_size) * limits.max_passes + static_cast<double>(limits.extra_bytes);

  Instance instance(f);
  void* mi = instance.get();
  reader.seek(0, SEEK_SET);
  f.buffer_init(mi, file_size, 0);
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[PIECE]);
  double fed = 0;
  for (;;) {
    const size_t got = reader.read(reinterpret_cast<char*>(buffer.get()), PIECE);
    // End of data, and also the way out for an empty file, which goes straight to finalising.
    if (got == 0) break;
    fed += static_cast<double>(got);
    if (f.buffer_continue(mi, buffer.get(), got) & FINALIZED) break;
    // Tested after feeding, so the total can pass the budget by up to one piece: 20 MiB is 320
    // full pieces, and the 321st is still fed before the loop stops.
    if (fed > budget) break;
    const uint64_t jump = f.buffer_goto(mi);
    if (jump != NO_JUMP) {
      // A jump exactly to the end is allowed; the next read then returns 0 and ends the loop. The
      // check also keeps the cast to a signed offset in range.
      if (jump > file_size) break;
      const int64_t position = reader.seek(static_cast<int64_t>(jump), SEEK_SET);
      // The library must learn the new offset before more bytes arrive, and it is given the
      // position the reader reports.
      f.buffer_init(mi, file_size, static_cast<uint64_t>(position));
    }
  }
  f.buffer_finalize(mi);

  MediaReport report;
  // The stream number -1 asks for the number of streams of this kind instead of details about one.
  const size_t tracks = f.count(mi, STREAM_GENERAL, static_cast<size_t>(-1));
  for (size_t i = 0; i < tracks; ++i) {
    const char* duration = f.get(mi, STREAM_GENERAL, i, "Duration", INFO_TEXT, INFO_NAME);
    // The text is copied because the instance is destroyed on return; a null result becomes an
    // empty duration.
    report.general_tracks.push_back({duration ? std::string(duration) : std::string()});
  }
  return report;
}

}  // namespace sorvane::platform::mediainfo
