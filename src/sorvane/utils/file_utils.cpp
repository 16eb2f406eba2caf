#include "sorvane/utils/file_utils.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <fstream>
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

// Writes the content to a temporary file in the target's folder and renames it over the
// target; on any failure the temporary file is removed and the target is left as it was.
// Nothing is ever written through a symbolic link at the target's name: the rename replaces the
// link itself, so a link planted in an output folder cannot send the content to a file outside
// it. A regular file that is replaced keeps its permission bits.
void write_replacing(const std::string& path, std::string_view content) {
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
  std::string temporary = folder + "." + name.substr(0, 64) + ".XXXXXX";
  std::vector<char> pattern(temporary.begin(), temporary.end());
  pattern.push_back('\0');
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) throw OSError(errno, path);
  temporary.assign(pattern.data());
  try {
    if (::fchmod(fd, mode) != 0) throw errno;
    write_all(fd, content);
    if (::fsync(fd) != 0) throw errno;
    if (::close(fd) != 0) {
      const int error = errno;
      ::unlink(temporary.c_str());
      throw OSError(error, path);
    }
  } catch (int error) {
    ::close(fd);
    ::unlink(temporary.c_str());
    throw OSError(error, path);
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    throw OSError(error, path);
  }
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

void save_file(const std::string& content, const std::string& filename) { write_replacing(filename, content); }

}  // namespace sorvane::utils
