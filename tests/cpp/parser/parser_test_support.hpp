#pragma once
// Element dictionaries for parser tests, built field by field.

#include <string>
#include <vector>

#include "base/json.hpp"

namespace sorvane::parser::testing {

// An element dictionary: text, an optional structure, and metadata with the base fields.
class El {
 public:
  explicit El(std::string text) {
    json_["text"] = std::move(text);
    json_["metadata"] = {{"source", "doc"}, {"source_type", "pdf"}, {"loaded_datetime", "2024-01-01 00:00:00"}};
  }
  El& structure(std::string structure) {
    Json out = Json::object();
    out["text"] = json_["text"];
    out["structure"] = std::move(structure);
    out["metadata"] = json_["metadata"];
    json_ = std::move(out);
    return *this;
  }
  El& meta(const std::string& key, Json value) {
    json_["metadata"][key] = std::move(value);
    return *this;
  }
  // A PDF text element: font style, vertical position (bottom, top), page and page height.
  El& font(Json size, Json family) { return meta("font_size", std::move(size)).meta("font_family", std::move(family)); }
  El& at(Json bottom, Json top) { return meta("coordinates", Json::array({50, 500, std::move(bottom), std::move(top)})); }
  El& page(Json number, Json height = 792) {
    return meta("layout_height", std::move(height)).meta("page_number", std::move(number));
  }
  operator Json() const { return json_; }  // NOLINT: used in brace lists of elements

 private:
  Json json_ = Json::object();
};

inline std::vector<std::string> structures(const Json& elements) {
  std::vector<std::string> out;
  for (const Json& element : elements) out.push_back(element.at("structure").get<std::string>());
  return out;
}

inline std::vector<std::string> texts(const Json& elements) {
  std::vector<std::string> out;
  for (const Json& element : elements) out.push_back(element.at("text").get<std::string>());
  return out;
}

}  // namespace sorvane::parser::testing
