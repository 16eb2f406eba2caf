#pragma once

#include <exception>
#include <string>
#include <vector>

#include "base/errors.hpp"

namespace sorvane::loader::html::exception {

// The error of the HTML loaders. A guarded step raises it with its own prefix in front of the
// caught error's text, the caught error becoming its cause; nested steps give a chain. The
// chain is held flat (one prefix per level, outermost first, and the original error) so that a
// failure deep inside a page costs memory in proportion to its depth.
class HtmlLoadException : public LibraryError {
 public:
  explicit HtmlLoadException(const std::string& message);

  // `prefix` + the text of the error `cause`, with `cause` as the cause. A cause that is an
  // HtmlLoadException itself continues its chain.
  static HtmlLoadException wrap(const std::string& prefix, std::exception_ptr cause);
  // The same for several levels at once: prefixes outermost first.
  static HtmlLoadException wrap(std::vector<std::string> prefixes, std::exception_ptr cause);

  // One prefix per level of the chain, outermost first (empty for an exception without cause).
  const std::vector<std::string>& prefixes() const { return prefixes_; }
  // The original error at the end of the chain, and its text; null without cause.
  const std::exception_ptr& root_cause() const { return root_cause_; }
  const std::string& root_text() const { return root_text_; }

 private:
  HtmlLoadException(std::vector<std::string> prefixes, std::string root_text, std::exception_ptr root_cause);
  std::vector<std::string> prefixes_;
  std::string root_text_;
  std::exception_ptr root_cause_;
};

}  // namespace sorvane::loader::html::exception
