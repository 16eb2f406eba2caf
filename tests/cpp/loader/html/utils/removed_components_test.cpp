/*
 * Checks the rules that decide whether an HTML element is dropped because of its tag or class. A
 * static check takes the element's tag and class and a pointer to the rules, and asks the rules'
 * virtual lists one after another until one matches. A derived kind that records each question
 * shows both the order and the early stop.
 */
#include "sorvane/loader/html/utils/removed_components.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace sorvane::loader::html::utils {
namespace {

// Rules of a derived kind: they must still be asked, in order, for every element.
class CountingRules : public RemovedComponents {
 public:
  std::vector<std::string> get_partial_class() const override { return ask("partial", {"ad"}); }
  std::vector<std::string> get_full_class() const override { return ask("full", {"box wide"}); }
  std::vector<std::string> get_html_tags() const override { return ask("tags", {"nav"}); }
  // Mutable because the rule methods that record into it are const.
  mutable std::vector<std::string> asked;

 private:
  std::vector<std::string> ask(const char* name, std::vector<std::string> list) const {
    asked.emplace_back(name);
    return list;
  }
};

// Tags must match as a whole, so "scripts" stays, and a class named "script" does not count as a
// tag.
TEST(RemovedComponents, DefaultRulesDropScriptAndStyleOnly) {
  const RemovedComponents rules;
  struct Case {
    std::optional<std::string_view> tag;
    std::optional<std::string_view> class_;
    bool removed;
  };
  for (const Case& c : {Case{"script", std::nullopt, true}, Case{"style", "x", true}, Case{"div", "ad", false},
                        Case{"nav", std::nullopt, false}, Case{std::nullopt, "script", false},
                        Case{"scripts", std::nullopt, false}})
    EXPECT_EQ(RemovedComponents::is_removed_component(c.tag, c.class_, &rules), c.removed)
        << c.tag.value_or("(none)") << " " << c.class_.value_or("(none)");
  // With no rules at all, nothing is removed.
  EXPECT_FALSE(RemovedComponents::is_removed_component("script", std::nullopt, nullptr));
}

TEST(RemovedComponents, DerivedRulesAreAskedInTheirOrder) {
  const CountingRules rules;
  EXPECT_TRUE(RemovedComponents::is_removed_component("nav", std::nullopt, &rules));
  // The derived tag list replaces the default one, so script is kept here.
  EXPECT_FALSE(RemovedComponents::is_removed_component("script", std::nullopt, &rules));
  EXPECT_TRUE(RemovedComponents::is_removed_component("div", "top ad", &rules));
  EXPECT_TRUE(RemovedComponents::is_removed_component("div", "box wide", &rules));
  // The "nav" call stops at the tag list, and the "script" call has no class to test, so each asks
  // once. "top ad" contains "ad" and stops at the partial list. "box wide" goes on to the full
  // list, which compares the whole class string. That makes 1 + 1 + 2 + 3 questions.
  EXPECT_EQ(rules.asked, (std::vector<std::string>{"tags", "tags", "tags", "partial", "tags", "partial", "full"}));
}

}  // namespace
}  // namespace sorvane::loader::html::utils
