/*
 * Checks the path from finding personal data in a text to replacing it, and the language detection
 * beside it. TextAnalyzer reports typed ranges, which found() turns into strings for the table of
 * cases; TextAnonymizer takes a shared analyzer, puts placeholders in place of the values and
 * remembers which value each one stands for. Whole letters read from fixture files then exercise
 * the anonymizer and the detector.
 */
#include "platform/privacy/text_analyzer.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/privacy/language_detector.hpp"
#include "platform/privacy/text_anonymizer.hpp"
#include "base/errors.hpp"

namespace sorvane::platform::privacy {
namespace {

// A file that cannot be opened gives an empty string, not an error, so callers have to notice that
// themselves. Binary mode keeps the bytes as stored.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(SORVANE_FIXTURES) + "/pii/" + name, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// "type:value" for every finding, in text order.
std::vector<std::string> found(const std::string& text) {
  // Built on the first call and shared by the later ones. The ranges it reports are half-open, so
  // a value's length is end - start.
  static const TextAnalyzer analyzer;
  std::vector<std::string> out;
  for (const auto& r : analyzer.analyze(text, "en")) out.push_back(r.entity_type + ":" + text.substr(r.start, r.end - r.start));
  return out;
}

struct Case {
  std::string text;
  std::vector<std::string> expected;
};

class Recognizers : public ::testing::TestWithParam<Case> {};

TEST_P(Recognizers, FindExactlyTheValues) { EXPECT_EQ(found(GetParam().text), GetParam().expected); }

// Whole lists are compared, so an extra finding fails as well. The rejected values sit close to
// valid ones: 4111 1111 1111 1112 fails the Luhn sum, while sixteen zeros pass it (0 is divisible
// by 10) and are still refused. In the NIK, 45 is day 5 with the 40 added for women; 99 - 40 = 59
// is no day, and 99 is no province. An address inside a URL is not reported a second time.
INSTANTIATE_TEST_SUITE_P(
    Table, Recognizers,
    ::testing::Values(
        Case{"write to ana.w+x@mail.example.co.id.", {"EMAIL_ADDRESS:ana.w+x@mail.example.co.id"}},
        Case{"not@mail and @example.com", {}},
        Case{"call +62 812 3456 7890 or 0812-3456-7890 today",
             {"PHONE_NUMBER:+62 812 3456 7890", "PHONE_NUMBER:0812-3456-7890"}},
        Case{"order 12345 on 2024-01-05 for 19.99", {}},
        Case{"card 4111 1111 1111 1111, bad 4111 1111 1111 1112", {"CREDIT_CARD:4111 1111 1111 1111"}},
        Case{"card 5500-0055-5555-5559 and 0000000000000000", {"CREDIT_CARD:5500-0055-5555-5559"}},
        Case{"IBAN DE89 3704 0044 0532 0130 00 and DE88 3704 0044 0532 0130 00",
             {"IBAN_CODE:DE89 3704 0044 0532 0130 00"}},
        Case{"IBAN GB82WEST12345698765432 AND MORE", {"IBAN_CODE:GB82WEST12345698765432"}},
        Case{"from 203.0.113.42 not 256.1.1.1 nor version 1.2.3.4.5", {"IP_ADDRESS:203.0.113.42"}},
        Case{"v6 2001:db8::8a2e:370:7334 but 12:30:45 is a time", {"IP_ADDRESS:2001:db8::8a2e:370:7334"}},
        Case{"see https://example.org/a?b=1, or www.example.com.", {"URL:https://example.org/a?b=1", "URL:www.example.com"}},
        Case{"http://10.0.0.1/admin", {"URL:http://10.0.0.1/admin"}},
        Case{"NIK 3171014506900003 but not 9971014506900003 or 3171019906900002",
             {"ID_NIK:3171014506900003"}},
        Case{"", {}}));

TEST(TextAnalyzer, EntityFilterAndUnknownNames) {
  const TextAnalyzer analyzer;
  const std::string text = "ana@example.com +62 812 3456 7890";
  auto only_phone = analyzer.analyze(text, "id", std::vector<std::string>{"PHONE_NUMBER"});
  ASSERT_EQ(only_phone.size(), 1u);
  EXPECT_EQ(only_phone[0].entity_type, "PHONE_NUMBER");
  // An empty list selects no types, unlike leaving the argument out as found() does. An unknown
  // name throws instead of being ignored.
  EXPECT_TRUE(analyzer.analyze(text, "id", std::vector<std::string>{}).empty());
  EXPECT_THROW(analyzer.analyze(text, "id", std::vector<std::string>{"PERSON"}), ValueError);
}

TEST(TextAnalyzer, Checksums) {
  // Doubling every second digit from the right gives a sum of 70, which 10 divides; with a final 0
  // it is 67. The empty string would sum to 0, so it needs its own refusal.
  EXPECT_TRUE(luhn_valid("79927398713"));
  EXPECT_FALSE(luhn_valid("79927398710"));
  EXPECT_FALSE(luhn_valid(""));
  EXPECT_TRUE(iban_valid("FR1420041010050500013M02606"));
  EXPECT_FALSE(iban_valid("FR1420041010050500013M02607"));
  // The valid number with its country letters moved from the front to the end.
  EXPECT_FALSE(iban_valid("1420041010050500013M02606FR"));
}

TEST(TextAnonymizer, OnePlaceholderPerDistinctValueKeptAcrossCalls) {
  auto analyzer = std::make_shared<const TextAnalyzer>();
  TextAnonymizer anonymizer(analyzer);
  EXPECT_EQ(anonymizer.anonymize("Mail ana@example.com or ana@example.com, call +62 812 3456 7890", "en"),
            "Mail <EMAIL_ADDRESS_1> or <EMAIL_ADDRESS_1>, call <PHONE_NUMBER_1>");
  // Numbers belong to values, not to positions: the address seen in the first call keeps 1
  // although the new one comes before it here.
  EXPECT_EQ(anonymizer.anonymize("bo@example.com and ana@example.com", "en"), "<EMAIL_ADDRESS_2> and <EMAIL_ADDRESS_1>");
  const DeanonymizerMapping expected{
      {"EMAIL_ADDRESS", {{"<EMAIL_ADDRESS_1>", "ana@example.com"}, {"<EMAIL_ADDRESS_2>", "bo@example.com"}}},
      {"PHONE_NUMBER", {{"<PHONE_NUMBER_1>", "+62 812 3456 7890"}}}};
  EXPECT_EQ(anonymizer.deanonymizer_mapping(), expected);
  // Shares the analyzer but starts with a mapping of its own.
  TextAnonymizer fresh(analyzer);
  EXPECT_EQ(fresh.anonymize("nothing personal", "en"), "nothing personal");
  EXPECT_TRUE(fresh.deanonymizer_mapping().empty());
}

TEST(TextAnonymizer, FixtureLettersKeepNoRawValue) {
  auto analyzer = std::make_shared<const TextAnalyzer>();
  // The letters carry 6, 5 and 3 values of personal data.
  for (const auto& [name, expected] : {std::pair<const char*, size_t>{"en.txt", 6}, {"id.txt", 5}, {"fr.txt", 3}}) {
    const std::string text = fixture(name);
    ASSERT_FALSE(text.empty()) << name;
    TextAnonymizer anonymizer(analyzer);
    const std::string out = anonymizer.anonymize(text, "en");
    size_t values = 0;
    // The mapping has one entry per distinct value, so repeats in a letter do not raise the count.
    for (const auto& [type, entries] : anonymizer.deanonymizer_mapping())
      for (const auto& [placeholder, value] : entries) {
        ++values;
        EXPECT_EQ(out.find(value), std::string::npos) << name << " keeps " << type;
      }
    EXPECT_EQ(values, expected) << name;
  }
}

TEST(LanguageDetector, DetectsTheFixturesAndRefusesWhatItCannotTell) {
  EXPECT_EQ(detect_language(fixture("en.txt")), "en");
  EXPECT_EQ(detect_language(fixture("id.txt")), "id");
  EXPECT_EQ(detect_language(fixture("fr.txt")), "fr");
  // Nothing to judge by: no text, no letters, and bytes that are not valid UTF-8.
  for (std::string text : {std::string(), std::string("12345 ++ 67"), std::string("\xff\xfe bad bytes")})
    EXPECT_THROW(detect_language(text), LanguageDetectionError) << text;
}

}  // namespace
}  // namespace sorvane::platform::privacy
