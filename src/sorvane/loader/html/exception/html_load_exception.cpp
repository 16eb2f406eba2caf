/*
 * Flattens nested load errors into one exception instead of a linked chain. The vector form of
 * wrap rethrows the cause to learn its type, then either continues the chain it finds there or
 * starts a new one at that error. The message is the prefixes and the root text run together, with
 * no separator added.
 */
#include "sorvane/loader/html/exception/html_load_exception.hpp"

#include "platform/retry/retrying.hpp"

namespace sorvane::loader::html::exception {

namespace {

constexpr const char* kModule = "sorvane.loader.html.exception.html_load_exception";

std::string joined(const std::vector<std::string>& prefixes, const std::string& tail) {
  size_t size = tail.size();
  for (const auto& prefix : prefixes) size += prefix.size();
  std::string out;
  out.reserve(size);
  for (const auto& prefix : prefixes) out += prefix;
  out += tail;
  return out;
}

}  // namespace

HtmlLoadException::HtmlLoadException(const std::string& message)
    : LibraryError(message, kModule, "HtmlLoadException", {message}) {}

HtmlLoadException::HtmlLoadException(std::vector<std::string> prefixes, std::string root_text,
                                     std::exception_ptr root_cause)
    : LibraryError(joined(prefixes, root_text), kModule, "HtmlLoadException", {}),
      prefixes_(std::move(prefixes)),
      root_text_(std::move(root_text)),
      root_cause_(std::move(root_cause)) {}

HtmlLoadException HtmlLoadException::wrap(const std::string& prefix, std::exception_ptr cause) {
  return wrap(std::vector<std::string>{prefix}, std::move(cause));
}

HtmlLoadException HtmlLoadException::wrap(std::vector<std::string> prefixes, std::exception_ptr cause) {
  try {
    // The cause must not be null, as rethrow_exception requires.
    std::rethrow_exception(cause);
  } catch (const HtmlLoadException& inner) {
    // Wrapping "a: " around prefixes {"b: "} with root text "x" gives {"a: ", "b: "} and "a: b:
    // x"; the root cause stays the original error.
    if (inner.root_cause_) {
      prefixes.insert(prefixes.end(), inner.prefixes_.begin(), inner.prefixes_.end());
      return HtmlLoadException(std::move(prefixes), inner.root_text_, inner.root_cause_);
    }
    // An exception without cause is itself the end of the chain.
    return HtmlLoadException(std::move(prefixes), inner.what(), cause);
  } catch (...) {
  }
  // The text is read before the cause is moved away.
  std::string text = platform::retry::error_text(cause);
  return HtmlLoadException(std::move(prefixes), std::move(text), std::move(cause));
}

}  // namespace sorvane::loader::html::exception
