// The browser pipe's reader on arbitrary bytes: the framer, fed in pieces of a size taken from
// the first byte, must give back exactly the NUL-ended frames of the input (or refuse a frame
// above its bound), and every frame must either parse into one of the two message shapes or be
// refused as a protocol error, never crash. A parsed answer survives being written as a
// command and read back.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/browser/browser_errors.hpp"
#include "platform/browser/devtools_message.hpp"

using namespace sorvane::platform::browser;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = (data[0] & 0x3f) + 1;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  constexpr size_t kBound = 4096;

  // The frames a plain split would give, and whether one of them passes the bound.
  std::vector<std::string> expected;
  bool over_bound = false;
  for (size_t start = 0;;) {
    const size_t nul = bytes.find('\0', start);
    const size_t end = nul == std::string_view::npos ? bytes.size() : nul;
    if (end - start > kBound) over_bound = true;
    if (nul == std::string_view::npos) break;
    expected.emplace_back(bytes.substr(start, nul - start));
    start = nul + 1;
  }

  MessageFramer framer(kBound);
  std::vector<std::string> frames;
  bool refused = false;
  try {
    for (size_t pos = 0; pos < bytes.size(); pos += piece)
      for (auto& frame : framer.feed(bytes.substr(pos, piece))) frames.push_back(std::move(frame));
  } catch (const ProtocolError&) {
    refused = true;
  }
  if (refused != over_bound) std::abort();
  if (!refused && frames != expected) std::abort();

  for (const auto& frame : frames) {
    try {
      const DevToolsMessage message = parse_devtools_message(frame);
      if (!message.id && message.method.empty()) std::abort();
      if (message.id && !message.failed) {
        const std::string command = devtools_command(*message.id, "X.y", message.result, message.session_id);
        const DevToolsMessage back = parse_devtools_message(command);
        if (!back.id || *back.id != *message.id || back.session_id != message.session_id) std::abort();
      }
    } catch (const ProtocolError&) {
    }
  }
  return 0;
}
