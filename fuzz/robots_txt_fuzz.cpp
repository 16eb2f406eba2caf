// Feeds arbitrary bytes to the robots.txt matcher: the first line is the address to ask
// about, the rest the robots.txt text, asked for two user agents.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/crawler/robots_txt.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace sorvane::platform::crawler;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const size_t newline = bytes.find('\n');
  const std::string_view path = newline == std::string_view::npos ? bytes : bytes.substr(0, newline);
  const std::string_view text = newline == std::string_view::npos ? std::string_view() : bytes.substr(newline + 1);
  const RobotsTxt robots(text);
  robots.allowed(path, "sorvane-crawler/1.0");
  robots.allowed("http://site.test" + std::string(path), "special-bot");
  robots.crawl_delay("special-bot");
  // A text without rules allows everything.
  if (!RobotsTxt("").allowed(path, "x")) __builtin_trap();
  return 0;
}
