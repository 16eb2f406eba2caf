/*
 * Rewrites web addresses into a form fit for sending and a canonical form for comparison, and
 * answers questions about their hosts. Canonicalising first makes the address safe, then splits
 * it, normalises each part by its own rules and joins the parts again. Query arguments are fully
 * decoded and encoded anew, whereas paths keep their reserved characters escaped, because decoding
 * those could change the structure. Host names outside ASCII are converted through ICU before any
 * percent-encoding.
 */
#include "platform/crawler/canonical_url.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include "platform/url/url_join.hpp"

namespace sorvane::platform::crawler {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Returns -1 for anything but a hex digit, which callers use to tell a real escape from a stray
// "%".
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_unreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// Characters that never appear unescaped in an address we send.
bool must_escape(unsigned char c) {
  // Bytes from 0x7f up include every byte of a multi-byte UTF-8 character, so such characters are
  // escaped byte by byte. "%" is not covered here; callers deal with it first.
  if (c <= 0x20 || c >= 0x7f) return true;
  switch (c) {
    case '"': case '<': case '>': case '\\': case '^': case '`': case '{': case '|': case '}':
      return true;
    default:
      return false;
  }
}

// The high four bits come first: byte 0xE9 becomes "%E9". The argument must be unsigned, or the
// shift could give a negative index.
void append_escape(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Escapes normalised: unreserved characters decoded, the rest upper-case hex; unsafe bytes
// escaped; a "%" that starts no escape written as "%25".
std::string normalise_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '%') {
      // Both digits must lie inside the text, so a trailing "%4" is no escape and comes out as
      // "%254".
      const int hi = i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
      const int lo = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
      if (hi >= 0 && lo >= 0) {
        const unsigned char decoded = static_cast<unsigned char>(hi * 16 + lo);
        // "%7e" becomes "~", while "%2f" becomes "%2F" and stays escaped: a decoded slash would
        // split a path segment in two.
        if (is_unreserved(decoded)) out += static_cast<char>(decoded);
        else append_escape(out, decoded);
        // Skips the two digits; the loop's own step moves past the last of them.
        i += 2;
      } else {
        out += "%25";
      }
    } else if (must_escape(c)) {
      append_escape(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Form decoding of one query component: "+" is a space, escapes decoded.
std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      // A "%" without two hex digits stays literal, and form_encode() later writes it as "%25".
      out += text[i];
    }
  }
  return out;
}

// The counterpart of form_decode(). Since "%20" and "+" both decode to a space, both come out as
// "+", while a literal plus becomes "%2B".
std::string form_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (is_unreserved(c)) out += static_cast<char>(c);
    else if (c == ' ') out += '+';
    else append_escape(out, c);
  }
  return out;
}

// Splits, decodes, sorts and re-encodes. "b=2&a=1&&a" gives "a=&a=1&b=2": the empty piece is
// dropped, and an argument without "=" gains one with a blank value.
std::string canonical_query(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> args;
  size_t start = 0;
  // The last piece sets start to one past the size, which ends the loop; a start equal to the size
  // is still a valid empty piece.
  while (start <= query.size()) {
    size_t amp = query.find('&', start);
    if (amp == std::string_view::npos) amp = query.size();
    const std::string_view part = query.substr(start, amp - start);
    if (!part.empty()) {
      // Only the first "=" separates, so "k=a=b" has the value "a=b" and is written as "k=a%3Db".
      const size_t eq = part.find('=');
      if (eq == std::string_view::npos) args.emplace_back(form_decode(part), "");
      else args.emplace_back(form_decode(part.substr(0, eq)), form_decode(part.substr(eq + 1)));
    }
    start = amp + 1;
  }
  // Sorting works on decoded pairs, by key and then by value, so different spellings of the same
  // argument land in the same place.
  std::stable_sort(args.begin(), args.end());
  std::string out;
  for (const auto& [key, value] : args) {
    if (!out.empty()) out += '&';
    out += form_encode(key);
    out += '=';
    out += form_encode(value);
  }
  return out;
}

// The netloc with the host part in lower case; user information and port as given.
std::string canonical_netloc(std::string_view netloc) {
  // The last "@" ends the user information, whose case is kept because it may be significant.
  const size_t at = netloc.rfind('@');
  std::string out;
  std::string_view hostport = netloc;
  if (at != std::string_view::npos) {
    out = std::string(netloc.substr(0, at + 1));
    hostport = netloc.substr(at + 1);
  }
  out += lower(hostport);
  // A trailing dot of the host names the same host.
  const size_t colon = out.rfind(':');
  const size_t bracket = out.rfind(']');
  // A colon before the closing bracket belongs to an IPv6 address and not to a port, so "[::1]" is
  // taken whole.
  size_t host_end = (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) ? colon : out.size();
  size_t dots = 0;
  while (dots < host_end && out[host_end - 1 - dots] == '.') ++dots;
  // "example.com.:8080" loses the dot before the colon and becomes "example.com:8080".
  out.erase(host_end - dots, dots);
  return out;
}

// A host name with characters outside ASCII in its ASCII form (IDNA, "xn--" labels); the
// name unchanged when it cannot be converted.
std::string ascii_host(std::string_view host) {
  UErrorCode status = U_ZERO_ERROR;
  UIDNA* idna = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
  if (U_FAILURE(status) || !idna) return std::string(host);
  // If the result does not fit this buffer, ICU reports a failure status and the original name is
  // returned.
  std::string out(host.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const int32_t length = uidna_nameToASCII_UTF8(idna, host.data(), static_cast<int32_t>(host.size()), out.data(),
                                                static_cast<int32_t>(out.size()), &info, &status);
  // Closed before the result is examined, so that the early return below does not leak it.
  uidna_close(idna);
  // ICU reports an invalid name in info.errors while the status may still be a success, so both
  // are checked.
  if (U_FAILURE(status) || info.errors != 0 || length <= 0) return std::string(host);
  out.resize(static_cast<size_t>(length));
  return out;
}

// The address with a non-ASCII host written in its ASCII form.
std::string with_ascii_host(std::string_view url) {
  const size_t scheme_end = url.find("://");
  // Without "://" no host can be located, and the address is returned as it came.
  if (scheme_end == std::string_view::npos) return std::string(url);
  const size_t host_start = scheme_end + 3;
  size_t host_end = url.find_first_of("/?#", host_start);
  if (host_end == std::string_view::npos) host_end = url.size();
  std::string_view authority = url.substr(host_start, host_end - host_start);
  const size_t at = authority.rfind('@');
  const size_t name_start = at == std::string_view::npos ? 0 : at + 1;
  size_t name_end = authority.size();
  const size_t colon = authority.rfind(':');
  // The colon marks a port only after the user information and only when no bracket follows, as
  // bracketed addresses contain colons themselves.
  if (colon != std::string_view::npos && colon >= name_start && authority.find(']', name_start) == std::string_view::npos)
    name_end = colon;
  const std::string_view name = authority.substr(name_start, name_end - name_start);
  // A plain ASCII host skips ICU altogether, so its spelling and case stay untouched.
  if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::string(url);
  return std::string(url.substr(0, host_start + name_start)) + ascii_host(name) +
         std::string(url.substr(host_start + name_end));
}

}  // namespace

// The host is converted first because the loop below would otherwise percent-encode its UTF-8
// bytes. Existing escapes are kept as they are, so a second pass changes nothing: "100%" becomes
// "100%25" and then stays so.
std::string safe_url(std::string_view input) {
  const std::string converted = with_ascii_host(input);
  const std::string_view url = converted;
  size_t a = 0, b = url.size();
  while (a < b && static_cast<unsigned char>(url[a]) <= 0x20) ++a;
  while (b > a && static_cast<unsigned char>(url[b - 1]) <= 0x20) --b;
  std::string out;
  out.reserve(b - a);
  for (size_t i = a; i < b; ++i) {
    const unsigned char c = static_cast<unsigned char>(url[i]);
    // Tabs and line breaks inside the address are removed, whereas an inner space becomes "%20".
    if (c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '%' && !(i + 2 < b && hex_value(url[i + 1]) >= 0 && hex_value(url[i + 2]) >= 0)) {
      out += "%25";
    } else if (must_escape(c) && c != '#') {
      append_escape(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Works on the safe form, so stray bytes are already escaped when the parts are split. Scheme,
// host, path and query each get their own normalisation before the parts are rejoined.
std::string canonicalize_url(std::string_view input, bool keep_fragments) {
  const std::string safe = safe_url(input);
  url::UrlParts parts = url::parse(safe);
  parts.scheme = lower(parts.scheme);
  parts.netloc = canonical_netloc(parts.netloc);
  parts.path = normalise_escapes(parts.path);
  if (parts.path.empty() && !parts.netloc.empty()) parts.path.assign(1, '/');
  // Without a host, a path starting with "//" would be read back as a host: one slash says the same.
  if (parts.netloc.empty() && parts.path.size() > 1 && parts.path[0] == '/' && parts.path[1] == '/')
    parts.path.erase(0, parts.path.find_first_not_of('/') == std::string::npos ? parts.path.size() - 1
                                                                                 : parts.path.find_first_not_of('/') - 1);
  parts.params = normalise_escapes(parts.params);
  parts.query = canonical_query(parts.query);
  if (keep_fragments) parts.fragment = normalise_escapes(parts.fragment);
  else parts.fragment.clear();
  return url::unparse(parts);
}

// Strips user information, then brackets or port, then trailing dots: "[::1]:80" gives "::1" and
// "Example.com.:80" gives "example.com".
std::string url_host(std::string_view input) {
  const url::UrlParts parts = url::parse(input);
  std::string_view netloc = parts.netloc;
  const size_t at = netloc.rfind('@');
  if (at != std::string_view::npos) netloc = netloc.substr(at + 1);
  std::string_view host = netloc;
  // Brackets are handled apart, because cutting at the last colon would shorten an IPv6 address.
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    host = close == std::string_view::npos ? host.substr(1) : host.substr(1, close - 1);
  } else {
    const size_t colon = host.rfind(':');
    if (colon != std::string_view::npos) host = host.substr(0, colon);
  }
  std::string out = lower(host);
  while (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

bool host_in_domain(std::string_view host, std::string_view domain) {
  std::string d = lower(domain);
  if (!d.empty() && d.back() == '.') d.pop_back();
  // An empty domain matches no host.
  if (d.empty()) return false;
  const std::string h = lower(host);
  if (h == d) return true;
  // The character before the suffix must be a dot: "a.example.com" lies below "example.com", but
  // "notexample.com" does not.
  return h.size() > d.size() && h.compare(h.size() - d.size(), d.size(), d) == 0 && h[h.size() - d.size() - 1] == '.';
}

}  // namespace sorvane::platform::crawler
