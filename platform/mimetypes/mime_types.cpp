/*
 * Guesses a MIME type and a compression encoding from a file name or URL, and an extension from a
 * type, by lookups in four maps. The constructor fills the maps from the constant tables;
 * mime.types text is then laid on top through add_type, which updates the extension-to-type map
 * and its inverse together. guess_type takes off the scheme, splits off the extension, expands
 * suffix aliases, peels one encoding and looks up what is left. The shared instance is built and
 * loaded on first use and handed out const.
 */
#include "platform/mimetypes/mime_types.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace sorvane::platform::mimetypes {

namespace {

// Both pointers refer to string literals. In the type table the key is the extension and the value
// the type, the reverse of add_type's argument order.
struct Mapping {
  const char* key;
  const char* value;
};

// The host interpreter's built-in tables (its defaults before any system file is read).
constexpr Mapping kDefaultTypes[] = {
    {".js", "application/javascript"},
    {".mjs", "application/javascript"},
    {".json", "application/json"},
    {".webmanifest", "application/manifest+json"},
    {".doc", "application/msword"},
    {".dot", "application/msword"},
    {".wiz", "application/msword"},
    {".nq", "application/n-quads"},
    {".nt", "application/n-triples"},
    {".bin", "application/octet-stream"},
    {".a", "application/octet-stream"},
    {".dll", "application/octet-stream"},
    {".exe", "application/octet-stream"},
    {".o", "application/octet-stream"},
    {".obj", "application/octet-stream"},
    {".so", "application/octet-stream"},
    {".oda", "application/oda"},
    {".pdf", "application/pdf"},
    {".p7c", "application/pkcs7-mime"},
    {".ps", "application/postscript"},
    {".ai", "application/postscript"},
    {".eps", "application/postscript"},
    {".trig", "application/trig"},
    {".m3u", "application/vnd.apple.mpegurl"},
    {".m3u8", "application/vnd.apple.mpegurl"},
    {".xls", "application/vnd.ms-excel"},
    {".xlb", "application/vnd.ms-excel"},
    {".ppt", "application/vnd.ms-powerpoint"},
    {".pot", "application/vnd.ms-powerpoint"},
    {".ppa", "application/vnd.ms-powerpoint"},
    {".pps", "application/vnd.ms-powerpoint"},
    {".pwz", "application/vnd.ms-powerpoint"},
    {".wasm", "application/wasm"},
    {".bcpio", "application/x-bcpio"},
    {".cpio", "application/x-cpio"},
    {".csh", "application/x-csh"},
    {".dvi", "application/x-dvi"},
    {".gtar", "application/x-gtar"},
    {".hdf", "application/x-hdf"},
    {".h5", "application/x-hdf5"},
    {".latex", "application/x-latex"},
    {".mif", "application/x-mif"},
    {".cdf", "application/x-netcdf"},
    {".nc", "application/x-netcdf"},
    {".p12", "application/x-pkcs12"},
    {".pfx", "application/x-pkcs12"},
    {".ram", "application/x-pn-realaudio"},
    {".pyc", "application/x-python-code"},
    {".pyo", "application/x-python-code"},
    {".sh", "application/x-sh"},
    {".shar", "application/x-shar"},
    {".swf", "application/x-shockwave-flash"},
    {".sv4cpio", "application/x-sv4cpio"},
    {".sv4crc", "application/x-sv4crc"},
    {".tar", "application/x-tar"},
    {".tcl", "application/x-tcl"},
    {".tex", "application/x-tex"},
    {".texi", "application/x-texinfo"},
    {".texinfo", "application/x-texinfo"},
    {".roff", "application/x-troff"},
    {".t", "application/x-troff"},
    {".tr", "application/x-troff"},
    {".man", "application/x-troff-man"},
    {".me", "application/x-troff-me"},
    {".ms", "application/x-troff-ms"},
    {".ustar", "application/x-ustar"},
    {".src", "application/x-wais-source"},
    {".xsl", "application/xml"},
    {".rdf", "application/xml"},
    {".wsdl", "application/xml"},
    {".xpdl", "application/xml"},
    {".zip", "application/zip"},
    {".3gp", "audio/3gpp"},
    {".3gpp", "audio/3gpp"},
    {".3g2", "audio/3gpp2"},
    {".3gpp2", "audio/3gpp2"},
    {".aac", "audio/aac"},
    {".adts", "audio/aac"},
    {".loas", "audio/aac"},
    {".ass", "audio/aac"},
    {".au", "audio/basic"},
    {".snd", "audio/basic"},
    {".mp3", "audio/mpeg"},
    {".mp2", "audio/mpeg"},
    {".opus", "audio/opus"},
    {".aif", "audio/x-aiff"},
    {".aifc", "audio/x-aiff"},
    {".aiff", "audio/x-aiff"},
    {".ra", "audio/x-pn-realaudio"},
    {".wav", "audio/x-wav"},
    {".avif", "image/avif"},
    {".bmp", "image/bmp"},
    {".gif", "image/gif"},
    {".ief", "image/ief"},
    {".jpg", "image/jpeg"},
    {".jpe", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".heic", "image/heic"},
    {".heif", "image/heif"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".tiff", "image/tiff"},
    {".tif", "image/tiff"},
    {".ico", "image/vnd.microsoft.icon"},
    {".ras", "image/x-cmu-raster"},
    {".pnm", "image/x-portable-anymap"},
    {".pbm", "image/x-portable-bitmap"},
    {".pgm", "image/x-portable-graymap"},
    {".ppm", "image/x-portable-pixmap"},
    {".rgb", "image/x-rgb"},
    {".xbm", "image/x-xbitmap"},
    {".xpm", "image/x-xpixmap"},
    {".xwd", "image/x-xwindowdump"},
    {".eml", "message/rfc822"},
    {".mht", "message/rfc822"},
    {".mhtml", "message/rfc822"},
    {".nws", "message/rfc822"},
    {".css", "text/css"},
    {".csv", "text/csv"},
    {".html", "text/html"},
    {".htm", "text/html"},
    {".n3", "text/n3"},
    {".txt", "text/plain"},
    {".bat", "text/plain"},
    {".c", "text/plain"},
    {".h", "text/plain"},
    {".ksh", "text/plain"},
    {".pl", "text/plain"},
    {".srt", "text/plain"},
    {".rtx", "text/richtext"},
    {".tsv", "text/tab-separated-values"},
    {".vtt", "text/vtt"},
    {".py", "text/x-python"},
    {".etx", "text/x-setext"},
    {".sgm", "text/x-sgml"},
    {".sgml", "text/x-sgml"},
    {".vcf", "text/x-vcard"},
    {".xml", "text/xml"},
    {".mp4", "video/mp4"},
    {".mpeg", "video/mpeg"},
    {".m1v", "video/mpeg"},
    {".mpa", "video/mpeg"},
    {".mpe", "video/mpeg"},
    {".mpg", "video/mpeg"},
    {".mov", "video/quicktime"},
    {".qt", "video/quicktime"},
    {".webm", "video/webm"},
    {".avi", "video/x-msvideo"},
    {".movie", "video/x-sgi-movie"},
};

// Each value ends in an encoding suffix, so the split after a replacement exposes it: ".tgz"
// becomes ".tar.gz", then ".tar" and ".gz". A new entry must not lead back to its own key, or the
// loop in guess_type would not end.
constexpr Mapping kDefaultSuffixes[] = {
    {".svgz", ".svg.gz"},
    {".tgz", ".tar.gz"},
    {".taz", ".tar.gz"},
    {".tz", ".tar.gz"},
    {".tbz2", ".tar.bz2"},
    {".txz", ".tar.xz"},
};

// guess_type looks these keys up with their case kept, so ".Z" means compress while ".z" is not
// found.
constexpr Mapping kDefaultEncodings[] = {
    {".gz", "gzip"},
    {".Z", "compress"},
    {".bz2", "bzip2"},
    {".xz", "xz"},
    {".br", "br"},
};

// Changes A to Z only and ignores the locale, so the bytes of UTF-8 characters pass through
// untouched.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Whitespace as the host's str.split() finds it in the ASCII range.
bool is_space(char c) {
  // Bytes from 0x80 up fail every test whether char is signed or not, so non-ASCII text is not
  // split.
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' ||
         (c >= '\x1c' && c <= '\x1f');
}

// The words are views into the line and are valid only as long as its text. None is empty, which
// read_text relies on when it looks at a word's first character.
std::vector<std::string_view> split_words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_space(line[i])) ++i;
    const size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    // After trailing whitespace start equals the line's size, and no empty word is added.
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// "scheme:rest" when the text starts with a run of characters other than '/' and ':' followed
// by ':'; the scheme comes back lower-cased.
std::pair<std::string, std::string_view> split_scheme(std::string_view url) {
  const size_t colon = url.find_first_of("/:");
  if (colon == std::string_view::npos || colon == 0 || url[colon] != ':') return {"", url};
  return {ascii_lower(url.substr(0, colon)), url.substr(colon + 1)};
}

}  // namespace

// Both results are views into the path and joined together give it back: "a.tar.gz" gives "a.tar"
// and ".gz". Only the last dot counts, and without an extension the second view is empty.
std::pair<std::string_view, std::string_view> split_extension(std::string_view path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  const size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
  // A dot before name_start belongs to a directory, as in "v1.2/readme".
  if (dot == std::string_view::npos || dot < name_start) return {path, {}};
  // A dot among the leading dots of the name starts no extension.
  size_t first_other = name_start;
  while (first_other < dot && path[first_other] == '.') ++first_other;
  // The scan reaches the last dot only when nothing but dots comes before it in the name.
  // ".profile" therefore has no extension, while "..a.b" stops at the 'a' and yields ".b".
  if (first_other == dot) return {path, {}};
  return {path.substr(0, dot), path.substr(dot)};
}

MimeTypes::MimeTypes() {
  // Table order matters: the first extension listed for a type is the one guess_extension returns,
  // so "image/jpeg" gives ".jpg" and "text/plain" gives ".txt".
  for (const auto& [key, value] : kDefaultTypes) add_type(value, key);
  for (const auto& [key, value] : kDefaultSuffixes) suffixes_[key] = value;
  for (const auto& [key, value] : kDefaultEncodings) encodings_[key] = value;
}

// The path that appears twice is read twice, so its entries win again over those of the file read
// between. The repeat adds no second copy to the inverse lists, since add_type checks for one.
const std::vector<std::string>& MimeTypes::known_files() {
  static const std::vector<std::string> files = {
      "/etc/mime.types",
      "/etc/httpd/mime.types",
      "/etc/httpd/conf/mime.types",
      "/etc/apache/mime.types",
      "/etc/apache2/mime.types",
      "/usr/local/etc/httpd/conf/mime.types",
      "/usr/local/lib/netscape/mime.types",
      "/usr/local/etc/httpd/conf/mime.types",
      "/usr/local/etc/mime.types",
  };
  return files;
}

const MimeTypes& MimeTypes::system() {
  // Initialisation of a local static runs once, and threads that arrive meanwhile wait for it.
  // Changes made to the files afterwards are not seen by this instance.
  static const MimeTypes* instance = [] {
    auto* types = new MimeTypes();  // never destroyed: used until the process ends
    for (const auto& file : known_files()) types->read(file);
    return types;
  }();
  return *instance;
}

void MimeTypes::read(const std::string& path) {
  // Binary mode keeps CRLF line ends as they are; split_words then drops the '\r' as whitespace.
  std::ifstream file(path, std::ios::binary);
  if (!file) return;
  std::ostringstream text;
  text << file.rdbuf();
  read_text(text.str());
}

// The first word of a line is the type and the others are extensions without their dot: "image/png
// png # x" maps ".png" to "image/png". A line holding only a type adds nothing.
void MimeTypes::read_text(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a line feed runs to the end of the text; start then passes the size and
    // the loop ends.
    if (end == std::string_view::npos) end = text.size();
    std::vector<std::string_view> words = split_words(text.substr(start, end - start));
    start = end + 1;
    for (size_t i = 0; i < words.size(); ++i) {
      // Only a '#' that begins a word opens a comment; "a#b" stays one word. When the first word
      // is cut, the list is empty and the loop below does nothing.
      if (words[i][0] == '#') {
        words.resize(i);
        break;
      }
    }
    for (size_t i = 1; i < words.size(); ++i) add_type(std::string(words[0]), "." + std::string(words[i]));
  }
}

void MimeTypes::add_type(const std::string& type, const std::string& extension) {
  // The newest mapping wins here, whereas the inverse list below keeps its order of first arrival,
  // so adding a pair again does not move it.
  types_[extension] = type;
  auto& extensions = extensions_[type];
  if (std::find(extensions.begin(), extensions.end(), extension) == extensions.end()) extensions.push_back(extension);
}

std::string MimeTypes::guess_extension(std::string_view type) const {
  const auto it = extensions_.find(ascii_lower(type));
  // add_type creates a list only to put an extension into it, so the test for an empty list is
  // just a guard.
  return it == extensions_.end() || it->second.empty() ? std::string() : it->second.front();
}

// For "x/backup.tgz" the alias gives "x/backup.tar.gz", the encoding lookup takes ".gz" as gzip,
// and the remaining ".tar" gives "application/x-tar".
Guess MimeTypes::guess_type(std::string_view url) const {
  auto [scheme, rest] = split_scheme(url);
  if (scheme == "data") {
    // data:[type/subtype][;parameter...],payload; the type defaults to text/plain.
    const size_t comma = rest.find(',');
    if (comma == std::string_view::npos) return {};
    // The search stops at the comma, so a semicolon inside the payload is not taken for a
    // parameter: "data:image/png;base64,AAAA" gives "image/png".
    const size_t semi = rest.substr(0, comma).find(';');
    std::string_view type = rest.substr(0, semi == std::string_view::npos ? comma : semi);
    // An '=' shows that the first piece is a parameter and not a type, as in
    // "data:charset=utf-8,x"; "data:,x" has no slash and takes the default as well.
    if (type.find('=') != std::string_view::npos || type.find('/') == std::string_view::npos) type = "text/plain";
    return {std::string(type), std::nullopt};
  }
  auto [base, extension] = split_extension(rest);
  std::string joined;  // owns the text that suffix replacements produce
  for (auto it = suffixes_.find(ascii_lower(extension)); it != suffixes_.end();
       it = suffixes_.find(ascii_lower(extension))) {
    // The right side is built in full before joined is overwritten, so base may still point into
    // the old text. The assignment makes both views stale, hence the new split right after it.
    joined = std::string(base) + it->second;
    std::tie(base, extension) = split_extension(joined);
  }
  Guess guess;
  // The maps compare with std::less<>, which lets a string_view be looked up without making a
  // string.
  if (auto it = encodings_.find(extension); it != encodings_.end()) {
    guess.encoding = it->second;
    // Only one encoding is peeled. With the built-in tables "x.gz" ends up with an encoding and no
    // type.
    std::tie(base, extension) = split_extension(base);
  }
  if (auto it = types_.find(ascii_lower(extension)); it != types_.end()) guess.type = it->second;
  return guess;
}

}  // namespace sorvane::platform::mimetypes
