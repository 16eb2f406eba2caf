#pragma once
// Cell values as text, written the way the host language writes the value a workbook reader
// delivers: integers in decimal, reals in their shortest round-trip form, serial dates as
// datetime, time or duration texts, and strings with their _xHHHH_ escapes decoded.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sorvane::platform::ooxml {

// A stored number: integer text stays an integer (of any length), text holding ".", "e" or
// "E" is a real.
struct CellNumber {
  bool is_integer = true;
  std::string digits;        // integers: canonical decimal form ("-12", "0")
  bool fits = false;         // integers: whether `integer` holds the value
  std::int64_t integer = 0;  // integers that fit
  double real = 0;           // reals
};

// Reads a stored number (surrounding blanks allowed); nullopt when the text is not one.
std::optional<CellNumber> parse_cell_number(std::string_view text);

// "7", "-3", "3.0", "1e-05", "inf".
std::string number_text(const CellNumber& number);

// A serial day number under a date format: "2024-01-31 00:00:00", fractions of a second as
// ".ffffff" (milliseconds precision), a serial in [0, 1) as a time of day ("10:30:00"). The
// 1900 system counts its fictitious 29 February 1900, so serials below 60 shift by one day.
// "#VALUE!" when the date falls outside the years 1 to 9999.
std::string serial_date_text(const CellNumber& number, bool date1904);

// A serial day number under an elapsed-time format, as a duration ("1 day, 2:00:00",
// "-1 day, 23:00:00", "0:00:00.500000"), rounded to milliseconds. "#VALUE!" beyond
// 999999999 days.
std::string serial_duration_text(const CellNumber& number);

// An ISO 8601 value of a date cell (t="d"): "2024-01-31 10:00:00", "2024-01-31" for a date
// alone, "10:00:00" for a time alone; nullopt when it does not read as one.
std::optional<std::string> iso_date_text(std::string_view text);

// Decodes the _xHHHH_ escapes by which workbooks store characters XML cannot carry
// ("_x000D_" is a carriage return, "_x005F_" a literal underscore). Surrogate pairs combine;
// a lone surrogate becomes U+FFFD.
std::string decode_escapes(std::string_view text);

}  // namespace sorvane::platform::ooxml
