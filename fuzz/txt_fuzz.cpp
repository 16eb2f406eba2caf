// Feeds arbitrary bytes, as a file, to the text loader. Every file counts as text here, so each
// input is split into lines: the elements must be as many as the line count the size check
// reads, and their texts, joined, must be the input with every line end read as LF.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "platform/logging/logger_manager.hpp"
#include "sorvane/loader/txt/txt_loader.hpp"

namespace {

// Log lines would only slow the run down.
struct NoLines : sorvane::platform::logging::Sink {
  bool enabled(const std::string&, sorvane::platform::logging::Level) const override { return false; }
  void write(const std::string&, sorvane::platform::logging::Level, const std::string&) override {}
};

// The input as a file in memory that the loader opens by its name.
class InputFile {
 public:
  InputFile() : fd_(memfd_create("txt_fuzz_input", 0)), path_("/proc/self/fd/" + std::to_string(fd_)) {}
  const std::string& hold(std::string_view bytes) {
    if (ftruncate(fd_, 0) != 0 || pwrite(fd_, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
      __builtin_trap();
    return path_;
  }

 private:
  int fd_;
  std::string path_;
};

// The input with CR LF and a lone CR read as LF.
std::string with_lf_line_ends(std::string_view content) {
  std::string out;
  for (size_t i = 0; i < content.size(); ++i) {
    if (content[i] != '\r') {
      out += content[i];
      continue;
    }
    out += '\n';
    if (i + 1 < content.size() && content[i + 1] == '\n') ++i;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sorvane::platform::logging::set_sink(std::make_shared<NoLines>());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using sorvane::loader::txt::TXTLoader;
  static InputFile input;
  static TXTLoader every_file_is_text(std::vector<std::string>{""});
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  try {
    const sorvane::Json elements = every_file_is_text.load(input.hold(content), nullptr, sorvane::Json::object());
    if (!elements.is_array() || elements.size() != TXTLoader::count_lines(content)) __builtin_trap();
    std::string joined;
    for (size_t i = 0; i < elements.size(); ++i) {
      const std::string& text = elements[i]["text"].get_ref<const std::string&>();
      // Only the last line may lack its LF; no line holds another line end.
      const size_t end = text.find_first_of("\r\n");
      if (end != std::string::npos && end + 1 != text.size()) __builtin_trap();
      if (i + 1 < elements.size() && (text.empty() || text.back() != '\n')) __builtin_trap();
      joined += text;
    }
    if (joined != with_lf_line_ends(content)) __builtin_trap();
  } catch (const sorvane::Error&) {
    // Bytes that are not UTF-8 are refused with the library's own error.
  }
  return 0;
}
