/*
 * Maps a CMap name to its character collection through two constant tables: whole words first,
 * then the part of the name before a dash. The CMap itself is not looked at, and the results are
 * views of string literals, so they stay valid for the whole run.
 */
#include "platform/pdf_layout/cid_collections.hpp"

#include <array>

namespace sorvane::platform::pdf_layout {

namespace {

struct Family {
  std::string_view prefix;  // the CMap names that start with it and go on with "-"
  std::string_view collection;
};

// The families of the predefined CMaps, by the first part of their names.
constexpr std::array<Family, 44> FAMILIES = {{
    // Japanese
    {"UniJIS", "Adobe-Japan1"},     {"UniJIS2004", "Adobe-Japan1"}, {"UniJISX0213", "Adobe-Japan1"},
    {"UniJISX02132004", "Adobe-Japan1"}, {"UniJISPro", "Adobe-Japan1"}, {"83pv", "Adobe-Japan1"},
    {"90ms", "Adobe-Japan1"},       {"90msp", "Adobe-Japan1"},      {"90pv", "Adobe-Japan1"},
    {"Add", "Adobe-Japan1"},        {"EUC", "Adobe-Japan1"},        {"Ext", "Adobe-Japan1"},
    {"NWP", "Adobe-Japan1"},        {"RKSJ", "Adobe-Japan1"},       {"Adobe-Japan1", "Adobe-Japan1"},
    // Simplified Chinese
    {"UniGB", "Adobe-GB1"},         {"GB", "Adobe-GB1"},            {"GBpc", "Adobe-GB1"},
    {"GBK", "Adobe-GB1"},           {"GBKp", "Adobe-GB1"},          {"GBK2K", "Adobe-GB1"},
    {"GBT", "Adobe-GB1"},           {"GBTpc", "Adobe-GB1"},         {"Adobe-GB1", "Adobe-GB1"},
    // Traditional Chinese
    {"UniCNS", "Adobe-CNS1"},       {"B5", "Adobe-CNS1"},           {"B5pc", "Adobe-CNS1"},
    {"ETen", "Adobe-CNS1"},         {"ETenms", "Adobe-CNS1"},       {"HKscs", "Adobe-CNS1"},
    {"HKdla", "Adobe-CNS1"},        {"HKdlb", "Adobe-CNS1"},        {"HKgccs", "Adobe-CNS1"},
    {"HKm314", "Adobe-CNS1"},       {"HKm471", "Adobe-CNS1"},       {"CNS", "Adobe-CNS1"},
    {"CNS1", "Adobe-CNS1"},         {"CNS2", "Adobe-CNS1"},         {"Adobe-CNS1", "Adobe-CNS1"},
    // Korean
    {"UniKS", "Adobe-Korea1"},      {"KSC", "Adobe-Korea1"},        {"KSCms", "Adobe-Korea1"},
    {"KSCpc", "Adobe-Korea1"},      {"Adobe-Korea1", "Adobe-Korea1"},
}};

// The Japanese CMaps named by a single word.
constexpr std::array<std::string_view, 7> JAPANESE_WORDS = {"H", "V", "Hankaku", "Hiragana", "Katakana", "Roman",
                                                          "WP-Symbol"};

}  // namespace

std::string_view cmap_collection(std::string_view name) {
  // These are compared whole, since a name such as "H" has no family part before a dash;
  // "WP-Symbol" has a dash, but no family is called "WP".
  for (std::string_view word : JAPANESE_WORDS)
    if (name == word) return "Adobe-Japan1";
  // The dash must follow the prefix directly, so at most one family matches and the table's order
  // does not matter: "GBK-EUC-H" passes over "GB", where a "K" follows, and stops at "GBK". The
  // size test comes first so that the index of the dash lies within the name.
  for (const Family& family : FAMILIES)
    if (name.size() > family.prefix.size() && name.substr(0, family.prefix.size()) == family.prefix &&
        name[family.prefix.size()] == '-')
      return family.collection;
  return {};
}

}  // namespace sorvane::platform::pdf_layout
