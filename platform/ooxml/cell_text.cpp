/*
 * Converts the raw text of stored cells into display text using integer arithmetic on days and
 * microseconds. parse_cell_number yields a CellNumber, which number_text, serial_date_text or
 * serial_duration_text then renders; iso_date_text and decode_escapes work on text directly. Dates
 * travel as day counts from 1970-01-01, so epochs, range limits and carries are plain additions
 * and comparisons until date_text splits them again. Numbers that cannot be shown as a date or
 * duration become "#VALUE!", whereas unreadable input to the two parsers gives nullopt.
 */
#include "platform/ooxml/cell_text.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "base/python_text.hpp"
#include "base/utf8.hpp"

namespace sorvane::platform::ooxml {

namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;
constexpr std::int64_t kUsPerDay = 86'400'000'000;
constexpr std::int64_t kMaxTimedeltaDays = 999'999'999;
const std::string kValueError = "#VALUE!";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so the leap day falls at the end and January and February belong
  // to the year before.
  y -= m <= 2;
  // Subtracting 399 makes the division round down for negative years, which keeps yoe within 0 to
  // 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // The fraction gives the days before a month counted from March: April is 1, and (153 + 2) / 5 =
  // 31.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A 400-year era has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
  // 1970-01-01, era 4 and doe 135080 give 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days gathered so far before dividing by 365, so the last day of a leap year
  // does not spill into the next year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February were counted with the previous March-based year, so the civil year is one
  // higher.
  y += m <= 2;
}

const std::int64_t kMinDay = days_from_civil(1, 1, 1);
const std::int64_t kMaxDay = days_from_civil(9999, 12, 31);
// With this epoch serial 61 falls on 1900-03-01 without adjustment; serial_date_text shifts the
// serials below 60.
const std::int64_t kEpoch1900 = days_from_civil(1899, 12, 30);
const std::int64_t kEpoch1904 = days_from_civil(1904, 1, 1);

// Appends a non-negative number, zero-padded to `width` digits.
void append_padded(std::string& out, std::int64_t value, int width) {
  char digits[24];
  int count = 0;
  // The loop body runs at least once so that zero still yields a digit; digits are gathered lowest
  // first and written out in reverse.
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  for (int i = count; i < width; ++i) out += '0';
  while (count > 0) out += digits[--count];
}

// "HH:MM:SS" (hours padded to `hour_width`) and ".ffffff" when there are microseconds.
void append_clock(std::string& out, std::int64_t microseconds, int hour_width) {
  // Hours are not wrapped at 24. 5,400,500,000 microseconds with an hour width of 1 give
  // "1:30:00.500000".
  const std::int64_t seconds = microseconds / 1'000'000;
  const std::int64_t micro = microseconds % 1'000'000;
  append_padded(out, seconds / 3600, hour_width);
  out += ':';
  append_padded(out, seconds / 60 % 60, 2);
  out += ':';
  append_padded(out, seconds % 60, 2);
  if (micro) {
    out += '.';
    append_padded(out, micro, 6);
  }
}

std::string time_text(std::int64_t microseconds_of_day) {
  std::string out;
  append_clock(out, microseconds_of_day, 2);
  return out;
}

std::string date_text(std::int64_t day) {
  std::int64_t y;
  unsigned m, d;
  civil_from_days(day, y, m, d);
  std::string out;
  // 26 characters hold "YYYY-MM-DD HH:MM:SS.ffffff", so datetime_text can append the clock without
  // growing the string.
  out.reserve(26);
  append_padded(out, y, 4);
  out += '-';
  append_padded(out, m, 2);
  out += '-';
  append_padded(out, d, 2);
  return out;
}

std::string datetime_text(std::int64_t day, std::int64_t microseconds_of_day) {
  std::string out = date_text(day);
  out += ' ';
  append_clock(out, microseconds_of_day, 2);
  return out;
}

// `days` whole days plus `microseconds` in [0, one day), as a duration text.
std::string duration_text(std::int64_t days, std::int64_t microseconds) {
  std::string out;
  // The sign sits on the days alone and the clock counts forward from there: minus one hour is -1
  // day plus 23 hours, "-1 day, 23:00:00".
  if (days) out = std::to_string(days) + (days == 1 || days == -1 ? " day, " : " days, ");
  append_clock(out, microseconds, 1);
  return out;
}

// Rounds n / unit to the nearest integer, ties to even (n >= 0).
std::int64_t round_half_even(std::int64_t n, std::int64_t unit) {
  std::int64_t quotient = n / unit;
  const std::int64_t remainder = n % unit;
  // With unit 1000, 2500 is a tie on the even quotient 2 and stays 2, while 3500 goes from 3 to 4.
  if (remainder * 2 > unit || (remainder * 2 == unit && quotient % 2 == 1)) ++quotient;
  return quotient;
}

// The code unit of an escape "_xHHHH_" at `pos`, or -1.
long escape_at(std::string_view text, size_t pos) {
  // The length test comes first because the fixed positions 1 and 6 are read straight after it; it
  // also lets callers pass a position at the end of the text.
  if (pos + 7 > text.size() || text[pos] != '_' || text[pos + 1] != 'x' || text[pos + 6] != '_') return -1;
  long value = 0;
  for (size_t i = pos + 2; i < pos + 6; ++i) {
    const int digit = base::hex_digit(text[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// Reads exactly `count` digits at `pos`.
bool read_digits(std::string_view text, size_t& pos, size_t count, int& value) {
  // On failure pos is left where it was, but value may already hold some of the digits, so callers
  // use it only after success.
  if (pos + count > text.size()) return false;
  value = 0;
  for (size_t i = 0; i < count; ++i) {
    if (!is_digit(text[pos + i])) return false;
    value = value * 10 + (text[pos + i] - '0');
  }
  pos += count;
  return true;
}

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be 1 to 12, since it indexes the table.
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

}  // namespace

std::optional<CellNumber> parse_cell_number(std::string_view text) {
  text = trimmed(text);
  if (text.empty()) return std::nullopt;
  CellNumber number;
  // Without a point or exponent the text can only be an integer, so words such as "nan" fail the
  // digit test below.
  if (text.find_first_of(".eE") == std::string_view::npos) {
    size_t pos = 0;
    bool negative = false;
    if (text[0] == '+' || text[0] == '-') {
      negative = text[0] == '-';
      pos = 1;
    }
    if (pos == text.size()) return std::nullopt;
    for (size_t i = pos; i < text.size(); ++i)
      if (!is_digit(text[i])) return std::nullopt;
    while (pos + 1 < text.size() && text[pos] == '0') ++pos;
    // The leading zeros are gone but the last digit is kept: "-007" leaves "7" and "000" leaves
    // "0".
    const std::string_view magnitude = text.substr(pos);
    number.is_integer = true;
    number.digits.clear();
    // "-0" is written as "0", so zero has a single form.
    if (negative && magnitude != "0") number.digits.push_back('-');
    number.digits.append(magnitude);
    // A plus sign was never copied into digits, because from_chars does not accept one. A value
    // too long for 64 bits only leaves fits false; digits still holds it in full.
    const auto [end, error] = std::from_chars(number.digits.data(), number.digits.data() + number.digits.size(), number.integer);
    number.fits = error == std::errc() && end == number.digits.data() + number.digits.size();
    return number;
  }
  // A real: [sign] digits [. digits] [e [sign] digits], with at least one mantissa digit.
  size_t pos = 0;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    pos = 1;
  }
  const size_t mantissa_start = pos;
  size_t integer_digits = 0, fraction_digits = 0, leading_zeros = 0;
  bool significant = false;
  while (pos < text.size() && is_digit(text[pos])) {
    // Zeros before the first significant digit are counted apart, because they add nothing to the
    // magnitude worked out on overflow.
    if (!significant && text[pos] == '0') ++leading_zeros;
    else significant = true;
    ++integer_digits;
    ++pos;
  }
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    while (pos < text.size() && is_digit(text[pos])) {
      ++fraction_digits;
      ++pos;
    }
  }
  if (integer_digits + fraction_digits == 0) return std::nullopt;
  long long exponent = 0;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    bool exponent_negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) exponent_negative = text[pos++] == '-';
    if (pos >= text.size() || !is_digit(text[pos])) return std::nullopt;
    while (pos < text.size() && is_digit(text[pos])) {
      // Further digits are checked but no longer added once the exponent reaches a billion, so a
      // very long exponent cannot overflow.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[pos] - '0');
      ++pos;
    }
    if (exponent_negative) exponent = -exponent;
  }
  if (pos != text.size()) return std::nullopt;
  number.is_integer = false;
  // Conversion starts after the sign, which is applied at the end, so "+1.5" and "-1.5" take the
  // same path.
  const char* first = text.data() + mantissa_start;
  const char* last = text.data() + text.size();
  double value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  if (error == std::errc::result_out_of_range) {
    // Decimal magnitude of the leading significant digit decides overflow or underflow.
    const long long magnitude = static_cast<long long>(integer_digits - leading_zeros) + exponent;
    value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (error != std::errc() || end != last) {
    return std::nullopt;
  }
  number.real = negative ? -value : value;
  return number;
}

std::string number_text(const CellNumber& number) {
  return number.is_integer ? number.digits : base::real_literal(number.real);
}

std::string serial_date_text(const CellNumber& number, bool date1904) {
  const std::int64_t epoch = date1904 ? kEpoch1904 : kEpoch1900;
  std::int64_t day;
  std::int64_t ms = 0;
  bool time_of_day;
  bool leap_shift;
  if (number.is_integer) {
    if (!number.fits || number.integer > kMaxTimedeltaDays || number.integer < -kMaxTimedeltaDays) return kValueError;
    day = number.integer;
    // Serial 0 is a bare midnight, "00:00:00", not a date.
    time_of_day = number.integer == 0;
    leap_shift = number.integer > 0 && number.integer < 60;
  } else {
    const double value = number.real;
    if (!std::isfinite(value)) return kValueError;
    // Floor division by one day, then the fraction rounded to whole milliseconds.
    double fraction = std::fmod(value, 1.0);
    double whole = value - fraction;
    // fmod keeps the sign of the value, so a negative fraction is moved up by a day: -0.25 becomes
    // day -1 plus 0.75.
    if (fraction != 0 && fraction < 0) {
      fraction += 1.0;
      whole -= 1.0;
    }
    if (std::fabs(whole) > static_cast<double>(kMaxTimedeltaDays)) return kValueError;
    day = static_cast<std::int64_t>(whole);
    // Rounding can reach a full day: 0.9999999999 gives 86,400,000 ms. It then no longer counts as
    // a time of day and the surplus is carried into the date below.
    ms = static_cast<std::int64_t>(std::nearbyint(fraction * 86400.0 * 1000.0));
    time_of_day = value >= 0 && value < 1 && ms < kMsPerDay;
    leap_shift = value > 0 && value < 60;
  }
  if (time_of_day) return time_text(ms * 1000);
  // Serial 1 becomes 1899-12-30 plus 2 days, 1900-01-01. The 1904 system has no such gap to
  // bridge.
  if (leap_shift && !date1904) ++day;
  const std::int64_t start = epoch + day;
  if (start < kMinDay || start > kMaxDay) return kValueError;
  const std::int64_t final_day = start + ms / kMsPerDay;
  // Tested again because the carried day can push 9999-12-31 past the last date.
  if (final_day > kMaxDay) return kValueError;
  return datetime_text(final_day, (ms % kMsPerDay) * 1000);
}

std::string serial_duration_text(const CellNumber& number) {
  std::int64_t days;
  std::int64_t micro = 0;
  if (number.is_integer) {
    if (!number.fits || number.integer > kMaxTimedeltaDays || number.integer < -kMaxTimedeltaDays) return kValueError;
    days = number.integer;
  } else {
    const double value = number.real;
    // The extra day only keeps the conversion to an integer in range; the exact limit is tested
    // once the carries are done.
    if (!std::isfinite(value) || std::fabs(value) > static_cast<double>(kMaxTimedeltaDays) + 1) return kValueError;
    // Rounding down keeps the fraction non-negative, as duration_text requires: -0.5 becomes day
    // -1 plus 12 hours.
    const double whole = std::floor(value);
    const double fraction = value - whole;  // exact for doubles
    days = static_cast<std::int64_t>(whole);
    micro = static_cast<std::int64_t>(std::nearbyintl(static_cast<long double>(fraction) * 86400000000.0L));
    if (micro >= kUsPerDay) {
      ++days;
      micro -= kUsPerDay;
    }
    // Sub-second parts are kept to whole milliseconds, ties to even.
    const std::int64_t sub_second = micro % 1'000'000;
    // A part of 999,600 microseconds rounds to 1,000,000, a whole second, which may complete the
    // day and is why the carry is repeated.
    if (sub_second) micro = micro - sub_second + round_half_even(sub_second, 1000) * 1000;
    if (micro >= kUsPerDay) {
      ++days;
      micro -= kUsPerDay;
    }
  }
  if (days > kMaxTimedeltaDays || days < -kMaxTimedeltaDays) return kValueError;
  return duration_text(days, micro);
}

std::optional<std::string> iso_date_text(std::string_view text) {
  size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, micro = 0;
  bool has_date = false, has_time = false;
  {
    // Each part is tried on a copy of the position, so a failed date leaves the whole text to be
    // read as a time.
    size_t p = pos;
    if (read_digits(text, p, 4, year) && p < text.size() && text[p] == '-' && (++p, read_digits(text, p, 2, month)) &&
        p < text.size() && text[p] == '-' && (++p, read_digits(text, p, 2, day))) {
      has_date = true;
      pos = p;
    }
  }
  if (pos < text.size() && text[pos] == 'T') ++pos;
  {
    size_t p = pos;
    if (read_digits(text, p, 2, hour) && p < text.size() && text[p] == ':' && (++p, read_digits(text, p, 2, minute))) {
      has_time = true;
      pos = p;
      size_t q = p;
      if (q < text.size() && text[q] == ':' && (++q, read_digits(text, q, 2, second))) {
        // Seconds are optional: "10:30" keeps second at 0 and reads as "10:30:00". Text left after
        // the parts read is not examined.
        pos = q;
        if (pos < text.size() && text[pos] == '.' && pos + 1 < text.size() && is_digit(text[pos + 1])) {
          ++pos;
          int scale = 100000;
          // At most three digits count: ".25" gives 200,000 + 50,000 microseconds, and a fourth
          // digit is ignored.
          for (int i = 0; i < 3 && pos < text.size() && is_digit(text[pos]); ++i, ++pos, scale /= 10)
            micro += (text[pos] - '0') * scale;
        }
      }
    }
  }
  if (!has_date && !has_time) return std::nullopt;
  // The month is tested before days_in_month uses it as an index.
  if (has_date && (year < 1 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)))
    return std::nullopt;
  if (has_time && (hour > 23 || minute > 59 || second > 59)) return std::nullopt;
  // The 60LL makes the product 64-bit, since a day's microseconds exceed 32 bits.
  const std::int64_t microseconds = ((hour * 60LL + minute) * 60 + second) * 1'000'000 + micro;
  if (!has_time) return date_text(days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)));
  if (!has_date) return time_text(microseconds);
  return datetime_text(days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)), microseconds);
}

std::string decode_escapes(std::string_view text) {
  if (text.find("_x") == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const long unit = escape_at(text, pos);
    if (unit < 0) {
      out += text[pos++];
      continue;
    }
    // Decoding resumes after the escape and never rereads its own output, so "_x005F_x000D_"
    // yields the literal text "_x000D_".
    pos += 7;
    char32_t code_point = static_cast<char32_t>(unit);
    if (unit >= 0xd800 && unit <= 0xdbff) {
      const long low = escape_at(text, pos);
      if (low >= 0xdc00 && low <= 0xdfff) {
        // "_xD83D__xDE00_" gives 0x10000 + 0xF400 + 0x200 = U+1F600.
        code_point = 0x10000 + ((static_cast<char32_t>(unit) - 0xd800) << 10) + (static_cast<char32_t>(low) - 0xdc00);
        pos += 7;
      } else {
        // The position stays put, so an escape following the lone surrogate is decoded by itself.
        code_point = 0xfffd;
      }
    } else if (unit >= 0xdc00 && unit <= 0xdfff) {
      code_point = 0xfffd;
    }
    base::append_utf8(out, code_point);
  }
  return out;
}

}  // namespace sorvane::platform::ooxml
