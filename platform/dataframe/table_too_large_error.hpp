#pragma once
// The refusal of a table whose text would grow past a limit. Pipe tables pad every cell to its
// column's width, so one wide cell is written once per row: the writers work out the size of
// their output first and refuse here, before allocating it, instead of failing for memory.

#include <cstdint>
#include <string>

#include "base/errors.hpp"

namespace sorvane::platform::dataframe {

// Bytes of text a table writer produces at most for one table: far beyond any ordinary
// document, well below what exhausts the memory of a host.
inline constexpr std::uint64_t kMaxTableTextBytes = std::uint64_t{256} << 20;

class TableTooLargeError : public ValueError {
 public:
  // `source` names where the table came from (a file); empty when unknown.
  TableTooLargeError(std::uint64_t size, std::uint64_t limit, std::string source = {});

  std::uint64_t size() const { return size_; }
  std::uint64_t limit() const { return limit_; }
  const std::string& source() const { return source_; }

  // The same refusal, naming the file the table was read from.
  TableTooLargeError for_source(std::string source) const { return TableTooLargeError(size_, limit_, std::move(source)); }

 private:
  std::uint64_t size_;
  std::uint64_t limit_;
  std::string source_;
};

// Throws TableTooLargeError when `size` exceeds `limit`.
inline void check_table_text_size(std::uint64_t size, std::uint64_t limit) {
  if (size > limit) throw TableTooLargeError(size, limit);
}

}  // namespace sorvane::platform::dataframe
