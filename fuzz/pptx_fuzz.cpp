// Feeds arbitrary bytes to the presentation reader as a file and turns every shape of every
// slide into elements. Limits are lowered so that large (allowed) inputs do not run the
// fuzzer out of memory; the checks themselves stay on the path.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/logging/logger_manager.hpp"
#include "platform/ooxml/pptx_presentation.hpp"
#include "base/errors.hpp"
#include "sorvane/loader/pptx/python_pptx_loader.hpp"

namespace {

// Log lines of the loader would only slow the fuzzer down.
class SilentSink : public sorvane::platform::logging::Sink {
 public:
  bool enabled(const std::string&, sorvane::platform::logging::Level) const override { return false; }
  void write(const std::string&, sorvane::platform::logging::Level, const std::string&) override {}
};

struct ScratchFile {
  std::string path = "/tmp/sorvane_pptx_fuzz_" + std::to_string(::getpid()) + ".pptx";
  ~ScratchFile() { std::remove(path.c_str()); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ScratchFile scratch;
  static const bool silenced = (sorvane::platform::logging::set_sink(std::make_shared<SilentSink>()), true);
  (void)silenced;
  static const sorvane::loader::pptx::PythonPPTXLoader loader(true);
  if (std::FILE* file = std::fopen(scratch.path.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, file);
    std::fclose(file);
  } else {
    return 0;
  }
  sorvane::platform::ooxml::OfficeLimits limits;
  limits.package.max_part_size = std::uint64_t{16} << 20;
  limits.package.ratio_threshold = std::uint64_t{1} << 20;
  limits.max_xml_part_size = std::uint64_t{16} << 20;
  limits.max_table_cells = 200'000;
  limits.max_media_bytes = std::uint64_t{16} << 20;
  try {
    sorvane::platform::ooxml::PptxPresentation presentation(scratch.path, limits);
    sorvane::model::ElementMetadata metadata("s", "pptx", "t");
    for (size_t i = 0; i < presentation.slide_count(); ++i)
      for (const auto& shape : presentation.read_slide(i).shapes) loader.extract_shape_elements(shape, metadata);
  } catch (const sorvane::Error&) {
  }
  return 0;
}
