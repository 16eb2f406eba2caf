// The loader router's content tests on arbitrary bytes: the bytes are written to a JSON-named
// file and routed (JSON shape tests, then libmagic-based detectors), and the source patterns
// run on the bytes as a text. Nothing may crash or raise; the answer is always one of the
// enumeration's members other than KEY.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "sorvane/model/loader_type.hpp"
#include "sorvane/tvr_router/downloader_router.hpp"
#include "sorvane/tvr_router/loader_router.hpp"
#include "sorvane/tvr_router/source_tests.hpp"

using namespace sorvane;

namespace {

// The one scratch file of this process, removed when the process ends normally.
struct ScratchFile {
  std::string path = "/tmp/loader_router_fuzz_" + std::to_string(getpid()) + ".json";
  ~ScratchFile() { ::unlink(path.c_str()); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const tvr_router::LoaderRouter router;
  static const ScratchFile scratch;
  const std::string& path = scratch.path;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const model::LoaderType kind = router.determine_loader_type(path);
  if (kind == model::LoaderType::KEY) std::abort();
  (void)router.is_html_from_json(path);
  (void)tvr_router::is_youtube_url(bytes);
  (void)tvr_router::DownloaderRouter::is_google_drive_url(bytes);
  (void)tvr_router::has_disposition_filename(bytes);
  return 0;
}
