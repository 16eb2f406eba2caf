#pragma once
// The bytes of a zip archive and its central directory, read straight from the format. Nothing
// here converts entry dates: a package has no use for them, and the usual conversion runs
// through the C library's time-zone lock, which threads opening archives side by side queued on.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::platform::ooxml {

// The archive's bytes, read by position from any thread. A file of up to WHOLE_FILE bytes is
// read into memory once; a larger one is read where asked, through its descriptor.
class ArchiveBytes {
 public:
  static constexpr std::uint64_t WHOLE_FILE = std::uint64_t{16} << 20;

  // Opens the file at `path` (OSError when it cannot be opened or read).
  struct File {};
  ArchiveBytes(File, std::string path);
  explicit ArchiveBytes(std::string bytes);
  ArchiveBytes(const ArchiveBytes&) = delete;
  ArchiveBytes& operator=(const ArchiveBytes&) = delete;
  ~ArchiveBytes();

  std::uint64_t size() const { return size_; }
  // The bytes in memory, or null when the file is read where asked.
  const char* data() const { return fd_ >= 0 ? nullptr : held_.data(); }
  // Copies `length` bytes from `offset`; false when the archive ends before them. A failed read
  // raises OSError.
  bool read(std::uint64_t offset, char* out, size_t length) const;

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::string path_;
  std::string held_;
};

// Why a central directory could not be read: `no_archive` when there is no end record at all,
// else the archive is one but its directory is damaged (`what()` says how).
class ZipFormatError : public std::runtime_error {
 public:
  ZipFormatError(bool no_archive, const std::string& reason) : std::runtime_error(reason), no_archive_(no_archive) {}
  bool no_archive() const { return no_archive_; }

 private:
  bool no_archive_;
};

struct ZipEntry {
  std::string raw_name;  // the name's bytes as stored
  std::string name;      // UTF-8: as stored when flagged or valid UTF-8, else read as code page 437
  bool utf8_known = false;  // the name is UTF-8 by the entry's own word (its flag or a UTF-8 name field)
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;
  std::uint64_t local_header_offset = 0;

  bool encrypted() const { return (flags & 0x0001) != 0 || (flags & 0x0040) != 0; }
  // The name read strictly: UTF-8 only where the entry says so, else code page 437.
  std::string strict_name() const;
};

struct ZipDirectory {
  std::vector<ZipEntry> entries;   // in the central directory's order
  std::uint64_t directory_offset = 0;  // where the central directory starts: entry data ends there
};

// Reads the central directory; throws ZipFormatError.
ZipDirectory read_zip_directory(const ArchiveBytes& bytes);

// Where the data of `entry` starts, read from its local header; throws ZipFormatError when the
// header is missing or the data would run past `directory.directory_offset`.
std::uint64_t entry_data_offset(const ArchiveBytes& bytes, const ZipDirectory& directory, const ZipEntry& entry);

// The UTF-8 form of `text` read as code page 437.
std::string code_page_437_to_utf8(std::string_view text);

}  // namespace sorvane::platform::ooxml
