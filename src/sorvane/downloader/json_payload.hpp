#pragma once
// A service's answer in the text form the downloaded file holds (JSON written as the host's
// json.dump(..., indent=2) writes it): the answer travels as text, so numbers, key order and
// escapes reach the file exactly as the service sent them.

#include <string>

namespace sorvane::downloader {

struct JsonPayload {
  std::string text;
};

}  // namespace sorvane::downloader
