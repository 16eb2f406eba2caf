/*
 * Checks the helpers of a polling loop: how long to pause before asking again, when to give up,
 * and how to encode text for an address and read a member of an answer. The pause comes from the
 * answer's Retry-After header within the bounds of PollSettings, and PollClock sleeps it or throws
 * a timeout. The answers are built in memory, so no server runs.
 */
#include "platform/http/polling.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace sorvane::platform::http {
namespace {

Response answer_with_retry_after(const char* value) {
  Response response;
  response.status = 202;
  if (value) response.headers.push_back({"Retry-After", value});
  return response;
}

TEST(Polling, RetryAfterIsReadAndBounded) {
  PollSettings settings;
  settings.default_interval_seconds = 2;
  settings.max_interval_seconds = 10;
  const struct {
    const char* header;
    double seconds;
  } cases[] = {{nullptr, 2}, {"3", 3}, {"0.5", 0.5}, {"600", 10}, {"-4", 2}, {"soon", 2}, {"0", 0}};
  // 600 is cut to the maximum of 10, while -4 and soon fall back to the default of 2. A zero is a
  // valid answer and stays 0.
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(retry_after_seconds(answer_with_retry_after(c.header), settings), c.seconds)
        << (c.header ? c.header : "(none)");
}

TEST(Polling, ClockSleepsThePauseAndGivesUpPastTheLongestWait) {
  PollSettings settings;
  settings.default_interval_seconds = 0.05;
  settings.max_wait_seconds = 5;
  const auto start = std::chrono::steady_clock::now();
  PollClock(settings, "the job").pause(answer_with_retry_after(nullptr));
  // Only a lower bound is checked, as a sleep may run longer than asked.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));

  // A pause that would end past the longest wait is not taken.
  settings.max_wait_seconds = 2;
  const PollClock impatient(settings, "the job");
  try {
    impatient.pause(answer_with_retry_after("3"));
    FAIL() << "paused past the longest wait";
  } catch (const RequestError& error) {
    EXPECT_EQ(error.kind(), RequestError::Kind::Timeout);
    EXPECT_STREQ(error.what(), "the job did not end within 2 seconds");
  }
}

TEST(Polling, PercentEncodingKeepsOnlyUnreservedCharacters) {
  EXPECT_EQ(percent_encoded("aZ09-_.~"), "aZ09-_.~");
  // The accented letter is two bytes in UTF-8, and each byte gets its own escape with upper-case
  // digits.
  EXPECT_EQ(percent_encoded("a b&c=d/\xC3\xA9"), "a%20b%26c%3Dd%2F%C3%A9");
  EXPECT_EQ(percent_encoded(""), "");
}

TEST(Polling, TextMemberIsEmptyForAnythingButText) {
  const Json body = Json::parse(R"({"s": "yes", "n": 3, "o": {}})");
  EXPECT_EQ(text_member(body, "s"), "yes");
  for (const char* name : {"n", "o", "missing"}) EXPECT_EQ(text_member(body, name), "") << name;
  EXPECT_EQ(text_member(Json::array(), "s"), "");
}

}  // namespace
}  // namespace sorvane::platform::http
