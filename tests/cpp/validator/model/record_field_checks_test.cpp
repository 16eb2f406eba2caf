// The field checks of the validator records: which values each field takes, what they are
// converted to, and the per-field errors of a refused call.

#include "sorvane/validator/model/record_field_checks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "base/errors.hpp"
#include "base/json_values.hpp"
#include "sorvane/validator/model/validator_input.hpp"
#include "sorvane/validator/model/validator_result.hpp"

namespace sorvane::validator::model {
namespace {

using Value = RecordArguments::Value;
using Kind = Value::Kind;

// These builders stand in for values handed over by the host. The last member tells whether a
// mapping's keys are all text; it matters for the Mapping kind, and the others just set it to
// true. Kinds whose content the checks do not need carry a null Json.
Value text(const std::string& value) { return {Kind::Text, Json(value), true}; }
Value integer(Json value) { return {Kind::Integer, std::move(value), true}; }
Value real(double value) { return {Kind::Real, Json(value), true}; }
Value boolean(bool value) { return {Kind::Bool, Json(value), true}; }
Value none() { return {Kind::None, Json(), true}; }
Value other() { return {Kind::Other, Json(), true}; }
Value mapping(bool text_keys) { return {Kind::Mapping, Json(), text_keys}; }

// Arguments of one call, held by field name. A field that was not passed gives nullopt, which is
// different from a field passed as None: the first is reported as missing, the second is judged by
// the field's own rule.
class Arguments : public RecordArguments {
 public:
  Arguments(std::initializer_list<std::pair<const std::string, Value>> values) : values_(values) {}
  std::optional<Value> find(const std::string& field) const override {
    auto it = values_.find(field);
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<std::string, Value> values_;
};

// Joins the errors as field:type pairs in the order reported, so that one comparison checks the
// fields, their types and their order.
std::string error_types(const std::vector<FieldError>& errors) {
  std::string out;
  for (const auto& error : errors) out += (out.empty() ? "" : " ") + error.field + ":" + error.type;
  return out;
}

TEST(RecordFieldChecks, BooleanTakesTruthValuesNumbersAndWords) {
  struct Case {
    Value value;
    std::optional<bool> expected;
    const char* error_type;
  };
  // Numbers count only when they equal 0 or 1, so -0.0 is false while 2 and 0.5 are parsing
  // errors. Words are compared without regard to case or surrounding white space. Kinds that can
  // never be a truth value give bool_type instead of bool_parsing, which keeps a wrong kind apart
  // from a wrong value.
  const Case cases[] = {
      {boolean(true), true, ""},
      {boolean(false), false, ""},
      {integer(1), true, ""},
      {integer(0), false, ""},
      {real(1.0), true, ""},
      {real(-0.0), false, ""},
      {text(" YES "), true, ""},
      {text("on"), true, ""},
      {text("T"), true, ""},
      {text("\u00a0off\u3000"), false, ""},  // any white space the host strips
      {text("No"), false, ""},
      {text("0"), false, ""},
      {integer(2), std::nullopt, "bool_parsing"},
      {integer(big_integer("100000000000000000000000")), std::nullopt, "bool_parsing"},
      {real(0.5), std::nullopt, "bool_parsing"},
      {real(std::nan("")), std::nullopt, "bool_parsing"},
      {text("yess"), std::nullopt, "bool_parsing"},
      {text(""), std::nullopt, "bool_parsing"},
      {none(), std::nullopt, "bool_type"},
      {mapping(true), std::nullopt, "bool_type"},
      {other(), std::nullopt, "bool_type"},
  };
  for (const auto& c : cases) {
    // A fresh list for each case, because the checks append to it and the size is compared with 1.
    std::vector<FieldError> errors;
    const auto got = RecordFieldChecks::boolean("is_valid", c.value, errors);
    EXPECT_EQ(got, c.expected) << c.value.value.dump();
    if (c.expected) {
      EXPECT_TRUE(errors.empty());
    } else {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].field, "is_valid");
      EXPECT_EQ(errors[0].type, c.error_type) << c.value.value.dump();
    }
  }
  // One list is kept for the three calls below, so each new error is found at the next index.
  std::vector<FieldError> errors;
  RecordFieldChecks::boolean("is_valid", text("maybe"), errors);
  EXPECT_EQ(errors[0].message, "Input should be a valid boolean, unable to interpret input");
  RecordFieldChecks::boolean("is_valid", other(), errors);
  EXPECT_EQ(errors[1].message, "Input should be a valid boolean");
  RecordFieldChecks::boolean("is_valid", std::nullopt, errors);
  EXPECT_EQ(errors[2].message, "Field required");
  EXPECT_EQ(errors[2].type, "missing");
}

TEST(RecordFieldChecks, IntegerTakesIntegersWholeRealsAndIntegerText) {
  struct Case {
    Value value;
    std::optional<Json> expected;
    const char* error_type;
  };
  // Reals must be finite and whole, and results beyond 64 bits stay exact, as with 1e20. Text may
  // have white space around it, a sign, leading zeros and single underscores between digits, so
  // 1_000_000 passes while _1, 1__0 and +_1 do not. Digits of other scripts count by their value.
  // Text is never read as a real, which is why 1.0 as text fails although the real 3.0 is taken.
  const Case cases[] = {
      {integer(42), Json(42), ""},
      {integer(big_integer("-123456789012345678901234567890")), big_integer("-123456789012345678901234567890"), ""},
      {boolean(true), Json(1), ""},
      {real(3.0), Json(3), ""},
      {real(-0.0), Json(0), ""},
      {real(1e20), big_integer("100000000000000000000"), ""},
      {real(-9223372036854775808.0), Json(std::numeric_limits<std::int64_t>::min()), ""},
      {text(" 12 "), Json(12), ""},
      {text("-0"), Json(0), ""},
      {text("+007"), Json(7), ""},
      {text("1_000_000"), Json(1000000), ""},
      {text("\u0661\u0662"), Json(12), ""},     // Arabic-Indic digits
      {text("\uff19\uff10"), Json(90), ""},     // full-width digits
      {text("99999999999999999999"), big_integer("99999999999999999999"), ""},
      {text("-9223372036854775809"), big_integer("-9223372036854775809"), ""},
      {real(2.5), std::nullopt, "int_from_float"},
      {real(INFINITY), std::nullopt, "int_from_float"},
      {real(std::nan("")), std::nullopt, "int_from_float"},
      {text("1.0"), std::nullopt, "int_parsing"},
      {text("_1"), std::nullopt, "int_parsing"},
      {text("1_"), std::nullopt, "int_parsing"},
      {text("1__0"), std::nullopt, "int_parsing"},
      {text("+_1"), std::nullopt, "int_parsing"},
      {text("- 1"), std::nullopt, "int_parsing"},
      {text("1 2"), std::nullopt, "int_parsing"},
      {text("0x10"), std::nullopt, "int_parsing"},
      {text("+"), std::nullopt, "int_parsing"},
      {text(""), std::nullopt, "int_parsing"},
      {text("\xff"), std::nullopt, "int_parsing"},
      {none(), std::nullopt, "int_type"},
      {mapping(true), std::nullopt, "int_type"},
  };
  for (const auto& c : cases) {
    std::vector<FieldError> errors;
    const auto got = RecordFieldChecks::integer("size", c.value, errors);
    EXPECT_EQ(got, c.expected) << c.value.value.dump();
    if (!c.expected) {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].type, c.error_type) << c.value.value.dump();
    }
  }
}

TEST(RecordFieldChecks, IntegerTextIsLimitedToTheHostsDigitCount) {
  // 4300 digits are the most accepted. The sign is not counted, so the negative number of the same
  // length passes too, and one more digit gives nullopt.
  const std::string most(4300, '7');
  EXPECT_EQ(RecordFieldChecks::integer_from_text(most), big_integer(most));
  EXPECT_EQ(RecordFieldChecks::integer_from_text("-" + most), big_integer("-" + most));
  EXPECT_EQ(RecordFieldChecks::integer_from_text(most + "7"), std::nullopt);
  // Underscores do not count as digits.
  EXPECT_TRUE(RecordFieldChecks::integer_from_text(std::string(4299, '1') + "_1").has_value());
}

TEST(RecordFieldChecks, IntegerFromRealIsExactForHugeReals) {
  // 2**70 and the largest finite real, digit for digit.
  EXPECT_EQ(RecordFieldChecks::integer_from_real(std::ldexp(1.0, 70)), big_integer("1180591620717411303424"));
  // The largest double is 2**1024 - 2**971, which has 309 decimal digits. Checking both ends shows
  // that the digits come from the exact value and not from a rounded 17-digit print, whose tail
  // would be zeros.
  const auto largest = RecordFieldChecks::integer_from_real(std::numeric_limits<double>::max());
  ASSERT_TRUE(largest.has_value());
  const std::string digits = big_integer_digits(*largest);
  EXPECT_EQ(digits.size(), 309u);
  EXPECT_EQ(digits.substr(0, 20), "17976931348623157081");
  EXPECT_EQ(digits.substr(digits.size() - 10), "4124858368");
}

TEST(RecordFieldChecks, TextAndMappingFields) {
  // All six calls share this list, and the two accepted ones add nothing, so four errors remain at
  // indexes 0 to 3.
  std::vector<FieldError> errors;
  EXPECT_TRUE(RecordFieldChecks::text("name", text("a.pdf"), errors));
  EXPECT_FALSE(RecordFieldChecks::text("name", integer(1), errors));
  EXPECT_FALSE(RecordFieldChecks::text("name", std::nullopt, errors));
  EXPECT_TRUE(RecordFieldChecks::text_keyed_mapping("params", mapping(true), errors));
  // A mapping with a key that is not text is reported as string_type, because the key is at fault;
  // only a value that is no mapping gets dict_type.
  EXPECT_FALSE(RecordFieldChecks::text_keyed_mapping("params", mapping(false), errors));
  EXPECT_FALSE(RecordFieldChecks::text_keyed_mapping("params", other(), errors));
  EXPECT_EQ(error_types(errors), "name:string_type name:missing params:string_type params:dict_type");
  EXPECT_EQ(errors[0].message, "Input should be a valid string");
  EXPECT_EQ(errors[3].message, "Input should be a valid dictionary");
}

TEST(ValidatorResultArguments, ConvertsAndReportsEveryRefusedField) {
  // Only the two required fields are passed. The flags for message and params tell the caller
  // whether they were given, so that defaults can be told from passed values.
  const auto checked = ValidatorResult::check_arguments(
      Arguments{{"is_valid", text("true")}, {"source_validator", text("FileSizeValidator")}});
  EXPECT_TRUE(checked.is_valid);
  EXPECT_FALSE(checked.message_given);
  EXPECT_FALSE(checked.params_given);

  const auto full = ValidatorResult::check_arguments(Arguments{{"is_valid", integer(0)},
                                                               {"source_validator", text("V")},
                                                               {"message", text("too big")},
                                                               {"params", mapping(true)}});
  EXPECT_FALSE(full.is_valid);
  EXPECT_TRUE(full.message_given);
  EXPECT_TRUE(full.params_given);

  try {
    // Both required fields are absent and both optional ones are wrong. A single exception must
    // carry all four errors, listed in the record's field order with the missing ones first.
    ValidatorResult::check_arguments(Arguments{{"message", integer(1)}, {"params", mapping(false)}});
    FAIL() << "no error";
  } catch (const ValidationError& error) {
    EXPECT_EQ(error.record(), "ValidatorResult");
    EXPECT_EQ(error_types(error.errors()),
              "is_valid:missing source_validator:missing message:string_type params:string_type");
  }
}

TEST(ValidatorInputArguments, ConvertsTheSizeAndTreatsNoneAsNoContentType) {
  // The size arrives as padded text and is converted to 12. The file may be a value of any kind,
  // but it has to be present, and None as content type counts as not given.
  const auto checked = ValidatorInput::check_arguments(Arguments{
      {"name", text("a.txt")}, {"extension", text("txt")}, {"size", text(" 12 ")}, {"file", other()},
      {"content_type", none()}});
  EXPECT_EQ(checked.size, Json(12));
  EXPECT_FALSE(checked.content_type_given);

  // None is accepted for the file here, since the field was passed, and the whole real 5.0 becomes
  // the integer 5.
  const auto typed = ValidatorInput::check_arguments(Arguments{
      {"name", text("a.txt")}, {"extension", text("txt")}, {"size", real(5.0)}, {"file", none()},
      {"content_type", text("text/plain")}});
  EXPECT_EQ(typed.size, Json(5));
  EXPECT_TRUE(typed.content_type_given);

  try {
    // Extension and file are left out, so their missing errors appear between the refusals of the
    // fields that were passed, in field order.
    ValidatorInput::check_arguments(Arguments{{"name", integer(1)}, {"size", real(1.5)}, {"content_type", other()}});
    FAIL() << "no error";
  } catch (const ValidationError& error) {
    EXPECT_EQ(error.record(), "ValidatorInput");
    EXPECT_EQ(error_types(error.errors()),
              "name:string_type extension:missing size:int_from_float file:missing content_type:string_type");
  }
}

}  // namespace
}  // namespace sorvane::validator::model
