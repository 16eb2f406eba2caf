/*
 * Builds the JSON record of a fetched page and writes pages and sitemap link lists to disk. A page
 * goes from conversion to a name fitted to the file system and then to the shared JSON writer. A
 * link list is joined in memory and written through a raw descriptor, because its file must be
 * created without replacing one that exists. A list that cannot be written completely is unlinked
 * before the error is passed on.
 */
#include "sorvane/downloader/html/html_downloader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/markdown/html_to_markdown.hpp"
#include "sorvane/downloader/html/requests_downloader.hpp"
#include "sorvane/downloader/html/utils/web_utils.hpp"
#include "base/errors.hpp"
#include "sorvane/utils/file_utils.hpp"

namespace sorvane::downloader::html {

namespace {

// The stamp has a resolution of one second, so two calls can get the same one; the caller settles
// that by numbering.
std::string sitemap_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[40];
  std::strftime(stamp, sizeof stamp, "%Y_%m_%d_%H_%M_%S", &local);
  return stamp;
}

void write_all_or_throw(int fd, const std::string& path, const std::string& text) {
  const char* data = text.data();
  size_t size = text.size();
  // A write may take fewer bytes than offered: if 4 of 10 are taken, the pointer moves on by 4 and
  // 6 remain. An interrupted call (EINTR) wrote nothing and is repeated.
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      throw OSError(errno, path);
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
}

}  // namespace

Json HTMLDownloader::convert_to_json(const std::string& url, const std::string& html_content, bool include_markdown) {
  Json out = RequestsDownloader::convert_to_json(url, html_content);
  // The markdown is made from the converted "content", not from the raw bytes passed in, so both
  // entries show the same text.
  if (include_markdown) out["markdown"] = platform::markdown::convert_to_markdown(out["content"].get_ref<const std::string&>());
  return out;
}

std::string HTMLDownloader::save_web_content(const std::string& url, const std::string& html_content,
                                             const std::string& output, bool include_markdown) {
  return save_page_record(url, convert_to_json(url, html_content, include_markdown), output);
}

std::string HTMLDownloader::save_page_record(const std::string& url, const Json& page, const std::string& output) {
  const std::string stem = fit_file_name(utils::generate_filename_from_url(url), ".json", 9);
  // A C path ends at its first NUL, so such a name would reach the system cut short.
  if (stem.find('\0') != std::string::npos) throw ValueError("embedded null byte");
  return sorvane::utils::save_to_json(page, output, stem);
}

std::string HTMLDownloader::write_sitemap_links(const std::vector<std::string>& links, const std::string& output) {
  std::string text;
  for (size_t i = 0; i < links.size(); ++i) {
    // The break goes before each link but the first; an empty list gives an empty file.
    if (i) text.push_back('\n');
    text += links[i];
  }
  if (output.find('\0') != std::string::npos) throw ValueError("embedded null byte");
  sorvane::utils::create_folder(output.empty() ? std::string(".") : output);
  const std::string stamp = sitemap_stamp();
  for (int n = 1;; ++n) {
    const std::string name = n == 1 ? stamp + "_sitemap_links" : stamp + "_" + std::to_string(n) + "_sitemap_links";
    const std::string path = sorvane::utils::create_full_path(output, name, "txt");
    // O_EXCL makes the check and the creation one step, so two writers cannot both take the same
    // name.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      // A taken name moves on to the next number; at 100000 the error is raised, which bounds the
      // loop.
      if (errno == EEXIST && n < 100000) continue;
      throw OSError(errno, path);
    }
    try {
      write_all_or_throw(fd, path, text);
    } catch (...) {
      ::close(fd);
      ::unlink(path.c_str());
      throw;
    }
    // Closing can report a write error that was held back. The code is saved first because unlink
    // may change errno.
    if (::close(fd) != 0) {
      const int error = errno;
      ::unlink(path.c_str());
      throw OSError(error, path);
    }
    return path;
  }
}

}  // namespace sorvane::downloader::html
