#include "platform/yaml/records_yaml.hpp"

#include <yaml-cpp/yaml.h>

#include <regex>

#include "base/utf8.hpp"

namespace sorvane::platform::yaml {

namespace {

// Plain scalars that a YAML 1.1 reader resolves to something other than a string.
bool resolves_to_non_text(const std::string& text) {
  static const std::regex kNonText(
      "~|null|Null|NULL|y|Y|yes|Yes|YES|n|N|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF|"
      "[-+]?(0|[1-9][0-9_]*)|[-+]?0[0-7_]+|[-+]?0x[0-9a-fA-F_]+|[-+]?0b[01_]+|"
      "[-+]?([0-9][0-9_]*)?\\.[0-9_]*([eE][-+][0-9]+)?|[-+]?[0-9][0-9_]*([eE][-+]?[0-9]+)|"
      "[-+]?\\.(inf|Inf|INF)|\\.(nan|NaN|NAN)|[-+]?[0-9][0-9_]*(:[0-5]?[0-9])+(\\.[0-9_]*)?|"
      "[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}.*|=|<<");
  return std::regex_match(text, kNonText);
}

// Characters a reader takes for line breaks or refuses unescaped: control characters, NEL, the
// line and paragraph separators and the byte order mark.
bool has_unsafe_characters(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    char32_t cp;
    const size_t length = base::decode_utf8(text, pos, cp);
    if (length == 0) return true;
    if ((cp < 0x20 && cp != '\n' && cp != '\t') || (cp >= 0x7f && cp <= 0x9f) || cp == 0x2028 || cp == 0x2029 ||
        cp == 0xfeff || cp >= 0xfffe)
      return true;
    pos += length;
  }
  return false;
}

void emit_scalar(YAML::Emitter& out, const dataframe::RecordScalar& value) {
  if (const auto* number = std::get_if<long long>(&value)) {
    out << *number;
    return;
  }
  const std::string& text = std::get<std::string>(value);
  if (has_unsafe_characters(text)) {
    // Escaped in double quotes (non-ASCII as \u escapes), so the text reads back unchanged.
    out << YAML::EscapeNonAscii << YAML::DoubleQuoted << text << YAML::EmitNonAscii;
  } else if (text.empty() || resolves_to_non_text(text)) {
    out << YAML::SingleQuoted << text;
  } else {
    out << text;
  }
}

}  // namespace

std::string dump_records(const std::vector<dataframe::Record>& records) {
  YAML::Emitter out;
  out.SetOutputCharset(YAML::EmitNonAscii);
  out << YAML::BeginSeq;
  for (const auto& record : records) {
    if (record.empty()) {
      out << YAML::Flow << YAML::BeginMap << YAML::EndMap;  // an empty map has no block form
      continue;
    }
    out << YAML::BeginMap;
    for (const auto& [key, value] : record) {
      out << YAML::Key;
      emit_scalar(out, key);
      out << YAML::Value;
      emit_scalar(out, value);
    }
    out << YAML::EndMap;
  }
  out << YAML::EndSeq;
  if (!out.good()) throw std::runtime_error("YAML emitter failed: " + out.GetLastError());
  if (records.empty()) return "[]";
  return out.c_str();
}

}  // namespace sorvane::platform::yaml
