#include "platform/codecs/python_codecs.hpp"

#include <algorithm>
#include <iterator>

#include "base/codec_errors.hpp"
#include "base/errors.hpp"

namespace sorvane::platform::codecs {

namespace {

using CodecEntry = Codec;

struct AliasEntry {
  std::string_view alias;
  std::string_view module;
};

#include "platform/codecs/python_codec_tables.inc"

// The spelling as the registry compares it: lower case, each run of characters other than ASCII
// letters, digits and '.' one '_', none at either end.
std::string normalized(std::string_view name) {
  std::string out;
  bool separated = false;
  for (unsigned char c : name) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.';
    if (!letter) {
      separated = true;
      continue;
    }
    if (separated && !out.empty()) out += '_';
    separated = false;
    out += static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
  }
  return out;
}

const CodecEntry* codec_of_module(std::string_view module) {
  const auto found = std::lower_bound(std::begin(kCodecs), std::end(kCodecs), module,
                                      [](const CodecEntry& entry, std::string_view key) { return entry.module < key; });
  return found != std::end(kCodecs) && found->module == module ? found : nullptr;
}

std::string_view aliased(std::string_view alias) {
  const auto found = std::lower_bound(std::begin(kAliases), std::end(kAliases), alias,
                                      [](const AliasEntry& entry, std::string_view key) { return entry.alias < key; });
  return found != std::end(kAliases) && found->alias == alias ? found->module : std::string_view();
}

}  // namespace

const Codec& text_codec(std::string_view encoding) {
  // As the registry searches: the alias of the spelling (also with '.' read as '_'), then the
  // spelling itself as a module name.
  const std::string key = normalized(encoding);
  std::string dotless = key;
  std::replace(dotless.begin(), dotless.end(), '.', '_');
  std::string_view module = aliased(key);
  if (module.empty()) module = aliased(dotless);
  const CodecEntry* entry = module.empty() ? nullptr : codec_of_module(module);
  if (!entry && key.find('.') == std::string::npos) entry = codec_of_module(key);
  if (encoding.find('\0') != std::string_view::npos || !entry)
    throw LookupError("unknown encoding: " + std::string(encoding));
  if (entry->kind == CodecKind::Unsupported)
    throw LookupError("the encoding '" + std::string(encoding) + "' (" + std::string(entry->name) +
                      ") names no text this library can read");
  return *entry;
}

}  // namespace sorvane::platform::codecs
