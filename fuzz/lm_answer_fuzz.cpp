// Language-model answers on arbitrary bytes: the JSON a provider sent, read as a Gemini
// generateContent answer and as a chat completion, and the captions cut from a text answer.
// Readers may refuse an answer with the library's ValueError, never crash or throw anything else.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/inference/lm_invoker.hpp"
#include "platform/inference/prompt_builder.hpp"
#include "base/errors.hpp"

using namespace sorvane;
using namespace sorvane::platform::inference;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const Json answer = Json::parse(bytes, nullptr, false);
  if (!answer.is_discarded()) {
    try {
      (void)read_gemini_text(answer);
    } catch (const ValueError&) {
    }
    try {
      (void)read_chat_completion_text(answer);
    } catch (const ValueError&) {
    }
  }
  // Untrusted text as a template and as a value: one pass, never re-expanded.
  const std::map<std::string, std::string, std::less<>> values = {{"text", bytes}};
  const std::string filled = fill_template(bytes, values);
  if (bytes.find('{') == std::string::npos && filled != bytes) __builtin_trap();
  if (fill_template("<{text}>", values) != "<" + bytes + ">") __builtin_trap();
  return 0;
}
