/*
 * Covers validate_kg_schema, which throws TypeError for a schema of the wrong form and ValueError
 * for an empty one or for names outside the allowed lists, and format_name_list, which prints
 * names in the same style as those messages. A schema is described with flags such as
 * is_dictionary and value_is_list, so a test builds a good one and switches a single flag to spoil
 * it. Whole messages are compared because they also show which rule was applied first.
 */
#include "sorvane/indexer/graph/utils/schema_validator.hpp"

#include <gtest/gtest.h>

#include "base/errors.hpp"

namespace sorvane::indexer::graph::utils {
namespace {

SchemaEntry entry(std::string key, std::vector<std::string> relations) {
  SchemaEntry out;
  out.key = std::move(key);
  // Each relation is a flag for being text, the text itself and the type name used in messages.
  // The defaults here make a well-formed one.
  for (auto& relation : relations) out.relations.push_back({true, std::move(relation), "str"});
  return out;
}

// E is the expected exception type. Another type is not caught and fails the test, so the kind of
// error is checked along with its text.
template <class E>
std::string error_of(const KgSchema& schema, std::optional<std::vector<std::string>> entities = std::nullopt,
                     std::optional<std::vector<std::string>> relations = std::nullopt) {
  try {
    validate_kg_schema(schema, entities, relations);
  } catch (const E& error) {
    return error.what();
  }
  return "no error";
}

TEST(SchemaValidator, FormFaultsInRuleOrder) {
  KgSchema not_dict;
  not_dict.is_dictionary = false;
  EXPECT_EQ(error_of<TypeError>(not_dict), "kg_validation_schema must be a dictionary");
  EXPECT_EQ(error_of<ValueError>(KgSchema{}, std::vector<std::string>{}), "kg_validation_schema cannot be empty");

  KgSchema tuple_value;
  tuple_value.entries.push_back(entry("A", {}));
  tuple_value.entries[0].value_is_list = false;
  tuple_value.entries[0].value_type_name = "tuple";
  EXPECT_EQ(error_of<TypeError>(tuple_value), "Relationship values must be lists, got tuple for entity 'A'");

  // The first entry's bad item is reported even though the second entry's key is bad too.
  KgSchema bad_item;
  bad_item.entries.push_back(entry("A", {"r"}));
  bad_item.entries[0].relations.push_back({false, "", "int"});
  bad_item.entries.push_back(entry("", {}));
  bad_item.entries[1].key_is_text = false;
  EXPECT_EQ(error_of<TypeError>(bad_item), "Relationship types must be strings, got int in entity 'A'");

  KgSchema bad_key;
  bad_key.entries.push_back(entry("A", {"r"}));
  bad_key.entries.push_back(entry("", {}));
  bad_key.entries[1].key_is_text = false;
  EXPECT_EQ(error_of<TypeError>(bad_key), "Entity type keys must be strings");
}

TEST(SchemaValidator, AllowedListsReportSortedDistinctExtras) {
  KgSchema schema;
  schema.entries = {entry("B", {"r", "s"}), entry("A", {"s"}), entry("C", {})};
  // An empty allowed list permits nothing, unlike nullopt, which switches the check off. So all
  // three keys are extras, reported as A, B, C although they were entered as B, A, C.
  EXPECT_EQ(error_of<ValueError>(schema, std::vector<std::string>{}),
            "kg_validation_schema contains entity types not in allowed_entity_types: ['A', 'B', 'C']");
  // The relation s stands under both B and A but is reported once. D is allowed without being
  // used, which is accepted.
  EXPECT_EQ(error_of<ValueError>(schema, std::vector<std::string>{"A", "B", "C", "D"}, std::vector<std::string>{"r"}),
            "kg_validation_schema contains relation types not in allowed_relation_types: ['s']");
  // An extra entity type hides the relation check.
  EXPECT_EQ(error_of<ValueError>(schema, std::vector<std::string>{"A"}, std::vector<std::string>{}),
            "kg_validation_schema contains entity types not in allowed_entity_types: ['B', 'C']");
  EXPECT_NO_THROW(validate_kg_schema(schema, std::nullopt, std::nullopt));
  // Repeated and unused names in the allowed lists do no harm.
  EXPECT_NO_THROW(validate_kg_schema(schema, std::vector<std::string>{"A", "B", "C", "A"},
                                     std::vector<std::string>{"r", "s", "t"}));
}

TEST(SchemaValidator, NameListSortsByCodePointAndQuotes) {
  // Capitals come first because B is code point 66 and a is 97. The second b is dropped.
  EXPECT_EQ(format_name_list({"b", "B", "a", "b"}), "['B', 'a', 'b']");
  // A name with an apostrophe is wrapped in double quotes, so the apostrophe needs no escape.
  EXPECT_EQ(format_name_list({"it's"}), "[\"it's\"]");
}

}  // namespace
}  // namespace sorvane::indexer::graph::utils
