/*
 * Checks plain_element_parts, a quick test for a well-formed element dictionary, against
 * Element::from_dict. Each case goes through both, and they must agree on whether it is taken.
 */
#include "sorvane/model/element_rule.hpp"

#include <gtest/gtest.h>

#include "base/errors.hpp"
#include "sorvane/model/element.hpp"

namespace sorvane::model {
namespace {

Json metadata() { return Json{{"source", "a.pdf"}, {"source_type", "pdf"}, {"loaded_datetime", "2024-01-01"}}; }

// Works on a copy, as does with, so each case can change one thing while plain stays intact for
// the next.
Json without(Json object, const char* key) {
  object.erase(key);
  return object;
}

Json with(Json object, const char* key, Json value) {
  object[key] = std::move(value);
  return object;
}

// The rule and the model take the same dictionaries: every one the rule refuses, the model
// refuses with an error saying why.
TEST(ElementRule, TakesWhatTheModelTakes) {
  const Json plain = Json{{"text", "x"}, {"structure", "title"}, {"metadata", metadata()}};
  struct Case {
    const char* name;
    Json element;
    bool plain;
  };
  // A missing structure is accepted but a null one is not, and extra keys do no harm in the
  // element or its metadata.
  const Case cases[] = {
      {"every part", plain, true},
      {"no structure", without(plain, "structure"), true},
      {"extra keys", with(with(plain, "other", 1), "metadata", with(metadata(), "page", 2)), true},
      {"not a dictionary", Json::array({plain}), false},
      {"no text", without(plain, "text"), false},
      {"text not a string", with(plain, "text", 1), false},
      {"structure null", with(plain, "structure", nullptr), false},
      {"no metadata", without(plain, "metadata"), false},
      {"metadata not a dictionary", with(plain, "metadata", Json::array()), false},
      {"a declared field missing", with(plain, "metadata", without(metadata(), "source_type")), false},
      {"a declared field not a string", with(plain, "metadata", with(metadata(), "loaded_datetime", 5)), false},
  };
  for (const Case& c : cases) {
    const ElementParts<const Json*> parts = plain_element_parts(c.element);
    EXPECT_EQ(static_cast<bool>(parts), c.plain) << c.name;
    if (c.plain) {
      // The parts are pointers into the element itself, so addresses are compared; they hold only
      // as long as the element does.
      EXPECT_EQ(parts.text, &c.element["text"]) << c.name;
      // The structure pointer is null exactly when the key is absent.
      EXPECT_EQ(parts.structure != nullptr, c.element.contains("structure")) << c.name;
      EXPECT_EQ(parts.metadata, &c.element["metadata"]) << c.name;
      EXPECT_NO_THROW(Element::from_dict(c.element)) << c.name;
    } else {
      try {
        Element::from_dict(c.element);
        ADD_FAILURE() << c.name << ": taken";
      } catch (const Error& error) {
        // This general message would mean that the model found no specific reason for refusing
        // what the rule refused.
        EXPECT_STRNE(error.what(), "an element does not follow the element model") << c.name;
      }
    }
  }
}

}  // namespace
}  // namespace sorvane::model
