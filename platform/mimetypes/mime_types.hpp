#pragma once
// The host's MIME-type guess from a file name or URL: the built-in extension tables of the
// host interpreter, overridden by the system's mime.types files, looked up the way the host's
// `mimetypes.guess_type(url)` does (strict types only). Only the name is looked at, never the
// content.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvane::platform::mimetypes {

struct Guess {
  std::optional<std::string> type;      // "application/pdf", or none when the suffix is unknown
  std::optional<std::string> encoding;  // "gzip", "bzip2", ... for compressed suffixes
};

class MimeTypes {
 public:
  // The built-in tables only.
  MimeTypes();

  // The built-in tables and every file of `known_files()` that exists, read once per process.
  static const MimeTypes& system();
  // The files the host reads, in the order it reads them (later files override earlier ones).
  static const std::vector<std::string>& known_files();

  // Adds the entries of one mime.types file ("type ext1 ext2 ... # comment"); a file that
  // cannot be read adds nothing.
  void read(const std::string& path);
  void read_text(std::string_view text);
  // Maps ".ext" (case kept, as the host keeps it) to `type`, replacing an earlier mapping.
  void add_type(const std::string& type, const std::string& extension);

  Guess guess_type(std::string_view url) const;

  // The host's `mimetypes.guess_extension(type)`: the first extension ever mapped to the type
  // (compared in lower case; strict types only), "" when none was.
  std::string guess_extension(std::string_view type) const;

 private:
  // Type -> its extensions in the order they were first mapped to it; like the host's inverse
  // table, an extension later mapped elsewhere stays listed here.
  std::map<std::string, std::vector<std::string>, std::less<>> extensions_;
  std::map<std::string, std::string, std::less<>> types_;
  std::map<std::string, std::string, std::less<>> suffixes_;   // ".tgz" -> ".tar.gz"
  std::map<std::string, std::string, std::less<>> encodings_;  // ".gz" -> "gzip" (case-sensitive)
};

// The host's POSIX name/extension split: the extension runs from the last dot of the last
// path component, unless that dot belongs to the component's leading dots.
std::pair<std::string_view, std::string_view> split_extension(std::string_view path);

}  // namespace sorvane::platform::mimetypes
