#pragma once
// Address forms the crawl works with: the safe form a request is sent to (characters that may
// not appear in an address percent-encoded), and the canonical form under which two addresses
// count as the same page (case of scheme and host, order of query arguments, escapes and
// fragment do not matter).

#include <string>
#include <string_view>

namespace sorvane::platform::crawler {

// `url` with surrounding white space removed and every byte outside the printable ASCII
// range, and every character that may not appear in an address, percent-encoded; existing
// escapes are kept.
std::string safe_url(std::string_view url);

// The canonical form: scheme and host in lower case, an empty path as "/", escapes of
// unreserved characters decoded and all other escapes in upper case, query arguments sorted
// (blank values kept, spaces written as "+"), the fragment dropped unless `keep_fragments`.
// Raises ValueError for an address that cannot be split (unbalanced brackets in the host).
std::string canonicalize_url(std::string_view url, bool keep_fragments = false);

// The host of an address in lower case, without user information and port; empty when none.
std::string url_host(std::string_view url);

// Whether `host` is `domain` or lies below it ("a.example.com" below "example.com").
bool host_in_domain(std::string_view host, std::string_view domain);

}  // namespace sorvane::platform::crawler
