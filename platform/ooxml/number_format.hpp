#pragma once
// Which number formats make a stored number a point in time or a duration. A workbook stores
// dates as serial day numbers; only the cell's number format tells them from plain numbers.

#include <optional>
#include <string_view>

namespace sorvane::platform::ooxml {

enum class NumberFormatKind {
  General,  // the number is written as a number
  Date,     // a date, a time or both
  Elapsed,  // an elapsed time such as [h]:mm, written as a duration
};

// Classifies a format code by its first section (up to the first ";" outside quotes): an
// elapsed-time bracket ([h], [mm], [ss], ...) makes it Elapsed; otherwise, once quoted
// literals, escaped characters (\x, and the _x and *x layout directives) and bracketed
// sections (colours, locales, conditions) are removed, any of d m y h s makes it a Date.
NumberFormatKind classify_number_format(std::string_view code);

// The code of a built-in format id whose meaning is the same in every locale, else nullopt.
std::optional<std::string_view> builtin_number_format(int id);

// The kind of a built-in format id (General for ids without a fixed code).
NumberFormatKind builtin_number_format_kind(int id);

}  // namespace sorvane::platform::ooxml
