#include "platform/ooxml/zip_package.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <pugixml.hpp>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <new>
#include <utility>

#include "platform/ooxml/xml_names.hpp"
#include "platform/ooxml/zip_file_source.hpp"
#include "base/errors.hpp"

namespace sorvane::platform::ooxml {

namespace {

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

bool over_ratio(std::uint64_t expanded, std::uint64_t compressed, const PackageLimits& limits) {
  if (expanded <= limits.ratio_threshold) return false;
  const std::uint64_t base = std::max<std::uint64_t>(compressed, 1);
  return expanded / base >= limits.max_compression_ratio;
}

struct OpenFailure {
  int code = 0;
  std::string reason;
};

// The archive a source holds, read only; null with libzip's error when there is none (the
// source is freed then, else the archive owns it).
zip* open_archive(zip_source_t* source, OpenFailure& failure) {
  zip_error_t error;
  zip_error_init(&error);
  zip* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!archive) {
    zip_source_free(source);
    failure.code = zip_error_code_zip(&error);
    failure.reason = zip_error_strerror(&error);
  }
  zip_error_fini(&error);
  return archive;
}

}  // namespace

bool relationship_type_is(std::string_view type, std::string_view kind) {
  if (type.size() < kind.size() + 1) return false;
  return type.substr(type.size() - kind.size()) == kind && type[type.size() - kind.size() - 1] == '/';
}

std::string resolve_part_name(std::string_view source_part, std::string_view target) {
  std::string decoded = percent_decoded(target);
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

PartStream::PartStream(zip_file* file, std::string name, std::uint64_t declared_size,
                       std::uint64_t compressed_size, PackageLimits limits)
    : file_(file),
      name_(std::move(name)),
      declared_size_(declared_size),
      compressed_size_(compressed_size),
      limits_(limits) {}

PartStream::PartStream(PartStream&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)),
      name_(std::move(other.name_)),
      declared_size_(other.declared_size_),
      compressed_size_(other.compressed_size_),
      produced_(other.produced_),
      limits_(other.limits_) {}

PartStream& PartStream::operator=(PartStream&& other) noexcept {
  if (this != &other) {
    if (file_) zip_fclose(file_);
    file_ = std::exchange(other.file_, nullptr);
    name_ = std::move(other.name_);
    declared_size_ = other.declared_size_;
    compressed_size_ = other.compressed_size_;
    produced_ = other.produced_;
    limits_ = other.limits_;
  }
  return *this;
}

PartStream::~PartStream() {
  if (file_) zip_fclose(file_);
}

size_t PartStream::read(char* buffer, size_t capacity) {
  if (!file_ || capacity == 0) return 0;
  const zip_int64_t count = zip_fread(file_, buffer, capacity);
  if (count < 0) throw ValueError("Zip part '" + name_ + "' is corrupt: " + zip_file_strerror(file_));
  produced_ += static_cast<std::uint64_t>(count);
  if (produced_ > limits_.max_part_size) throw_over_size(name_, limits_.max_part_size);
  if (over_ratio(produced_, compressed_size_, limits_)) throw_over_ratio(name_, limits_.max_compression_ratio);
  if (produced_ > declared_size_)
    throw ValueError("Zip part '" + name_ + "' is corrupt: it expands beyond its declared size");
  if (count == 0) {
    zip_fclose(file_);
    file_ = nullptr;
  }
  return static_cast<size_t>(count);
}

// ---------------------------------------------------------------------------------------------

ZipPackage::ZipPackage(const std::string& path, PackageLimits limits) : path_(path), limits_(limits) {
  // The file-system calls below would silently cut the path at a NUL byte.
  if (path.find('\0') != std::string::npos) throw ValueError("embedded null byte");
  std::error_code status_error;
  const auto status = std::filesystem::status(path, status_error);
  if (status_error || !std::filesystem::exists(status)) {
    const int code = status_error && status_error.value() != ENOENT && status_error.value() != ENOTDIR
                         ? status_error.value()
                         : ENOENT;
    throw OSError(code, path);
  }
  if (std::filesystem::is_directory(status)) throw OSError(EISDIR, path);
  // Opening the file ourselves turns permission problems into the matching OSError.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw OSError(errno, path);
  struct stat file_status;
  if (::fstat(fd, &file_status) != 0) {
    const int code = errno;
    ::close(fd);
    throw OSError(code, path);
  }
  zip_source_t* source = zip_file_source(fd, static_cast<std::uint64_t>(file_status.st_size), nullptr);
  if (!source) throw std::bad_alloc();
  OpenFailure failure;
  archive_ = open_archive(source, failure);
  if (archive_) return;
  switch (failure.code) {
    case ZIP_ER_MEMORY:
      throw std::bad_alloc();
    case ZIP_ER_NOENT:
      // libzip also reports some corrupt archives this way; the file itself was there above.
      if (!std::filesystem::exists(path, status_error)) throw OSError(ENOENT, path);
      throw ValueError("File is not a readable zip archive: '" + path + "' (corrupt central directory)");
    case ZIP_ER_NOZIP:
      throw ValueError("File is not a zip archive: '" + path + "'");
    default:
      throw ValueError("File is not a readable zip archive: '" + path + "' (" + failure.reason + ")");
  }
}

ZipPackage::ZipPackage(InMemory, std::string bytes, std::string label, PackageLimits limits)
    : path_(std::move(label)), limits_(limits), bytes_(std::move(bytes)) {
  // libzip takes no bytes for an empty archive; a zip file has at least its end record.
  if (bytes_.empty()) throw ValueError("File is not a zip file");
  zip_source_t* source = zip_source_buffer_create(bytes_.data(), bytes_.size(), 0, nullptr);
  if (!source) throw std::bad_alloc();
  OpenFailure failure;
  archive_ = open_archive(source, failure);
  if (archive_) return;
  if (failure.code == ZIP_ER_MEMORY) throw std::bad_alloc();
  throw ValueError("File is not a zip file");
}

std::vector<std::string> ZipPackage::entry_names() const {
  std::vector<std::string> out;
  const zip_int64_t count = zip_get_num_entries(archive_, 0);
  for (zip_int64_t index = 0; index < count; ++index) {
    // Strict: a name without the UTF-8 flag is code page 437, whatever its bytes look like.
    const char* name = zip_get_name(archive_, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_STRICT);
    if (!name) throw ValueError("Zip archive '" + path_ + "' has an unreadable entry name: " + zip_strerror(archive_));
    out.emplace_back(name);
  }
  return out;
}

PartStream ZipPackage::open_entry(std::uint64_t index) const {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive_, index, ZIP_FL_ENC_STRICT, &stat) != 0)
    throw ValueError("Zip entry " + std::to_string(index) + " is unreadable: " + zip_strerror(archive_));
  const std::string part = (stat.valid & ZIP_STAT_NAME) && stat.name ? stat.name : std::to_string(index);
  if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
    throw ValueError("Zip part '" + part + "' is encrypted");
  const std::uint64_t size = (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
  const std::uint64_t compressed = (stat.valid & ZIP_STAT_COMP_SIZE) ? stat.comp_size : 0;
  if (size > limits_.max_part_size) throw_over_size(part, limits_.max_part_size);
  if (over_ratio(size, compressed, limits_)) throw_over_ratio(part, limits_.max_compression_ratio);
  zip_file_t* file = zip_fopen_index(archive_, index, 0);
  if (!file) throw ValueError("Zip part '" + part + "' cannot be opened: " + zip_strerror(archive_));
  return PartStream(file, part, size, compressed, limits_);
}

ZipPackage::~ZipPackage() {
  if (archive_) zip_discard(archive_);
}

std::optional<std::uint64_t> ZipPackage::locate(std::string_view name) const {
  const std::string text(name);
  zip_int64_t index = zip_name_locate(archive_, text.c_str(), 0);
  if (index < 0) index = zip_name_locate(archive_, text.c_str(), ZIP_FL_NOCASE);
  if (index < 0) return std::nullopt;
  return static_cast<std::uint64_t>(index);
}

bool ZipPackage::has_part(std::string_view name) const { return locate(name).has_value(); }

std::vector<std::string> ZipPackage::part_names() const {
  std::vector<std::string> out;
  const zip_int64_t count = zip_get_num_entries(archive_, 0);
  for (zip_int64_t index = 0; index < count; ++index) {
    const char* name = zip_get_name(archive_, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_GUESS);
    if (!name || !*name || name[std::char_traits<char>::length(name) - 1] == '/') continue;
    out.emplace_back(name);
  }
  return out;
}

PartStream ZipPackage::open_part(std::string_view name) const {
  const auto index = locate(name);
  const std::string part(name);
  if (!index) throw ValueError("Zip archive '" + path_ + "' has no part '" + part + "'");
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive_, *index, 0, &stat) != 0)
    throw ValueError("Zip part '" + part + "' is unreadable: " + zip_strerror(archive_));
  if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
    throw ValueError("Zip part '" + part + "' is encrypted");
  const std::uint64_t size = (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
  const std::uint64_t compressed = (stat.valid & ZIP_STAT_COMP_SIZE) ? stat.comp_size : 0;
  if (size > limits_.max_part_size) throw_over_size(part, limits_.max_part_size);
  if (over_ratio(size, compressed, limits_)) throw_over_ratio(part, limits_.max_compression_ratio);
  zip_file_t* file = zip_fopen_index(archive_, *index, 0);
  if (!file) throw ValueError("Zip part '" + part + "' cannot be opened: " + zip_strerror(archive_));
  return PartStream(file, part, size, compressed, limits_);
}

std::string ZipPackage::read_part(std::string_view name) const {
  PartStream stream = open_part(name);
  std::string out;
  char buffer[65536];
  while (const size_t count = stream.read(buffer, sizeof buffer)) out.append(buffer, count);
  return out;
}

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
  if (!has_part(rels_name)) return out;
  const std::string text = read_part(rels_name);
  pugi::xml_document document;
  const auto parsed = document.load_buffer(text.data(), text.size());
  if (!parsed) throw ValueError("Zip part '" + rels_name + "' is not well-formed XML: " + parsed.description());
  for (pugi::xml_node node : document.document_element().children()) {
    if (local_part(node.name()) != "Relationship") continue;
    Relationship relationship;
    relationship.id = node.attribute("Id").value();
    relationship.type = node.attribute("Type").value();
    const std::string target = node.attribute("Target").value();
    relationship.external = std::string_view(node.attribute("TargetMode").value()) == "External";
    relationship.target = relationship.external ? target : resolve_part_name(source_part, target);
    out.push_back(std::move(relationship));
  }
  return out;
}

void ZipPackage::load_content_types() const {
  if (content_types_loaded_) return;
  content_types_loaded_ = true;
  if (!has_part("[Content_Types].xml")) return;
  const std::string text = read_part("[Content_Types].xml");
  pugi::xml_document document;
  const auto parsed = document.load_buffer(text.data(), text.size());
  if (!parsed) throw ValueError("Zip part '[Content_Types].xml' is not well-formed XML: " + std::string(parsed.description()));
  for (pugi::xml_node node : document.document_element().children()) {
    const std::string_view kind = local_part(node.name());
    const std::string type = node.attribute("ContentType").value();
    if (kind == "Default") {
      default_types_.emplace(lower(node.attribute("Extension").value()), type);
    } else if (kind == "Override") {
      const std::string part = resolve_part_name("", node.attribute("PartName").value());
      if (override_types_.emplace(lower(part), type).second) override_order_.emplace_back(part, type);
    }
  }
}

std::optional<std::string> ZipPackage::content_type(std::string_view part_name) const {
  load_content_types();
  if (auto it = override_types_.find(lower(part_name)); it != override_types_.end()) return it->second;
  const size_t slash = part_name.rfind('/');
  const size_t dot = part_name.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return std::nullopt;
  if (auto it = default_types_.find(lower(part_name.substr(dot + 1))); it != default_types_.end()) return it->second;
  return std::nullopt;
}

std::vector<std::string> ZipPackage::parts_with_content_type(std::string_view type) const {
  load_content_types();
  std::vector<std::string> out;
  for (const auto& [part, part_type] : override_order_)
    if (part_type == type) out.push_back(part);
  return out;
}

}  // namespace sorvane::platform::ooxml
