#pragma once
// An OOXML package: the parts of a zip archive, their relationships and content types. Parts
// are read whole (small parts: workbook, relationships, styles) or streamed (sheets, shared
// strings) so a large part never has to sit in memory as one block. Every read is held to
// size and compression-ratio limits so a crafted archive cannot inflate without bound.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/ooxml/zip_directory.hpp"

namespace sorvane::platform::ooxml {

struct PackageLimits {
  // No part may expand beyond this many bytes.
  std::uint64_t max_part_size = std::uint64_t{1} << 30;
  // Expansion factor (uncompressed / compressed) allowed for a part once it has expanded
  // beyond `ratio_threshold` bytes; small parts may compress arbitrarily well.
  std::uint64_t max_compression_ratio = 200;
  std::uint64_t ratio_threshold = std::uint64_t{16} << 20;
};

struct Relationship {
  std::string id;
  std::string type;    // the full relationship type URI
  std::string target;  // the part name the target resolves to (no leading "/"), or the raw target if external
  bool external = false;
};

// Whether a relationship type URI names the given kind ("officeDocument", "worksheet", ...):
// transitional and strict packages use different URI prefixes with the same last segment.
bool relationship_type_is(std::string_view type, std::string_view kind);

// Resolves a relationship target against the part that holds the relationship: relative
// targets against the part's folder, absolute ones ("/xl/...") against the package root,
// with "." and ".." segments and percent escapes resolved.
std::string resolve_part_name(std::string_view source_part, std::string_view target);

class ZipPackage;

// A part opened for sequential reading. Limits are checked on the bytes actually produced,
// not on the sizes the archive declares; at its end a part must have the size and checksum the
// central directory gives. It keeps the archive's bytes alive by itself.
class PartStream {
 public:
  PartStream(const PartStream&) = delete;
  PartStream& operator=(const PartStream&) = delete;
  PartStream(PartStream&& other) noexcept;
  PartStream& operator=(PartStream&& other) noexcept;
  ~PartStream();

  // Reads up to `capacity` bytes; 0 at the end of the part.
  size_t read(char* buffer, size_t capacity);
  // The size the central directory gives; the open checked it against the limits.
  std::uint64_t declared_size() const { return declared_size_; }
  // Reads the whole part into `out`, which has room for declared_size() bytes, and checks its
  // end: data that ends short of the declared size or runs on past it makes the part corrupt,
  // and nothing is ever written past `out + declared_size()`.
  void read_all(char* out);
  const std::string& name() const { return name_; }

 private:
  friend class ZipPackage;
  struct Inflater;
  PartStream(std::shared_ptr<const ArchiveBytes> bytes, const ZipEntry& entry, std::uint64_t data_offset,
             std::string name, PackageLimits limits);
  size_t copy_stored(char* buffer, size_t capacity);
  size_t inflate_into(char* buffer, size_t capacity);
  void check_end() const;
  [[noreturn]] void corrupt(const std::string& reason) const;

  std::shared_ptr<const ArchiveBytes> bytes_;
  std::unique_ptr<Inflater> inflater_;  // null for a stored part
  std::string name_;
  std::uint64_t next_input_ = 0;  // archive offset of the next compressed byte not yet taken
  std::uint64_t input_left_ = 0;
  std::uint64_t declared_size_ = 0;
  std::uint64_t compressed_size_ = 0;
  std::uint64_t produced_ = 0;
  std::uint32_t expected_crc_ = 0;
  std::uint32_t crc_ = 0;
  bool ended_ = false;
  PackageLimits limits_;
};

class ZipPackage {
 public:
  // Opens the archive at `path`. A missing file raises OSError(ENOENT, path), a directory
  // OSError(EISDIR, path); a file that is not a zip archive raises ValueError.
  explicit ZipPackage(const std::string& path, PackageLimits limits = {});
  // Opens an archive held in memory; `label` names it in messages. Bytes that are not a zip
  // archive raise ValueError("File is not a zip file").
  struct InMemory {};
  ZipPackage(InMemory, std::string bytes, std::string label, PackageLimits limits = {});
  ZipPackage(const ZipPackage&) = delete;
  ZipPackage& operator=(const ZipPackage&) = delete;

  const std::string& path() const { return path_; }
  const PackageLimits& limits() const { return limits_; }

  // Part names are matched exactly first, then without regard to case (as OPC prescribes).
  bool has_part(std::string_view name) const;
  // The whole part (ValueError when it is missing, encrypted, corrupt or over the limits),
  // read straight into a string of its declared size.
  std::string read_part(std::string_view name) const;
  PartStream open_part(std::string_view name) const;
  // The names of all parts, in the archive's own order (folders left out).
  std::vector<std::string> part_names() const;
  // Every entry of the central directory in the archive's order, folders and repeated names
  // included. Names are UTF-8 where the entry's UTF-8 flag is set, else read as code page 437.
  std::vector<std::string> entry_names() const;
  // Opens entry `index` of entry_names(), under the same limits as a part.
  PartStream open_entry(std::uint64_t index) const;

  // The relationships of a part ("" for the package itself), read from its _rels part; an
  // empty list when there is none.
  std::vector<Relationship> relationships(std::string_view source_part) const;
  // The content type of a part from [Content_Types].xml (override first, then default by
  // extension); nullopt when none applies.
  std::optional<std::string> content_type(std::string_view part_name) const;
  // The part names that carry the given content type through an override.
  std::vector<std::string> parts_with_content_type(std::string_view type) const;

 private:
  std::optional<std::uint64_t> locate(std::string_view name) const;
  PartStream open_index(std::uint64_t index, const std::string& part) const;
  void read_directory(bool in_memory);
  void load_content_types() const;

  std::string path_;
  PackageLimits limits_;
  std::shared_ptr<const ArchiveBytes> bytes_;
  ZipDirectory directory_;
  // Entry indexes by name and by ASCII lower-case name; the first of repeated names wins.
  std::unordered_map<std::string_view, std::uint64_t> by_name_;
  std::unordered_map<std::string, std::uint64_t> by_folded_name_;
  mutable bool content_types_loaded_ = false;
  mutable std::map<std::string, std::string> default_types_;   // lower-case extension -> type
  mutable std::map<std::string, std::string> override_types_;  // lower-case part name -> type
  mutable std::vector<std::pair<std::string, std::string>> override_order_;
};

}  // namespace sorvane::platform::ooxml
