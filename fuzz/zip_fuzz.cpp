// Feeds arbitrary bytes to the zip reader as an archive held in memory: lists every entry, looks
// each part up by name (and by the name in other letter case), and reads every entry to its end,
// streamed in small reads and whole at its declared size, under lowered limits so that allowed
// expansions stay small.

#include <cstdint>
#include <string>

#include "platform/ooxml/zip_package.hpp"
#include "base/errors.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using sorvane::platform::ooxml::PackageLimits;
  using sorvane::platform::ooxml::PartStream;
  using sorvane::platform::ooxml::ZipPackage;
  PackageLimits limits;
  limits.max_part_size = std::uint64_t{8} << 20;
  limits.ratio_threshold = std::uint64_t{1} << 20;
  try {
    const ZipPackage package(ZipPackage::InMemory{}, std::string(reinterpret_cast<const char*>(data), size), "fuzz",
                             limits);
    const auto names = package.entry_names();
    for (std::uint64_t index = 0; index < names.size(); ++index) {
      std::string streamed, whole;
      bool streamed_ok = false, whole_ok = false;
      try {
        PartStream stream = package.open_entry(index);
        char buffer[4096];
        while (const size_t count = stream.read(buffer, sizeof buffer)) streamed.append(buffer, count);
        streamed_ok = true;
      } catch (const sorvane::Error&) {
      }
      // Read whole at its declared size, an entry gives the same bytes or fails the same way.
      try {
        PartStream stream = package.open_entry(index);
        whole.resize(static_cast<size_t>(stream.declared_size()));
        stream.read_all(whole.data());
        whole_ok = true;
      } catch (const sorvane::Error&) {
      }
      if (streamed_ok != whole_ok || (whole_ok && whole != streamed)) __builtin_trap();
    }
    for (const std::string& name : package.part_names()) {
      std::string upper = name;
      for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (!package.has_part(upper)) __builtin_trap();  // lookup ignores ASCII case
      try {
        package.read_part(name);
      } catch (const sorvane::Error&) {
      }
    }
  } catch (const sorvane::Error&) {
  }
  return 0;
}
