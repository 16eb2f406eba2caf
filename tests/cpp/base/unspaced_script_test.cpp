#include "base/unspaced_script.hpp"

#include <gtest/gtest.h>

#include <string>

namespace sorvane::base {
namespace {

struct JoinCase {
  std::string before;
  std::string after;
  bool joins;
};

// Only the two characters that meet decide; broken or cut UTF-8 at either end never joins.
TEST(UnspacedScript, JoinsOnlyWhereBothSidesAreWrittenWithoutSpaces) {
  const JoinCase cases[] = {
      {"扣除非经常性损", "益的净利润", true},
      {"第", "二", true},
      {"あいう", "えお", true},
      {"カタカナ", "ｶﾀｶﾅ", true},      // half-width katakana
      {"金額：", "１２", true},         // full-width punctuation and digits
      {"，", "「", true},
      {"threshold", "voltage", false},
      {"阈值", "voltage", false},
      {"MCR", "阀", false},
      {"한국어", "문장", false},        // Korean parts its words with spaces
      {"第\xe3\x80\x80", "二", false},  // the ideographic space is a space
      {"", "二", false},
      {"第", "", false},
      {"第\xe4\xba", "二", false},      // cut sequence at the end
      {"\xff", "二", false},
      {"𠀀", "𠀁", true},              // beyond the basic plane
  };
  for (const JoinCase& c : cases)
    EXPECT_EQ(joins_without_space(c.before, c.after), c.joins) << c.before << " | " << c.after;
}

TEST(UnspacedScript, AppendJoinedPutsTheSeparatorOnlyBetweenSpacedPieces) {
  std::string out;
  append_joined(out, "电压");
  append_joined(out, "高于阈值");
  append_joined(out, "voltage");
  append_joined(out, "above", "\n");
  EXPECT_EQ(out, "电压高于阈值 voltage\nabove");
}

}  // namespace
}  // namespace sorvane::base
