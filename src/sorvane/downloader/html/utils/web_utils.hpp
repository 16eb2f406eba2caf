#pragma once
// Checking web addresses and turning them into file names.

#include <string>
#include <string_view>

namespace sorvane::downloader::html::utils {

// Whether the address has a scheme and a network location; a malformed one (an unmatched
// "[" in the host) is false.
bool is_valid_url(std::string_view url);

// The address with < > : " / \ | ? * replaced by "_" and runs of "_" shortened to one.
std::string clean_url(std::string_view url);

// clean_url(url) cut to max(1, max_filename_len - 9) characters, then "_" and 8 random hex
// digits. Lengths count code points, so a cut never splits a character.
std::string generate_filename_from_url(std::string_view url, long long max_filename_len = 128);

}  // namespace sorvane::downloader::html::utils
