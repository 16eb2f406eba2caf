#pragma once
// The UTF-8 form of text held as fixed-width code units, the way the host keeps a str: one byte
// (Latin-1), two or four bytes a unit. A lone surrogate is written in its three-byte form, as the
// "surrogatepass" error handler writes it. Most text is ASCII, so runs of it are tested and
// written many units at a time.

#include <cstddef>
#include <cstdint>

namespace sorvane::base {

// The number of UTF-8 bytes of `length` units from `units`.
size_t units_utf8_size(const std::uint8_t* units, size_t length);
size_t units_utf8_size(const std::uint16_t* units, size_t length);
size_t units_utf8_size(const std::uint32_t* units, size_t length);

// Writes their UTF-8 form at `out`, which has room for units_utf8_size bytes (or for the most a
// unit of the width can take: two, three or four bytes a unit); returns the end of what it wrote.
char* write_units_utf8(const std::uint8_t* units, size_t length, char* out);
char* write_units_utf8(const std::uint16_t* units, size_t length, char* out);
char* write_units_utf8(const std::uint32_t* units, size_t length, char* out);

}  // namespace sorvane::base
