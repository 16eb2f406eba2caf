#pragma once
// The values the page downloaders' steps pass around: a fetched page's body as the bytes the
// server sent, and the web-page JSON object made of it (a JSON object, never another value).

#include <string>

#include "base/json.hpp"

namespace sorvane::downloader::html {

struct PageBytes {
  std::string bytes;
};

struct WebPageRecord {
  Json value;  // always a JSON object
};

}  // namespace sorvane::downloader::html
