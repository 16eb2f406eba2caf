/*
 * Splits a URL into its parts, writes parts back as text, and resolves a reference against a base
 * by combining the two. The join parses the base first, then the reference with the base's scheme
 * as its default, fills what the reference lacks from the base, works out the path, and hands the
 * result to the writer. Scheme tables decide which steps apply to a URL. The functions share no
 * mutable state, so each can be called alone.
 */
#include "platform/url/url_join.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "base/errors.hpp"

namespace sorvane::platform::url {

namespace {

// The empty entry lets a base and a reference that both lack a scheme be resolved against each
// other.
constexpr std::array<std::string_view, 19> kUsesRelative = {
    "", "ftp", "http", "gopher", "nntp", "imap", "wais", "file", "https", "shttp",
    "mms", "prospero", "rtsp", "rtspu", "sftp", "svn", "svn+ssh", "ws", "wss"};
constexpr std::array<std::string_view, 19> kUsesNetloc = {
    "", "ftp", "http", "gopher", "nntp", "telnet", "imap", "wais", "file", "mms",
    "https", "shttp", "snews", "prospero", "rtsp", "rtspu", "rsync", "svn", "svn+ssh"};
constexpr std::array<std::string_view, 15> kUsesParams = {
    "", "ftp", "hdl", "prospero", "http", "imap", "https", "shttp", "rtsp", "rtspu", "sip", "sips", "mms", "sftp",
    "tel"};

template <size_t N>
bool in(const std::array<std::string_view, N>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}
// Schemes whose URLs carry an authority after "//": those of the table and the few named here.
// Both unparse and join depend on this answer.
bool uses_netloc(std::string_view scheme) {
  return in(kUsesNetloc, scheme) || scheme == "sftp" || scheme == "nfs" || scheme == "git" || scheme == "git+ssh" || scheme == "ws" ||
         scheme == "wss";
}

bool is_scheme_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// The URL without leading C0 controls and spaces and without any tab, CR or LF.
std::string sanitize(std::string_view url) {
  // The cast matters where char is signed: a byte from 0x80 up would be negative there and be
  // dropped as if it were a control.
  size_t start = 0;
  while (start < url.size() && static_cast<unsigned char>(url[start]) <= 0x20) ++start;
  std::string out;
  out.reserve(url.size() - start);
  for (size_t i = start; i < url.size(); ++i)
    if (url[i] != '\t' && url[i] != '\r' && url[i] != '\n') out += url[i];
  return out;
}

}  // namespace

UrlParts parse(std::string_view input, std::string_view default_scheme) {
  std::string url = sanitize(input);
  UrlParts parts;
  parts.scheme = std::string(default_scheme);
  const size_t colon = url.find(':');
  if (colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(url[0])) &&
      static_cast<unsigned char>(url[0]) < 0x80) {
    bool all = true;
    for (size_t i = 0; i < colon && all; ++i) all = is_scheme_char(url[i]);
    if (all) {
      parts.scheme = url.substr(0, colon);
      std::transform(parts.scheme.begin(), parts.scheme.end(), parts.scheme.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      url.erase(0, colon + 1);
    }
  }
  if (url.compare(0, 2, "//") == 0) {
    // The authority ends at whichever of the three marks comes first, so "//h?q" gives the netloc
    // "h" and leaves "?q" for the query step.
    size_t end = url.find_first_of("/?#", 2);
    if (end == std::string::npos) end = url.size();
    parts.netloc = url.substr(2, end - 2);
    url.erase(0, end);
    const bool open = parts.netloc.find('[') != std::string::npos;
    const bool close = parts.netloc.find(']') != std::string::npos;
    if (open != close) throw ValueError("Invalid IPv6 URL");
  }
  // The fragment must come off before the query, because a "?" after the "#" belongs to the
  // fragment: "a#b?c" has the fragment "b?c" and no query.
  if (const size_t hash = url.find('#'); hash != std::string::npos) {
    parts.fragment = url.substr(hash + 1);
    url.erase(hash);
  }
  if (const size_t question = url.find('?'); question != std::string::npos) {
    parts.query = url.substr(question + 1);
    url.erase(question);
  }
  if (in(kUsesParams, parts.scheme) && url.find(';') != std::string::npos) {
    const size_t slash = url.rfind('/');
    // The search starts at the last slash, so "/a;x/b;y" gives the params "y" and the path
    // "/a;x/b", while "/a;x/b" has no params and keeps its semicolon.
    const size_t semicolon = url.find(';', slash == std::string::npos ? 0 : slash);
    if (semicolon != std::string::npos) {
      parts.params = url.substr(semicolon + 1);
      url.erase(semicolon);
    }
  }
  parts.path = std::move(url);
  return parts;
}

std::string unparse(const UrlParts& parts) {
  std::string url = parts.path;
  if (!parts.params.empty()) url += ";" + parts.params;
  if (!parts.netloc.empty() || (!parts.scheme.empty() && uses_netloc(parts.scheme) && url.compare(0, 2, "//") != 0)) {
    if (!url.empty() && url[0] != '/') url.insert(url.begin(), '/');
    url = "//" + parts.netloc + url;
  }
  if (!parts.scheme.empty()) url = parts.scheme + ":" + url;
  if (!parts.query.empty()) url += "?" + parts.query;
  if (!parts.fragment.empty()) url += "#" + parts.fragment;
  return url;
}

std::string join(std::string_view base_text, std::string_view url_text) {
  if (base_text.empty()) return std::string(url_text);
  if (url_text.empty()) return std::string(base_text);
  const UrlParts base = parse(base_text);
  UrlParts url = parse(url_text, base.scheme);
  // A reference of another scheme, or one whose scheme does not take relative references, stands
  // by itself and is returned exactly as given.
  if (url.scheme != base.scheme || !in(kUsesRelative, url.scheme)) return std::string(url_text);
  if (uses_netloc(url.scheme)) {
    if (!url.netloc.empty()) return unparse(url);
    url.netloc = base.netloc;
  }
  if (url.path.empty() && url.params.empty()) {
    url.path = base.path;
    url.params = base.params;
    if (url.query.empty()) url.query = base.query;
    return unparse(url);
  }

  const auto split = [](const std::string& text) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true) {
      const size_t slash = text.find('/', start);
      pieces.push_back(text.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    return pieces;
  };
  std::vector<std::string> base_parts = split(base.path);
  // The base's last piece is its file name, which the reference replaces: "/a/b" leaves "" and
  // "a". After a trailing slash the last piece is empty and stays.
  if (!base_parts.back().empty()) base_parts.pop_back();
  std::vector<std::string> segments;
  if (!url.path.empty() && url.path[0] == '/') {
    segments = split(url.path);
  } else {
    segments = base_parts;
    for (auto& piece : split(url.path)) segments.push_back(std::move(piece));
    // Empty inner segments would give redundant slashes when joined again.
    if (segments.size() > 2) {
      std::vector<std::string> kept{segments.front()};
      for (size_t i = 1; i + 1 < segments.size(); ++i)
        if (!segments[i].empty()) kept.push_back(segments[i]);
      kept.push_back(segments.back());
      segments = std::move(kept);
    }
  }
  std::vector<std::string> resolved;
  for (const auto& segment : segments) {
    if (segment == "..") {
      if (!resolved.empty()) resolved.pop_back();
    } else if (segment != ".") {
      resolved.push_back(segment);
    }
  }
  // A closing "." or ".." names a directory, so an empty last piece makes the path end in a slash:
  // ".." against "/a/b/c" gives "/a/".
  if (segments.back() == "." || segments.back() == "..") resolved.emplace_back();
  std::string path;
  for (size_t i = 0; i < resolved.size(); ++i) {
    if (i) path += '/';
    path += resolved[i];
  }
  url.path = path.empty() ? "/" : path;
  return unparse(url);
}

}  // namespace sorvane::platform::url
