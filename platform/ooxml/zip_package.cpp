/*
 * Opens a zip-based office package, finds parts by name and hands out their unpacked bytes under
 * size and ratio limits. The constructors load the central directory and build the name indexes;
 * open_part and open_entry both end in open_index, which checks the declared figures before it
 * makes a PartStream. The stream shares ownership of the archive bytes, so it can outlive the
 * package, and it checks the real output again as it is read. Relationships and content types are
 * parsed from parts fetched with read_part; content types are loaded on first use and kept.
 */
#include "platform/ooxml/zip_package.hpp"

// Input the inflater only reads stays const.
#define ZLIB_CONST
#include <zlib.h>

#include <pugixml.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <new>
#include <utility>

#include "platform/ooxml/parse_watch.hpp"
#include "platform/ooxml/xml_names.hpp"
#include "base/errors.hpp"
#include "base/interruption.hpp"

namespace sorvane::platform::ooxml {

namespace {

// Folds ASCII letters whatever the locale; the bytes of multi-byte UTF-8 characters lie outside A
// to Z and pass unchanged.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A '%' without two hex digits after it stays as written: "a%20b" becomes "a b", while "50%" and
// "%zz" come out unchanged.
std::string percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Takes the largest unit that divides the count evenly, so no figure is rounded: 1610612736 gives
// "1536 MiB" and 1000 gives "1000 bytes".
std::string size_text(std::uint64_t bytes) {
  if (bytes % (std::uint64_t{1} << 30) == 0) return std::to_string(bytes >> 30) + " GiB";
  if (bytes % (std::uint64_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

[[noreturn]] void throw_over_size(const std::string& part, std::uint64_t limit) {
  throw ValueError("Zip part '" + part + "' expands beyond the limit of " + size_text(limit) +
                   " (possible zip bomb)");
}

[[noreturn]] void throw_over_ratio(const std::string& part, std::uint64_t ratio) {
  throw ValueError("Zip part '" + part + "' expands more than " + std::to_string(ratio) +
                   " times its compressed size (possible zip bomb)");
}

// Small output is exempt, since short repetitive parts compress very well. Above the threshold the
// whole-number quotient is compared, and reaching the limit is enough: with a limit of 200 and 10
// compressed bytes, 1999 passes (199) and 2000 does not. A compressed size of 0 counts as 1 to
// avoid dividing by zero.
bool over_ratio(std::uint64_t expanded, std::uint64_t compressed, const PackageLimits& limits) {
  if (expanded <= limits.ratio_threshold) return false;
  const std::uint64_t base = std::max<std::uint64_t>(compressed, 1);
  return expanded / base >= limits.max_compression_ratio;
}

constexpr std::uint16_t STORED = 0;
constexpr std::uint16_t DEFLATED = 8;
// Compressed bytes taken from a file at a time; an archive held in memory is read in place.
constexpr size_t INPUT_CHUNK = size_t{64} << 10;

}  // namespace

// Compares the last path segment of the type and ignores what precedes it, so the same kind
// matches under different namespace prefixes. The '/' is required: a type ending in "/slide"
// matches "slide", one ending in "/myslide" does not.
bool relationship_type_is(std::string_view type, std::string_view kind) {
  if (type.size() < kind.size() + 1) return false;
  return type.substr(type.size() - kind.size()) == kind && type[type.size() - kind.size() - 1] == '/';
}

// Turns a relationship target into an archive name without a leading slash. From
// "ppt/slides/slide1.xml", the target "../media/a.png" is first joined to
// "ppt/slides/../media/a.png" and then reduced to "ppt/media/a.png". A target starting with '/'
// ignores the source's folder.
std::string resolve_part_name(std::string_view source_part, std::string_view target) {
  std::string decoded = percent_decoded(target);
  // This runs after decoding, so an escaped backslash ("%5C") becomes a separator too.
  std::replace(decoded.begin(), decoded.end(), '\\', '/');
  if (const size_t hash = decoded.find('#'); hash != std::string::npos) decoded.resize(hash);
  std::string combined;
  if (!decoded.empty() && decoded.front() == '/') {
    combined = decoded.substr(1);
  } else {
    const size_t slash = source_part.rfind('/');
    if (slash != std::string_view::npos) combined = std::string(source_part.substr(0, slash + 1));
    combined += decoded;
  }
  std::vector<std::string> segments;
  size_t start = 0;
  while (start <= combined.size()) {
    size_t end = combined.find('/', start);
    if (end == std::string::npos) end = combined.size();
    const std::string_view segment(combined.data() + start, end - start);
    if (segment == "..") {
      // A ".." at the root has nothing to remove and is dropped, so the result cannot climb above
      // the archive's root.
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.emplace_back(segment);
    }
    start = end + 1;
  }
  std::string out;
  for (const auto& segment : segments) {
    if (!out.empty()) out += '/';
    out += segment;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------

struct PartStream::Inflater {
  z_stream stream{};
  std::vector<char> input;  // the compressed bytes taken from a file
  Inflater() {
    // Negative window bits select raw deflate data, as zip stores it, without zlib's header and
    // checksum. That is why PartStream computes the CRC itself.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
  }
  ~Inflater() { inflateEnd(&stream); }
};

PartStream::PartStream(std::shared_ptr<const ArchiveBytes> bytes, const ZipEntry& entry, std::uint64_t data_offset,
                       std::string name, PackageLimits limits)
    : bytes_(std::move(bytes)),
      name_(std::move(name)),
      next_input_(data_offset),
      input_left_(entry.compressed_size),
      declared_size_(entry.size),
      compressed_size_(entry.compressed_size),
      expected_crc_(entry.crc),
      limits_(limits) {
  // A null inflater_ later tells read to copy bytes unchanged, which is why a stored entry's two
  // sizes must agree. Any method other than DEFLATED takes that path, so open_index has to turn
  // away unsupported methods first.
  if (entry.method == DEFLATED) inflater_ = std::make_unique<Inflater>();
  else if (entry.compressed_size != entry.size) corrupt("its stored size differs from its size");
}

// Defined here, where Inflater is a complete type, as the owning pointer needs in order to delete
// it.
PartStream::PartStream(PartStream&& other) noexcept = default;
PartStream& PartStream::operator=(PartStream&& other) noexcept = default;
PartStream::~PartStream() = default;

void PartStream::corrupt(const std::string& reason) const {
  throw ValueError("Zip part '" + name_ + "' is corrupt: " + reason);
}

// The end is noted together with the last bytes, so the following read goes straight to the final
// checks. An empty part returns 0 and sets ended_ in the same call.
size_t PartStream::copy_stored(char* buffer, size_t capacity) {
  const size_t count = static_cast<size_t>(std::min<std::uint64_t>(capacity, input_left_));
  if (!bytes_->read(next_input_, buffer, count)) corrupt("the archive ends inside it");
  next_input_ += count;
  input_left_ -= count;
  if (input_left_ == 0) ended_ = true;
  return count;
}

size_t PartStream::inflate_into(char* buffer, size_t capacity) {
  z_stream& stream = inflater_->stream;
  // zlib counts in uInt, so a larger buffer is filled in part and the caller reads again.
  const auto room = static_cast<uInt>(std::min<size_t>(capacity, UINT_MAX));
  stream.next_out = reinterpret_cast<Bytef*>(buffer);
  stream.avail_out = room;
  while (stream.avail_out > 0 && !ended_) {
    // Input left over from an earlier call stays in next_in and avail_in; refilling before it is
    // used up would lose those bytes.
    if (stream.avail_in == 0 && input_left_ > 0) {
      const size_t take = static_cast<size_t>(
          std::min<std::uint64_t>(input_left_, bytes_->data() ? std::uint64_t{UINT_MAX} : INPUT_CHUNK));
      if (const char* held = bytes_->data()) {
        stream.next_in = reinterpret_cast<const Bytef*>(held + next_input_);
      } else {
        inflater_->input.resize(take);
        if (!bytes_->read(next_input_, inflater_->input.data(), take)) corrupt("the archive ends inside it");
        stream.next_in = reinterpret_cast<const Bytef*>(inflater_->input.data());
      }
      stream.avail_in = static_cast<uInt>(take);
      next_input_ += take;
      input_left_ -= take;
    }
    const int status = ::inflate(&stream, Z_NO_FLUSH);
    // The end marker may arrive without any output, in which case the count is 0 and read goes on
    // to its final checks. Z_BUF_ERROR with no input left means the stream wanted more bytes than
    // the entry has.
    if (status == Z_STREAM_END) ended_ = true;
    else if (status == Z_MEM_ERROR) throw std::bad_alloc();
    else if (status == Z_BUF_ERROR && stream.avail_in == 0 && input_left_ == 0) corrupt("its compressed data ends early");
    else if (status != Z_OK) corrupt("its compressed data is invalid");
  }
  return room - stream.avail_out;
}

// An excess has already been refused in read, so a size mismatch here means a shortfall.
void PartStream::check_end() const {
  if (produced_ != declared_size_) corrupt("it holds fewer bytes than its declared size");
  if (crc_ != expected_crc_) corrupt("its checksum does not match");
}

// Returns 0 at the end of the part, after the size and checksum have been verified; until then the
// bytes handed out are unverified. A capacity of 0 also returns 0 but checks nothing.
size_t PartStream::read(char* buffer, size_t capacity) {
  if (!bytes_ || capacity == 0) return 0;
  const size_t count = ended_ ? 0 : inflater_ ? inflate_into(buffer, capacity) : copy_stored(buffer, capacity);
  if (count == 0) {
    // The check comes before the releases, so a stream that fails it fails again on the next call
    // instead of reporting a normal end. Once bytes_ is null, further reads return 0.
    check_end();
    bytes_.reset();
    inflater_.reset();
    return 0;
  }
  // The limits apply to the running total of real output, whatever the entry declared, so an
  // oversized part is stopped by the read that crosses a limit.
  produced_ += count;
  if (produced_ > limits_.max_part_size) throw_over_size(name_, limits_.max_part_size);
  if (over_ratio(produced_, compressed_size_, limits_)) throw_over_ratio(name_, limits_.max_compression_ratio);
  if (produced_ > declared_size_) corrupt("it expands beyond its declared size");
  crc_ = static_cast<std::uint32_t>(crc32_z(crc_, reinterpret_cast<const Bytef*>(buffer), count));
  return count;
}

// Needs a stream that has not been read yet and a buffer of declared_size() bytes. For a 10 MiB
// part the steps ask for 4, 4 and 2 MiB.
void PartStream::read_all(char* out) {
  const auto size = static_cast<size_t>(declared_size_);
  size_t filled = 0;
  // In steps, so that unpacking a part of many megabytes answers a request to stop.
  constexpr size_t STEP = size_t{4} << 20;
  while (filled < size) {
    base::check_stop();
    const size_t count = read(out + filled, std::min(size - filled, STEP));
    // read() checks the size at the end of the data, so a short part has already failed there.
    if (count == 0) corrupt("it holds fewer bytes than its declared size");
    filled += count;
  }
  // The declared size is only a claim: the data must end here too.
  char probe = 0;
  // This extra read also brings the stream to check_end, so the checksum is compared even for a
  // part with a declared size of 0.
  if (read(&probe, 1) != 0) corrupt("it expands beyond its declared size");
}

// ---------------------------------------------------------------------------------------------

ZipPackage::ZipPackage(const std::string& path, PackageLimits limits) : path_(path), limits_(limits) {
  // The file-system calls below would silently cut the path at a NUL byte.
  if (path.find('\0') != std::string::npos) throw ValueError("embedded null byte");
  std::error_code status_error;
  const auto status = std::filesystem::status(path, status_error);
  if (status_error || !std::filesystem::exists(status)) {
    // A path that runs through a plain file (ENOTDIR) is reported as not found, like a missing
    // one; other failures, such as denied access, keep their own code.
    const int code = status_error && status_error.value() != ENOENT && status_error.value() != ENOTDIR
                         ? status_error.value()
                         : ENOENT;
    throw OSError(code, path);
  }
  if (std::filesystem::is_directory(status)) throw OSError(EISDIR, path);
  // Opening the file ourselves turns permission problems into the matching OSError.
  bytes_ = std::make_shared<const ArchiveBytes>(ArchiveBytes::File{}, path);
  read_directory(false);
}

ZipPackage::ZipPackage(InMemory, std::string bytes, std::string label, PackageLimits limits)
    : path_(std::move(label)), limits_(limits), bytes_(std::make_shared<const ArchiveBytes>(std::move(bytes))) {
  read_directory(true);
}

// Turns format errors into ValueError and then indexes the entries. The in-memory message leaves
// out the label and the reason.
void ZipPackage::read_directory(bool in_memory) {
  try {
    directory_ = read_zip_directory(*bytes_);
  } catch (const ZipFormatError& error) {
    if (in_memory) throw ValueError("File is not a zip file");
    if (error.no_archive()) throw ValueError("File is not a zip archive: '" + path_ + "'");
    throw ValueError("File is not a readable zip archive: '" + path_ + "' (" + error.what() + ")");
  }
  by_name_.reserve(directory_.entries.size());
  for (std::uint64_t index = 0; index < directory_.entries.size(); ++index) {
    const std::string& name = directory_.entries[index].name;
    // Both indexes map to positions in directory_.entries, so that vector must not be reordered or
    // shortened afterwards. emplace leaves a key that is already present as it is.
    by_name_.emplace(name, index);
    by_folded_name_.emplace(lower(name), index);
  }
}

// The order matches the indexes open_entry takes. The names may differ from those of part_names:
// unflagged bytes that happen to be valid UTF-8 are read as code page 437 here.
std::vector<std::string> ZipPackage::entry_names() const {
  std::vector<std::string> out;
  out.reserve(directory_.entries.size());
  for (const ZipEntry& entry : directory_.entries) out.push_back(entry.strict_name());
  return out;
}

PartStream ZipPackage::open_entry(std::uint64_t index) const {
  if (index >= directory_.entries.size())
    throw ValueError("Zip archive '" + path_ + "' has no entry " + std::to_string(index));
  return open_index(index, directory_.entries[index].strict_name());
}

// The exact spelling goes first, so "A.xml" and "a.xml" in one archive can both be reached; case
// is ignored when that finds nothing.
std::optional<std::uint64_t> ZipPackage::locate(std::string_view name) const {
  if (auto exact = by_name_.find(name); exact != by_name_.end()) return exact->second;
  if (auto folded = by_folded_name_.find(lower(name)); folded != by_folded_name_.end()) return folded->second;
  return std::nullopt;
}

bool ZipPackage::has_part(std::string_view name) const { return locate(name).has_value(); }

std::vector<std::string> ZipPackage::part_names() const {
  std::vector<std::string> out;
  // A trailing slash marks a folder entry, which holds no part.
  for (const ZipEntry& entry : directory_.entries)
    if (!entry.name.empty() && entry.name.back() != '/') out.push_back(entry.name);
  return out;
}

PartStream ZipPackage::open_part(std::string_view name) const {
  const auto index = locate(name);
  const std::string part(name);
  if (!index) throw ValueError("Zip archive '" + path_ + "' has no part '" + part + "'");
  return open_index(*index, part);
}

// The caller must pass an index within the entries. Declared figures are judged before the local
// header is read, so a part over the limits is refused without unpacking, and read_part can
// allocate by the declared size.
PartStream ZipPackage::open_index(std::uint64_t index, const std::string& part) const {
  const ZipEntry& entry = directory_.entries[index];
  if (entry.encrypted()) throw ValueError("Zip part '" + part + "' is encrypted");
  if (entry.size > limits_.max_part_size) throw_over_size(part, limits_.max_part_size);
  if (over_ratio(entry.size, entry.compressed_size, limits_)) throw_over_ratio(part, limits_.max_compression_ratio);
  if (entry.method != STORED && entry.method != DEFLATED)
    throw ValueError("Zip part '" + part + "' uses compression method " + std::to_string(entry.method) +
                     ", which is not supported");
  std::uint64_t data_offset = 0;
  try {
    data_offset = entry_data_offset(*bytes_, directory_, entry);
  } catch (const ZipFormatError& error) {
    throw ValueError("Zip part '" + part + "' is corrupt: " + error.what());
  }
  return PartStream(bytes_, entry, data_offset, part, limits_);
}

std::string ZipPackage::read_part(std::string_view name) const {
  PartStream stream = open_part(name);
  // The declared size was held to the size and ratio limits when the part was opened, so the
  // string is made once at that size instead of growing (and copying) as the data comes.
  std::string out(static_cast<size_t>(stream.declared_size()), '\0');
  stream.read_all(out.data());
  return out;
}

// An empty source_part means the package itself. For "ppt/slides/slide1.xml" the list is read from
// "ppt/slides/_rels/slide1.xml.rels". Missing attributes come through as empty strings.
std::vector<Relationship> ZipPackage::relationships(std::string_view source_part) const {
  std::string rels_name;
  if (source_part.empty()) {
    rels_name = "_rels/.rels";
  } else {
    const size_t slash = source_part.rfind('/');
    const std::string_view folder = slash == std::string_view::npos ? "" : source_part.substr(0, slash + 1);
    const std::string_view file = slash == std::string_view::npos ? source_part : source_part.substr(slash + 1);
    rels_name = std::string(folder) + "_rels/" + std::string(file) + ".rels";
  }
  std::vector<Relationship> out;
  // A part without relationships usually has no such file, so its absence gives an empty list and
  // no error.
  if (!has_part(rels_name)) return out;
  const std::string text = read_part(rels_name);
  pugi::xml_document document;
  const auto parsed = watched_parse([&] { return document.load_buffer(text.data(), text.size()); });
  if (parsed.status == pugi::status_out_of_memory) throw std::bad_alloc();
  if (!parsed) throw ValueError("Zip part '" + rels_name + "' is not well-formed XML: " + parsed.description());
  for (pugi::xml_node node : document.document_element().children()) {
    if (local_part(node.name()) != "Relationship") continue;
    Relationship relationship;
    relationship.id = node.attribute("Id").value();
    relationship.type = node.attribute("Type").value();
    const std::string target = node.attribute("Target").value();
    relationship.external = std::string_view(node.attribute("TargetMode").value()) == "External";
    // An external target is a reference outside the archive and stays as written; resolving it as
    // a part name would collapse the "//" of a web address.
    relationship.target = relationship.external ? target : resolve_part_name(source_part, target);
    out.push_back(std::move(relationship));
  }
  return out;
}

void ZipPackage::load_content_types() const {
  if (content_types_loaded_) return;
  // Set before the lookup, so an archive without this part is not searched again on later calls.
  content_types_loaded_ = true;
  if (!has_part("[Content_Types].xml")) return;
  const std::string text = read_part("[Content_Types].xml");
  pugi::xml_document document;
  const auto parsed = watched_parse([&] { return document.load_buffer(text.data(), text.size()); });
  if (parsed.status == pugi::status_out_of_memory) throw std::bad_alloc();
  if (!parsed) throw ValueError("Zip part '[Content_Types].xml' is not well-formed XML: " + std::string(parsed.description()));
  for (pugi::xml_node node : document.document_element().children()) {
    const std::string_view kind = local_part(node.name());
    const std::string type = node.attribute("ContentType").value();
    if (kind == "Default") {
      default_types_.emplace(lower(node.attribute("Extension").value()), type);
    } else if (kind == "Override") {
      // Part names are written from the root here, so "/ppt/presentation.xml" becomes
      // "ppt/presentation.xml", the form used for archive names.
      const std::string part = resolve_part_name("", node.attribute("PartName").value());
      // The first override for a name wins, ignoring case. override_order_ keeps its original
      // spelling and the document order, which the folded map keys cannot give back.
      if (override_types_.emplace(lower(part), type).second) override_order_.emplace_back(part, type);
    }
  }
}

// An override for the exact part comes before the default for its extension; with neither, the
// result is empty.
std::optional<std::string> ZipPackage::content_type(std::string_view part_name) const {
  load_content_types();
  if (auto it = override_types_.find(lower(part_name)); it != override_types_.end()) return it->second;
  const size_t slash = part_name.rfind('/');
  const size_t dot = part_name.rfind('.');
  // A dot before the last slash belongs to a folder: "v1.2/data" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return std::nullopt;
  if (auto it = default_types_.find(lower(part_name.substr(dot + 1))); it != default_types_.end()) return it->second;
  return std::nullopt;
}

// Looks at overrides alone, so a part typed just through its extension is not listed. The type is
// compared exactly, case included, and a listed part need not exist in the archive.
std::vector<std::string> ZipPackage::parts_with_content_type(std::string_view type) const {
  load_content_types();
  std::vector<std::string> out;
  for (const auto& [part, part_type] : override_order_)
    if (part_type == type) out.push_back(part);
  return out;
}

}  // namespace sorvane::platform::ooxml
