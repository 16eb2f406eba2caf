#pragma once
// URL splitting and relative-reference resolution (RFC 3986 section 5) with the component
// rules of the host's urllib.parse: scheme detection, netloc, params of the last path segment,
// query and fragment, and the join of a reference against a base.

#include <string>
#include <string_view>

namespace sorvane::platform::url {

struct UrlParts {
  std::string scheme;    // lower case; empty when the URL has none
  std::string netloc;    // the authority after "//"; empty when absent
  std::string path;
  std::string params;    // after ";" in the last path segment (schemes that use params)
  std::string query;     // after "?"
  std::string fragment;  // after "#"
};

// Splits a URL. Raises ValueError("Invalid IPv6 URL") for a netloc with unbalanced brackets.
UrlParts parse(std::string_view url, std::string_view default_scheme = "");

// The URL written back from its parts.
std::string unparse(const UrlParts& parts);

// `url` resolved against `base`, as urllib.parse.urljoin resolves it. Raises ValueError for
// either address when it cannot be split.
std::string join(std::string_view base, std::string_view url);

}  // namespace sorvane::platform::url
