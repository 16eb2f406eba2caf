#include "sorvane/utils/file_utils.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cctype>
#include <fstream>
#include <random>
#include <vector>

#include "platform/dataframe/csv_writer.hpp"
#include "base/errors.hpp"
#include "base/python_json.hpp"
#include "base/python_text.hpp"

namespace sorvane::utils {

namespace {

bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

void make_directory(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return;
  const int error = errno;
  struct stat info {};
  // Made meanwhile by someone else: what was wanted exists.
  if (error == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return;
  throw OSError(error, path);
}

// The permission bits a newly created file gets: 0666 without the process's umask, read
// without changing it.
mode_t new_file_mode() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(0666 & ~std::strtoul(line.c_str() + 6, nullptr, 8));
  return 0644;
}

void write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throw errno;
    }
    content.remove_prefix(static_cast<size_t>(written));
  }
}

// Temporary files are named "." + the start of the target's name + ".sorvane-<pid>-XXXXXX":
// the pid tells whether the writer that made one still runs, so a later save to the same name
// can remove what a killed writer left.
constexpr std::string_view kTemporaryMark = ".sorvane-";
constexpr size_t kTemporaryNameStart = 64;

// The part of the target's name that starts its temporary names: at most 64 bytes, cut
// between UTF-8 characters.
std::string temporary_prefix(const std::string& name) {
  size_t keep = std::min(name.size(), kTemporaryNameStart);
  while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return "." + name.substr(0, keep) + std::string(kTemporaryMark);
}

// The pid in a temporary name of `prefix` ("<digits>-" and six letters or digits after it),
// or 0 when the entry is not one.
pid_t temporary_writer(std::string_view entry, std::string_view prefix) {
  if (entry.substr(0, prefix.size()) != prefix) return 0;
  entry.remove_prefix(prefix.size());
  const size_t dash = entry.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash > 9 || entry.size() != dash + 7) return 0;
  long pid = 0;
  for (char c : entry.substr(0, dash)) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
  }
  for (char c : entry.substr(dash + 1))
    if (!std::isalnum(static_cast<unsigned char>(c))) return 0;
  return static_cast<pid_t>(pid);
}

// Removes the temporary files of `prefix` in the folder whose writers are gone: the process
// named in the name no longer runs, and no process holds the lock a writer keeps on its file
// (which also covers writers in another pid namespace). Failures are ignored: a file left here
// is only removed by a later save.
void remove_stale_temporaries(const std::string& folder, const std::string& prefix) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return;
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(dir)) {
    const pid_t writer = temporary_writer(entry->d_name, prefix);
    if (writer <= 0 || writer == ::getpid()) continue;
    if (::kill(writer, 0) == 0 || errno != ESRCH) continue;
    stale.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  for (const std::string& name : stale) {
    const std::string path = folder + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(path.c_str());
    ::close(fd);
  }
}

std::string random_letters(size_t count) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device device;
  std::string out;
  for (size_t i = 0; i < count; ++i) out += kLetters[device() % (sizeof kLetters - 1)];
  return out;
}

// Fills the open temporary file and makes it durable; the error number on failure.
int fill(int fd, mode_t mode, std::string_view content) {
  try {
    if (::fchmod(fd, mode) != 0) throw errno;
    write_all(fd, content);
    if (::fsync(fd) != 0) throw errno;
  } catch (int error) {
    return error;
  }
  return 0;
}

// The content in a file without a name (O_TMPFILE) that gets its temporary name only once it is
// written and synced, just before the rename: a writer killed on the way leaves nothing. Returns
// false, with nothing made, where the file system or kernel offers no such files or the file
// cannot be given a name (no /proc); errors of the write itself raise OSError.
bool write_through_unnamed_file(const std::string& folder, const std::string& prefix, const std::string& target,
                                mode_t mode, std::string_view content) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  if (const int error = fill(fd, mode, content)) {
    ::close(fd);
    throw OSError(error, target);
  }
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  std::string temporary;
  for (int tries = 0; tries < 100; ++tries) {
    temporary = folder + prefix + std::to_string(::getpid()) + "-" + random_letters(6);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
    temporary.clear();
    if (errno != EEXIST) break;
  }
  if (temporary.empty()) {
    ::close(fd);
    return false;
  }
  ::close(fd);  // the content is synced: a late error of close cannot lose it
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    throw OSError(error, target);
  }
  return true;
}

// Writes the content to a temporary file in the target's folder and renames it over the
// target; on any failure the temporary file is removed and the target is left as it was.
// Nothing is ever written through a symbolic link at the target's name: the rename replaces the
// link itself, so a link planted in an output folder cannot send the content to a file outside
// it. A regular file that is replaced keeps its permission bits.
void write_replacing(const std::string& path, std::string_view content,
                     TemporaryFile temporary_file = TemporaryFile::UnnamedWherePossible) {
  if (path.find('\0') != std::string::npos) throw ValueError("embedded null byte");
  if (path.empty()) throw OSError(ENOENT, path);
  if (path.back() == '/') throw OSError(EISDIR, path);
  const std::string& target = path;
  struct stat info {};
  const bool replaces_file = ::lstat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode);
  const mode_t mode = replaces_file ? (info.st_mode & 07777) : new_file_mode();
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  // A short prefix of the name keeps the temporary name within the file-name length limit.
  const std::string prefix = temporary_prefix(name);
  if (temporary_file == TemporaryFile::UnnamedWherePossible &&
      write_through_unnamed_file(folder, prefix, target, mode, content))
    return;

  // A named temporary file from the start: what killed writers left is removed first, and the
  // lock held on the file while it is written tells the next writer that this one still runs.
  remove_stale_temporaries(folder, prefix);
  std::string temporary = folder + prefix + std::to_string(::getpid()) + "-XXXXXX";
  std::vector<char> pattern(temporary.begin(), temporary.end());
  pattern.push_back('\0');
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) throw OSError(errno, path);
  temporary.assign(pattern.data());
  ::flock(fd, LOCK_EX | LOCK_NB);
  if (const int error = fill(fd, mode, content)) {
    ::close(fd);
    ::unlink(temporary.c_str());
    throw OSError(error, path);
  }
  // Renamed while the lock is held, so no later writer takes the file for a stale one.
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    throw OSError(error, path);
  }
  ::close(fd);  // the content is synced: a late error of close cannot lose it
}

std::string csv_cell(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "";
    case Json::value_t::string: return value.get<std::string>();
    case Json::value_t::boolean: return value.get<bool>() ? "True" : "False";
    case Json::value_t::number_float: {
      const double number = value.get<double>();
      return std::isnan(number) ? "" : base::real_literal(number);
    }
    default: return json_text(value, base::JsonTextStyle{-1, false, false});
  }
}

}  // namespace

void create_folder(const std::string& folder_path) {
  if (folder_path.find('\0') != std::string::npos) throw ValueError("embedded null byte");
  if (exists(folder_path)) return;
  if (folder_path.empty()) throw OSError(ENOENT, folder_path);
  for (size_t slash = folder_path.find('/', 1); slash != std::string::npos; slash = folder_path.find('/', slash + 1)) {
    const std::string parent = folder_path.substr(0, slash);
    if (parent.back() == '/' || exists(parent)) continue;
    make_directory(parent);
  }
  make_directory(folder_path);
}

std::string create_full_path(const std::string& dir_path, const std::string& filename,
                             const std::string& file_extension) {
  const std::string name = filename + "." + file_extension;
  if (name.front() == '/') return name;
  if (dir_path.empty() || dir_path.back() == '/') return dir_path + name;
  return dir_path + "/" + name;
}

std::string json_text(const Json& value) { return json_text(value, base::JsonTextStyle{4, true, false}); }

std::string save_to_json(const Json& elements, const std::string& folder_path, const std::string& file_name) {
  create_folder(folder_path);
  const std::string text = json_text(elements);
  const std::string path = create_full_path(folder_path, file_name, "json");
  write_replacing(path, text);
  return path;
}

void save_to_csv(const Json& elements, const std::string& folder_path, const std::string& file_name) {
  create_folder(folder_path);
  if (!elements.is_array()) throw TypeError("elements must be a list of dictionaries");
  std::vector<std::string> columns;
  for (const auto& element : elements) {
    if (!element.is_object()) throw TypeError("elements must be a list of dictionaries");
    for (auto it = element.begin(); it != element.end(); ++it)
      if (std::find(columns.begin(), columns.end(), it.key()) == columns.end()) columns.push_back(it.key());
  }
  std::vector<std::vector<std::string>> rows;
  rows.reserve(elements.size());
  for (const auto& element : elements) {
    std::vector<std::string> row;
    row.reserve(columns.size());
    for (const auto& column : columns) {
      const auto it = element.find(column);
      row.push_back(it == element.end() ? std::string() : csv_cell(*it));
    }
    rows.push_back(std::move(row));
  }
  write_replacing(create_full_path(folder_path, file_name, "csv"), platform::dataframe::to_csv(columns, rows));
}

void save_file(const std::string& content, const std::string& filename, TemporaryFile temporary) {
  write_replacing(filename, content, temporary);
}

}  // namespace sorvane::utils
