// The integer arguments of the downloaders' constructors: which values they take, how sizes
// beyond 64 bits are read, and the errors for the rest.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>

#include "base/errors.hpp"
#include "base/json_values.hpp"
#include "sorvane/downloader/direct_file_url_downloader.hpp"
#include "sorvane/downloader/html/requests_downloader.hpp"
#include "sorvane/downloader/integer_argument.hpp"

namespace sorvane::downloader {
namespace {

// 18446744073709551615, the largest value an argument can be clamped to.
constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

TEST(IntegerArgument, ReadsEveryIntegerFormAndNothingElse) {
  struct Case {
    Json value;
    bool negative, positive;
    // What clamped(100) returns: negative values give 0, values above 100 give 100, and those
    // between stay as they are.
    std::uint64_t clamped_to_100;
    const char* text;
  };
  // The smallest signed and the largest unsigned 64-bit values mark the ends of the plain integer
  // forms; the two big_integer rows, 10^20 and its negative, lie beyond them and must still keep
  // their sign and all their digits.
  const Case cases[] = {
      {Json(5), false, true, 5, "5"},
      {Json(0), false, false, 0, "0"},
      {Json(-7), true, false, 0, "-7"},
      {Json(std::numeric_limits<std::int64_t>::min()), true, false, 0, "-9223372036854775808"},
      {Json(kMax64), false, true, 100, "18446744073709551615"},
      {big_integer("100000000000000000000"), false, true, 100, "100000000000000000000"},
      {big_integer("-100000000000000000000"), true, false, 0, "-100000000000000000000"},
  };
  for (const auto& c : cases) {
    const auto argument = IntegerArgument::of(c.value);
    // ASSERT rather than EXPECT, because the lines below dereference the optional.
    ASSERT_TRUE(argument.has_value()) << c.text;
    EXPECT_EQ(argument->negative(), c.negative) << c.text;
    EXPECT_EQ(argument->positive(), c.positive) << c.text;
    EXPECT_EQ(argument->clamped(100), c.clamped_to_100) << c.text;
    EXPECT_EQ(argument->text(), c.text);
  }
  EXPECT_EQ(IntegerArgument::of(big_integer("100000000000000000000"))->clamped(kMax64), kMax64);
  // Booleans and whole floats such as 1.0 are refused too, so a value's JSON type decides, not
  // whether it could be converted.
  for (const Json& value : {Json(true), Json(false), Json(), Json(1.0), Json("5"), Json::array({5})})
    EXPECT_FALSE(IntegerArgument::of(value).has_value()) << value.dump();
}

// Runs call and returns the message of the Error it throws. An exception of an unrelated class is
// not caught here and fails the test, so the template argument checks the class while the caller
// compares the text.
template <class Error>
std::string error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& error) {
    return error.what();
  }
  // Equals none of the expected messages, so a call that wrongly succeeds shows up as a mismatch.
  return "(no error)";
}

TEST(DirectFileURLDownloaderSizes, TakesPositiveIntegersAndSaturatesHugeOnes) {
  const auto sizes = DirectFileURLDownloader::check_sizes(Json(1024), Json(10));
  EXPECT_EQ(sizes.stream_buffer_size, 1024u);
  EXPECT_EQ(sizes.max_file_size, 10u);
  // 10^30 fits neither field, so each ends at the maximum of its own type instead of wrapping
  // round to a small size.
  const auto huge = DirectFileURLDownloader::check_sizes(big_integer("1" + std::string(30, '0')),
                                                         big_integer("1" + std::string(30, '0')));
  EXPECT_EQ(huge.stream_buffer_size, std::numeric_limits<size_t>::max());
  EXPECT_EQ(huge.max_file_size, kMax64);
  // The largest 64-bit value is itself a valid limit and is kept exactly.
  EXPECT_EQ(DirectFileURLDownloader::check_sizes(Json(1), Json(kMax64)).max_file_size, kMax64);
}

TEST(DirectFileURLDownloaderSizes, RefusesWhatIsNoPositiveIntegerInOrder) {
  // The returned lambda runs after check has returned, so it must copy both values; references to
  // the parameters would dangle.
  const auto check = [](Json buffer, Json limit) {
    return [buffer, limit] { DirectFileURLDownloader::check_sizes(buffer, limit); };
  };
  EXPECT_EQ(error_of<TypeError>(check(Json(true), Json(1))), "stream_buffer_size must be an integer");
  EXPECT_EQ(error_of<TypeError>(check(Json(2.0), Json(1))), "stream_buffer_size must be an integer");
  // Both arguments are bad here, and the message names the buffer size.
  EXPECT_EQ(error_of<TypeError>(check(Json(), Json())), "stream_buffer_size must be an integer");
  for (const Json& buffer : {Json(0), Json(-1), big_integer("-100000000000000000000")})
    EXPECT_EQ(error_of<ValueError>(check(buffer, Json(1))), "stream_buffer_size must be positive") << buffer.dump();
  // The buffer size is checked first: a bad buffer size hides a bad limit.
  EXPECT_EQ(error_of<ValueError>(check(Json(0), Json("x"))), "stream_buffer_size must be positive");
  // The buffer size is valid from here on, so the limit's own checks are reached. Type comes
  // before sign: a boolean or a text is a TypeError, while zero or a negative integer is a
  // ValueError.
  EXPECT_EQ(error_of<TypeError>(check(Json(1), Json(false))), "max_file_size must be an integer");
  EXPECT_EQ(error_of<TypeError>(check(Json(1), Json("10"))), "max_file_size must be an integer");
  for (const Json& limit : {Json(0), Json(-5), big_integer("-100000000000000000000")})
    EXPECT_EQ(error_of<ValueError>(check(Json(1), limit)), "max_file_size must be a positive number of bytes")
        << limit.dump();
}

TEST(RequestsDownloaderRetries, TakesZeroToTheLimitAndQuotesTheRest) {
  using html::RequestsDownloader;
  // Both ends of the range are allowed: 0 means a valid count, unlike the sizes above, and 1000000
  // is the last one accepted.
  EXPECT_EQ(RequestsDownloader::check_max_retries(Json(0)), 0);
  EXPECT_EQ(RequestsDownloader::check_max_retries(Json(3)), 3);
  EXPECT_EQ(RequestsDownloader::check_max_retries(Json(1000000)), 1000000);
  const auto check = [](Json value) { return [value] { html::RequestsDownloader::check_max_retries(value); }; };
  EXPECT_EQ(error_of<TypeError>(check(Json(true))), "max_retries must be an integer");
  EXPECT_EQ(error_of<TypeError>(check(Json(3.0))), "max_retries must be an integer");
  // Too large and negative values get different messages. Both quote the given number in full,
  // even when it doesn't fit in 64 bits, so the text must come from the argument itself and not
  // from a clamped value.
  EXPECT_EQ(error_of<ValueError>(check(Json(1000001))), "max_retries must be an integer from 0 to 1000000, got 1000001");
  EXPECT_EQ(error_of<ValueError>(check(big_integer("100000000000000000000"))),
            "max_retries must be an integer from 0 to 1000000, got 100000000000000000000");
  EXPECT_EQ(error_of<ValueError>(check(Json(-1))), "max_retries must be 0 or more, got -1");
  EXPECT_EQ(error_of<ValueError>(check(big_integer("-100000000000000000000"))),
            "max_retries must be 0 or more, got -100000000000000000000");
}

}  // namespace
}  // namespace sorvane::downloader
