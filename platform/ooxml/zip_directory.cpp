/*
 * Finds and reads the central directory of a ZIP archive, whose bytes ArchiveBytes serves from
 * memory or from an open file. read_zip_directory() has find_end_record() locate the directory,
 * checks that it ends before the end record, and turns each record into a ZipEntry, whose sizes,
 * offset and name the extra fields may replace. entry_data_offset() then leads from an entry to
 * its stored data, and takes its bounds from the ZipDirectory the entry came from. Range checks
 * subtract from a value known to be larger, so that 64-bit numbers from the archive cannot wrap
 * round them.
 */
#include "platform/ooxml/zip_directory.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/errors.hpp"
#include "base/utf8.hpp"

namespace sorvane::platform::ooxml {

namespace {

// Signatures as u32() reads them, lowest byte first: 0x04034b50 stands in the file as 'P', 'K', 3,
// 4.
constexpr std::uint32_t END_RECORD = 0x06054b50;
constexpr std::uint32_t ZIP64_END_LOCATOR = 0x07064b50;
constexpr std::uint32_t ZIP64_END_RECORD = 0x06064b50;
constexpr std::uint32_t DIRECTORY_ENTRY = 0x02014b50;
constexpr std::uint32_t LOCAL_HEADER = 0x04034b50;
// The sizes cover the fixed part of each record; names, extra fields and comments follow it.
constexpr size_t LOCAL_HEADER_SIZE = 30;
constexpr size_t END_RECORD_SIZE = 22;
constexpr size_t ZIP64_LOCATOR_SIZE = 20;
constexpr size_t ZIP64_END_RECORD_SIZE = 56;
constexpr size_t DIRECTORY_ENTRY_SIZE = 46;
constexpr size_t MAX_COMMENT = 0xffff;
constexpr std::uint16_t ZIP64_EXTRA = 0x0001;
constexpr std::uint16_t UNICODE_PATH_EXTRA = 0x7075;
constexpr std::uint16_t UTF8_NAME_FLAG = 0x0800;

// Code page 437's upper half; its lower half is ASCII.
constexpr char16_t CODE_PAGE_437_HIGH[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Built byte by byte, so neither alignment nor the machine's byte order matters. The bytes 34 12
// (hex) give 0x1234; going through unsigned char keeps bytes from 0x80 up from being
// sign-extended.
std::uint16_t u16(const char* at) {
  const auto* b = reinterpret_cast<const unsigned char*>(at);
  return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

std::uint32_t u32(const char* at) {
  const auto* b = reinterpret_cast<const unsigned char*>(at);
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

std::uint64_t u64(const char* at) { return u32(at) | (static_cast<std::uint64_t>(u32(at + 4)) << 32); }

[[noreturn]] void damaged(const std::string& reason) { throw ZipFormatError(false, reason); }

// Reads up to `length` bytes of the file from `offset`; fewer only where the file ends.
size_t read_at(int fd, std::uint64_t offset, char* out, size_t length, const std::string& path) {
  size_t done = 0;
  while (done < length) {
    // pread takes its own offset and leaves the descriptor's position alone, so reads do not
    // depend on their order.
    const ssize_t count = ::pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) throw OSError(errno, path);
    if (count == 0) break;
    done += static_cast<size_t>(count);
  }
  return done;
}

// The bytes of [offset, offset + length) of the archive, from memory when it is held there.
std::string_view span(const ArchiveBytes& bytes, std::uint64_t offset, size_t length, std::string& buffer) {
  // No range check is made for bytes in memory, so callers must have shown that the range lies
  // inside the archive. The view lives as long as the archive's bytes or `buffer`, whichever holds
  // it.
  if (const char* data = bytes.data()) return {data + offset, length};
  buffer.resize(length);
  if (!bytes.read(offset, buffer.data(), length)) damaged("the archive ends early");
  return buffer;
}

struct EndRecord {
  std::uint64_t entries = 0;
  std::uint64_t directory_size = 0;
  std::uint64_t directory_offset = 0;
  std::uint64_t position = 0;  // where the record (or its zip64 form) starts
};

// The end-of-central-directory record: the last one in the archive's final 64 KiB whose
// comment fits the bytes after it. A record of values too large for it is completed by the
// zip64 end record its locator points to.
EndRecord find_end_record(const ArchiveBytes& bytes) {
  const std::uint64_t size = bytes.size();
  if (size < END_RECORD_SIZE) throw ZipFormatError(true, "no end of central directory");
  const size_t tail_length = static_cast<size_t>(std::min<std::uint64_t>(size, END_RECORD_SIZE + MAX_COMMENT));
  std::string tail_buffer;
  const std::string_view tail = span(bytes, size - tail_length, tail_length, tail_buffer);
  size_t found = std::string_view::npos;
  // Runs from the last place a whole record fits down to 0: with a tail of 100 bytes the first
  // position tried is 78. Going backwards makes the last fitting record win.
  for (size_t at = tail_length - END_RECORD_SIZE + 1; at-- > 0;) {
    if (u32(tail.data() + at) != END_RECORD) continue;
    if (at + END_RECORD_SIZE + u16(tail.data() + at + 20) <= tail_length) {
      found = at;
      break;
    }
  }
  // An archive without an end record is reported with true, while damaged() passes false, so the
  // two cases stay apart in the exception.
  if (found == std::string_view::npos) throw ZipFormatError(true, "no end of central directory");
  const char* record = tail.data() + found;
  EndRecord end;
  end.position = size - tail_length + found;
  if (u16(record + 4) != 0 || u16(record + 6) != 0 || u16(record + 8) != u16(record + 10))
    damaged("archives split over several disks are not supported");
  end.entries = u16(record + 10);
  end.directory_size = u32(record + 12);
  end.directory_offset = u32(record + 16);
  // Any one field at its maximum may mean that the real value is in the zip64 record. It can also
  // be a genuine value, such as exactly 65535 entries, so without a locator the plain record
  // stands.
  const bool needs_zip64 = end.entries == 0xffff || end.directory_size == 0xffffffff ||
                           end.directory_offset == 0xffffffff;
  if (!needs_zip64 || end.position < ZIP64_LOCATOR_SIZE) return end;
  std::string locator_buffer;
  const std::string_view locator = span(bytes, end.position - ZIP64_LOCATOR_SIZE, ZIP64_LOCATOR_SIZE, locator_buffer);
  if (u32(locator.data()) != ZIP64_END_LOCATOR) return end;
  const std::uint64_t zip64_position = u64(locator.data() + 8);
  // The zip64 record must fit whole before the locator. With the end record at 1000 the locator
  // starts at 980, and the zip64 record may start at 924 at the latest.
  if (zip64_position > end.position - ZIP64_LOCATOR_SIZE ||
      end.position - ZIP64_LOCATOR_SIZE - zip64_position < ZIP64_END_RECORD_SIZE)
    damaged("the zip64 end record lies outside the archive");
  std::string zip64_buffer;
  const std::string_view zip64 = span(bytes, zip64_position, ZIP64_END_RECORD_SIZE, zip64_buffer);
  if (u32(zip64.data()) != ZIP64_END_RECORD) damaged("the zip64 end record is missing");
  if (u32(zip64.data() + 16) != 0 || u32(zip64.data() + 20) != 0 || u64(zip64.data() + 24) != u64(zip64.data() + 32))
    damaged("archives split over several disks are not supported");
  end.entries = u64(zip64.data() + 32);
  end.directory_size = u64(zip64.data() + 40);
  end.directory_offset = u64(zip64.data() + 48);
  // The directory must now end before the zip64 record, which precedes the ordinary one.
  end.position = zip64_position;
  return end;
}

// Takes the values a zip64 extra field stands in for, in the order the format gives them.
void read_zip64_extra(std::string_view field, ZipEntry& entry) {
  // Only values at their 32-bit maximum take up 8 bytes in the field, so `at` moves on for those
  // alone. If just the header offset is at its maximum, its real value is at byte 0 and not at
  // byte 16.
  size_t at = 0;
  for (std::uint64_t* value : {&entry.size, &entry.compressed_size, &entry.local_header_offset}) {
    if (*value != 0xffffffff) continue;
    if (at + 8 > field.size()) damaged("an entry's zip64 field is too short");
    *value = u64(field.data() + at);
    at += 8;
  }
}

// Applies the extra fields an entry's size, offset and name depend on.
void read_extra_fields(std::string_view extra, ZipEntry& entry) {
  bool zip64_seen = false;
  while (extra.size() >= 4) {
    const std::uint16_t id = u16(extra.data());
    const size_t length = u16(extra.data() + 2);
    if (length > extra.size() - 4) break;  // a cut field: ignored, as other readers do
    const std::string_view field = extra.substr(4, length);
    // Only the first zip64 field counts. A Unicode path field holds a version byte, a CRC-32 of
    // the legacy name in bytes 1 to 4, and the UTF-8 name from byte 5.
    if (id == ZIP64_EXTRA && !zip64_seen) {
      read_zip64_extra(field, entry);
      zip64_seen = true;
    } else if (id == UNICODE_PATH_EXTRA && field.size() > 5 && field[0] == 1 &&
               u32(field.data() + 1) ==
                   crc32(0, reinterpret_cast<const Bytef*>(entry.raw_name.data()), static_cast<uInt>(entry.raw_name.size()))) {
      // A UTF-8 name kept beside a legacy one; it counts only while it still matches that name.
      const std::string_view name = field.substr(5);
      if (base::is_utf8(name)) {
        entry.name.assign(name);
        entry.utf8_known = true;
      }
    }
    extra.remove_prefix(4 + length);
  }
  if (!zip64_seen && (entry.size == 0xffffffff || entry.compressed_size == 0xffffffff ||
                      entry.local_header_offset == 0xffffffff))
    damaged("an entry's size or offset needs a zip64 field it does not have");
}

}  // namespace

// A file of up to WHOLE_FILE bytes is read at once and its descriptor closed; a larger one stays
// open and is read on demand.
ArchiveBytes::ArchiveBytes(File, std::string path) : path_(std::move(path)) {
  do {
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) throw OSError(errno, path_);
  try {
    struct stat status;
    if (::fstat(fd_, &status) != 0) throw OSError(errno, path_);
    size_ = static_cast<std::uint64_t>(status.st_size);
    if (size_ <= WHOLE_FILE) {
      held_.resize(static_cast<size_t>(size_));
      // A file that shrinks while it is read is read as what was there.
      held_.resize(read_at(fd_, 0, held_.data(), held_.size(), path_));
      // Later range checks must go by the bytes really held, not by the size fstat gave.
      size_ = held_.size();
      ::close(std::exchange(fd_, -1));
    }
  } catch (...) {
    // The destructor does not run when a constructor throws, so the descriptor is closed here. It
    // is -1 if it was already closed above.
    if (fd_ >= 0) ::close(fd_);
    throw;
  }
}

// size_ has to be initialised before held_ takes the bytes. Members are initialised in the order
// of their declaration, whatever the order here.
ArchiveBytes::ArchiveBytes(std::string bytes) : size_(bytes.size()), held_(std::move(bytes)) {}

ArchiveBytes::~ArchiveBytes() {
  if (fd_ >= 0) ::close(fd_);
}

// False means that the range is not wholly there, including a file that has shrunk since it was
// opened; a failing read throws OSError instead. With 100 bytes, offset 90 and length 20 are
// refused because 20 > 100 - 90.
bool ArchiveBytes::read(std::uint64_t offset, char* out, size_t length) const {
  if (offset > size_ || length > size_ - offset) return false;
  if (fd_ < 0) {
    std::memcpy(out, held_.data() + offset, length);
    return true;
  }
  return read_at(fd_, offset, out, length, path_) == length;
}

// Cannot fail, as each byte has a character: 0x81 is index 1 of the table, U+00FC. The result may
// be longer than the input, since the upper half takes two or three bytes in UTF-8.
std::string code_page_437_to_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) out += c;
    else base::append_utf8(out, CODE_PAGE_437_HIGH[byte - 0x80]);
  }
  return out;
}

// `name` also accepts unmarked bytes that happen to be valid UTF-8; this form does not. The
// unmarked bytes C3 A9 are U+00E9 in `name`, but U+251C U+2310 here.
std::string ZipEntry::strict_name() const {
  return utf8_known ? name : code_page_437_to_utf8(raw_name);
}

ZipDirectory read_zip_directory(const ArchiveBytes& bytes) {
  const EndRecord end = find_end_record(bytes);
  if (end.directory_offset > end.position || end.directory_size > end.position - end.directory_offset)
    damaged("the central directory lies outside the archive");
  // Bounds the count before memory is reserved for it: a directory of 460 bytes can hold at most
  // 10 entries of 46. Dividing avoids a product that could overflow.
  if (end.entries > end.directory_size / DIRECTORY_ENTRY_SIZE) damaged("the central directory is shorter than its entries");
  std::string directory_buffer;
  std::string_view directory =
      span(bytes, end.directory_offset, static_cast<size_t>(end.directory_size), directory_buffer);
  ZipDirectory out;
  out.directory_offset = end.directory_offset;
  out.entries.reserve(static_cast<size_t>(end.entries));
  for (std::uint64_t index = 0; index < end.entries; ++index) {
    // `directory` is cut from the front after each entry, so the next record is expected at its
    // start.
    if (directory.size() < DIRECTORY_ENTRY_SIZE || u32(directory.data()) != DIRECTORY_ENTRY)
      damaged("central directory entry " + std::to_string(index) + " is malformed");
    const char* record = directory.data();
    const size_t name_length = u16(record + 28), extra_length = u16(record + 30), comment_length = u16(record + 32);
    if (directory.size() - DIRECTORY_ENTRY_SIZE < name_length + extra_length + comment_length)
      damaged("central directory entry " + std::to_string(index) + " runs past the directory");
    if (u16(record + 34) != 0) damaged("archives split over several disks are not supported");
    ZipEntry& entry = out.entries.emplace_back();
    entry.flags = u16(record + 8);
    entry.method = u16(record + 10);
    entry.crc = u32(record + 16);
    entry.compressed_size = u32(record + 20);
    entry.size = u32(record + 24);
    entry.local_header_offset = u32(record + 42);
    entry.raw_name.assign(record + DIRECTORY_ENTRY_SIZE, name_length);
    // The flag alone is not enough: a name marked as UTF-8 whose bytes are not valid is read as
    // code page 437.
    entry.utf8_known = (entry.flags & UTF8_NAME_FLAG) != 0 && base::is_utf8(entry.raw_name);
    entry.name = base::is_utf8(entry.raw_name) ? entry.raw_name : code_page_437_to_utf8(entry.raw_name);
    read_extra_fields(directory.substr(DIRECTORY_ENTRY_SIZE + name_length, extra_length), entry);
    // Tested after the extra fields, because a zip64 field may have replaced the offset. Entries
    // have to start before the directory.
    if (entry.local_header_offset >= end.directory_offset)
      damaged("entry '" + entry.name + "' starts beyond the archive's data");
    directory.remove_prefix(DIRECTORY_ENTRY_SIZE + name_length + extra_length + comment_length);
  }
  return out;
}

std::uint64_t entry_data_offset(const ArchiveBytes& bytes, const ZipDirectory& directory, const ZipEntry& entry) {
  char header[LOCAL_HEADER_SIZE];
  if (!bytes.read(entry.local_header_offset, header, sizeof header) || u32(header) != LOCAL_HEADER)
    damaged("its local header is missing");
  // The name and extra lengths are taken from the local header, as they can differ from those in
  // the directory. A header at 100 with an 11-byte name and no extra field puts the data at 100 +
  // 30 + 11 = 141.
  const std::uint64_t start = entry.local_header_offset + LOCAL_HEADER_SIZE + u16(header + 26) + u16(header + 28);
  // The size comes from the directory entry, and the data must end where the directory begins or
  // earlier. Testing `start` first keeps the subtraction from wrapping.
  if (start > directory.directory_offset || entry.compressed_size > directory.directory_offset - start)
    damaged("its data runs past the archive's data");
  return start;
}

}  // namespace sorvane::platform::ooxml
