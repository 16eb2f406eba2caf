#pragma once
// Prompt templates with "{name}" placeholders, filled in one pass: a placeholder whose name is
// given is replaced by the value verbatim; the inserted text is never scanned again, so values
// holding braces or placeholder-like text ("{text}") stay as they are. Everything else in the
// template, other braces and unknown placeholders included, is kept unchanged.

#include <map>
#include <string>
#include <string_view>

namespace sorvane::platform::inference {

std::string fill_template(std::string_view template_text, const std::map<std::string, std::string, std::less<>>& values);

class PromptBuilder {
 public:
  PromptBuilder(std::string system_template, std::string user_template)
      : system_template_(std::move(system_template)), user_template_(std::move(user_template)) {}

  struct Prompt {
    std::string system;
    std::string user;
  };
  Prompt format(const std::map<std::string, std::string, std::less<>>& values) const {
    return Prompt{fill_template(system_template_, values), fill_template(user_template_, values)};
  }

  const std::string& system_template() const { return system_template_; }
  const std::string& user_template() const { return user_template_; }

 private:
  std::string system_template_;
  std::string user_template_;
};

}  // namespace sorvane::platform::inference
