/*
 * Runs the PII generator on small in-memory elements and checks the rewritten text, the metadata
 * added to each element, the choice of language, the log lines and the errors. Most generators
 * here get a lambda as their language detector, so the results don't depend on real detection. Log
 * lines are caught by swapping the process's log sink for a Recorder, which must be swapped back
 * before the test ends.
 */
#include "sorvane/data_generator/pii_data_generator/pii_text_anonymization_data_generator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "platform/logging/logger_manager.hpp"
#include "base/errors.hpp"

namespace sorvane::data_generator::pii_data_generator {
namespace {

// Entries of extra are copied over the three default metadata fields, so an extra entry with the
// same name replaces the default.
Json element(const std::string& text, Json extra = Json::object()) {
  Json metadata = {{"source", "s"}, {"source_type", "txt"}, {"loaded_datetime", "d"}};
  for (auto& [key, value] : extra.items()) metadata[key] = value;
  return {{"text", text}, {"structure", "paragraph"}, {"metadata", metadata}};
}

// Records log lines of one logger name.
struct Recorder : platform::logging::Sink {
  // Guards lines against writers on several threads; the test reads lines without it, after
  // generate has returned.
  std::mutex mutex;
  std::vector<std::string> lines;
  bool enabled(const std::string&, platform::logging::Level) const override { return true; }
  void write(const std::string& name, platform::logging::Level, const std::string& message) override {
    std::lock_guard<std::mutex> lock(mutex);
    // Lines of other loggers are dropped, so front() and back() in the test are the generator's
    // own first and last lines.
    if (name == "PIITextAnonymizationDataGenerator") lines.push_back(message);
  }
};

TEST(PIITextAnonymizationDataGenerator, ReplacesValuesAndRecordsThemInFirstSeenOrder) {
  PIITextAnonymizationDataGenerator generator(nullptr, {}, "PIITextAnonymizationDataGenerator",
                                              [](std::string_view) { return std::string("en"); });
  // The address appears twice and must get one placeholder and one entry. Numbers count per entity
  // type, so the phone number is also _1 although it is the second value found. The old "entities"
  // entry must be replaced, while "keep" must survive.
  const Json input = Json::array({element("Mail ana@example.com or ana@example.com, call +62 812 3456 7890",
                                          {{"entities", "old"}, {"keep", 1}}),
                                  element("nothing here")});
  const Json before = input;
  const Json out = *generator.generate(input, Json::object());
  EXPECT_EQ(input, before);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0]["text"], "Mail <EMAIL_ADDRESS_1> or <EMAIL_ADDRESS_1>, call <PHONE_NUMBER_1>");
  EXPECT_EQ(out[0]["metadata"]["entities"], Json::array({"ana@example.com", "+62 812 3456 7890"}));
  EXPECT_EQ(out[0]["metadata"]["pii_mapping"],
            Json({{"<EMAIL_ADDRESS_1>", "ana@example.com"}, {"<PHONE_NUMBER_1>", "+62 812 3456 7890"}}));
  EXPECT_EQ(out[0]["metadata"]["keep"], 1);
  EXPECT_EQ(out[1]["text"], "nothing here");
  // An element without findings still gets both fields, empty, so readers need not test for their
  // presence.
  EXPECT_EQ(out[1]["metadata"]["entities"], Json::array());
  EXPECT_EQ(out[1]["metadata"]["pii_mapping"], Json::object());
}

TEST(PIITextAnonymizationDataGenerator, LanguageChoice) {
  struct Case {
    std::string detected;  // "!" makes detection fail
    std::vector<std::string> supported;
    std::string expected;
  };
  // Whatever is not in the supported list falls back to "id", even when the list is empty and "id"
  // is not in it. The match is case-sensitive, so "EN" does not match "en".
  for (const Case& c : {Case{"en", {"en", "id"}, "en"}, Case{"fr", {"en", "id"}, "id"}, Case{"en", {}, "id"},
                        Case{"!", {"en", "id"}, "id"}, Case{"EN", {"en"}, "id"}}) {
    PIIOptions options;
    options.supported_languages = c.supported;
    PIITextAnonymizationDataGenerator generator(nullptr, options, "PIITextAnonymizationDataGenerator",
                                                [&](std::string_view) -> std::string {
                                                  // detect_language must absorb this exception and
                                                  // answer with the fallback.
                                                  if (c.detected == "!") throw ValueError("cannot tell");
                                                  return c.detected;
                                                });
    EXPECT_EQ(generator.detect_language("text"), c.expected) << c.detected;
  }
}

TEST(PIITextAnonymizationDataGenerator, LogsAndKeepsOrder) {
  auto recorder = std::make_shared<Recorder>();
  auto previous = platform::logging::set_sink(recorder);
  PIIOptions options;
  // A negative limit is replaced by 100, which the options and the "concurrency=100" log line both
  // show.
  options.element_processing_limit = -3;
  PIITextAnonymizationDataGenerator generator(nullptr, options, "PIITextAnonymizationDataGenerator",
                                              [&](std::string_view text) {
                                                if (text.find("Bonjour") != std::string_view::npos) return std::string("fr");
                                                return std::string("en");
                                              });
  EXPECT_EQ(generator.options().element_processing_limit, 100);
  Json input = Json::array();
  for (int i = 0; i < 40; ++i) input.push_back(element("n" + std::to_string(i) + " x" + std::to_string(i) + "@example.com"));
  input.push_back(element("Bonjour"));
  const Json out = *generator.generate(input, Json::object());
  for (int i = 0; i < 40; ++i) EXPECT_EQ(out[i]["metadata"]["entities"][0], "x" + std::to_string(i) + "@example.com");
  EXPECT_EQ(recorder->lines.front(), "Starting PII text anonymization data generator: 41 element(s), concurrency=100.");
  EXPECT_EQ(recorder->lines.back(), "Completed PII text anonymization data generator: 41 element(s).");
  EXPECT_NE(std::find(recorder->lines.begin(), recorder->lines.end(), "Detected language fr is not supported."),
            recorder->lines.end());
  // Failed EXPECT checks don't leave the test, so the former sink is put back even after one of
  // them fails.
  platform::logging::set_sink(previous);
  // Found values must not reach the log, so no recorded line may contain an address.
  for (const auto& line : recorder->lines) EXPECT_EQ(line.find("@example.com"), std::string::npos) << line;
}

TEST(PIITextAnonymizationDataGenerator, BadElementsFailTheCall) {
  PIITextAnonymizationDataGenerator generator(nullptr, {});
  // Without "text" the call fails with KeyError; with text but empty metadata it fails with
  // ValueError.
  EXPECT_THROW(generator.generate(Json::array({Json{{"metadata", element("x")["metadata"]}}}), {}), KeyError);
  EXPECT_THROW(generator.generate(Json::array({Json{{"text", "x"}, {"metadata", Json::object()}}}), {}), ValueError);
  PIIOptions unknown;
  // The constructor accepts an entity name it doesn't support; the error comes from generate.
  unknown.pii_entities = std::vector<std::string>{"PERSON"};
  PIITextAnonymizationDataGenerator picky(nullptr, unknown);
  EXPECT_THROW(picky.generate(Json::array({element("x")}), {}), ValueError);
  // Each of these values turns the generator off, and the result is then no value rather than an
  // empty array. The element has no text and would throw if it were processed, so the switch is
  // read first.
  for (const Json& off : {Json(false), Json(0), Json(""), Json(nullptr)})
    EXPECT_FALSE(generator.generate(Json::array({Json::object()}), {{"pii_enabled", off}}).has_value()) << off;
  EXPECT_TRUE(generator.generate(Json::array(), {{"pii_enabled", true}}).has_value());
}

}  // namespace
}  // namespace sorvane::data_generator::pii_data_generator
