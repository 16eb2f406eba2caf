// The character counter on arbitrary bytes: the incremental decoder fed in pieces of a size
// taken from the first byte must agree with a strict decode of the whole input (the same
// count, or an error exactly when the whole input is not UTF-8), and the validator must count
// through a stream without crashing and leave it at its start after a completed check.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "base/utf8.hpp"
#include "base/utf8_incremental_decoder.hpp"
#include "sorvane/validator/character_count_validator.hpp"
#include "sorvane/validator/model/memory_input_stream.hpp"

using namespace sorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Small pieces cut sequences everywhere; large ones reach the vectorised whole-piece path.
  const size_t piece = (data[0] & 0x80) ? ((data[0] & 0x3f) + 1) * 61 : (data[0] & 0x3f) + 1;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  // The whole input at once: valid or not, and its code points.
  bool whole_valid = true;
  size_t whole_count = 0;
  try {
    base::check_utf8(bytes);
    for (size_t pos = 0; pos < bytes.size();) {
      char32_t c;
      pos += base::decode_utf8(bytes, pos, c);
      ++whole_count;
    }
  } catch (const DecodeError&) {
    whole_valid = false;
  }

  base::Utf8IncrementalDecoder decoder;
  size_t count = 0;
  bool valid = true;
  try {
    for (size_t pos = 0; pos < bytes.size(); pos += piece)
      count += decoder.decode_count(std::string_view(bytes).substr(pos, piece));
    count += decoder.decode_count({}, true);
  } catch (const DecodeError& error) {
    valid = false;
    if (error.start() >= error.end() || error.end() > error.bytes().size()) std::abort();
  }
  if (valid != whole_valid || (valid && count != whole_count)) std::abort();

  // The validator through a stream, with a limit from the second byte.
  validator::CharacterCountValidator counter(size > 1 ? data[1] + 1 : 1);
  counter.set_chunk_size_bytes(piece);
  validator::model::ValidatorInput input;
  input.extension = "txt";
  input.size = static_cast<int64_t>(bytes.size());
  input.file = std::make_shared<validator::model::MemoryInputStream>(bytes);
  try {
    const auto result = counter.validate(input);
    if (input.file->tell() != 0) std::abort();
    const auto counted = result.params["character_count_input_character_count"].get<int64_t>();
    if (result.is_valid != (counted <= counter.max_character_length)) std::abort();
  } catch (const DecodeError&) {
  }
  return 0;
}
