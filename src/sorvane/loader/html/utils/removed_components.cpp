/*
 * Decides whether a page element is dropped, from its tag and class attribute. The plain
 * RemovedComponents rules are answered from the two tag constants; derived rules are asked through
 * their virtual lists, with check_list_in_substring splitting the class attribute into names for
 * the partial test.
 */
#include "sorvane/loader/html/utils/removed_components.hpp"

#include <algorithm>
#include <typeinfo>

#include "base/python_text.hpp"
#include "base/utf8.hpp"

namespace sorvane::loader::html::utils {

bool RemovedComponents::is_removed_component(std::optional<std::string_view> tag,
                                             std::optional<std::string_view> class_,
                                             const RemovedComponents* removed_components) {
  if (!removed_components) return false;
  // The default rules, asked of every element of a page, drop two tags and no class: their
  // lists need not be made for each question. Rules of any derived kind are asked as they say.
  if (typeid(*removed_components) == typeid(RemovedComponents)) return tag && (*tag == kScript || *tag == kStyle);
  const std::vector<std::string> tags = removed_components->get_html_tags();
  // A tag match does not end the test early: with a class attribute present, the class lists are
  // still asked.
  const bool tag_removed = tag && std::find(tags.begin(), tags.end(), *tag) != tags.end();
  bool class_removed = false;
  if (class_) {
    class_removed = check_list_in_substring(*class_, removed_components->get_partial_class());
    if (!class_removed) {
      const std::vector<std::string> full = removed_components->get_full_class();
      class_removed = std::find(full.begin(), full.end(), *class_) != full.end();
    }
  }
  return tag_removed || class_removed;
}

bool RemovedComponents::check_list_in_substring(std::string_view message, const std::vector<std::string>& check_list) {
  if (check_list.empty()) return false;
  std::vector<std::string_view> tokens;
  size_t start = std::string_view::npos;
  for (size_t pos = 0; pos < message.size();) {
    char32_t cp;
    size_t length = sorvane::base::decode_utf8(message, pos, cp);
    // Decoding lets white space beyond ASCII separate names too.
    const bool space = length != 0 && sorvane::base::is_space(cp);
    // A byte that does not decode belongs to the current token and counts as one byte, otherwise
    // the loop would never advance.
    if (length == 0) length = 1;
    if (space) {
      if (start != std::string_view::npos) tokens.push_back(message.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = pos;
    }
    pos += length;
  }
  // The last token has no white space after it to close it.
  if (start != std::string_view::npos) tokens.push_back(message.substr(start));
  // Whole tokens are compared: "ad" matches "ad box" but not "adbox".
  for (const auto& entry : check_list)
    if (std::find(tokens.begin(), tokens.end(), entry) != tokens.end()) return true;
  return false;
}

}  // namespace sorvane::loader::html::utils
