/*
 * Builds a ValidatorInput from a path, or checks the arguments one is to be constructed from.
 * from_path first gathers name, size, extension and content type through describe_path, then opens
 * the stream, so a path that cannot be described is never opened. The stream is held by shared
 * pointer, and close() ends it for every holder.
 */
#include "sorvane/validator/model/validator_input.hpp"

#include <sys/stat.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cerrno>
#include <vector>

#include "platform/mimetypes/mime_types.hpp"
#include "base/errors.hpp"
#include "sorvane/validator/model/file_input_stream.hpp"
#include "sorvane/validator/model/record_field_checks.hpp"

namespace sorvane::validator::model {

namespace {

std::string lower(std::string text) {
  bool ascii = true;
  for (char& c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (ascii) return text;
  // Full Unicode lower-casing, as the host's str.lower() does it.
  std::string out;
  // The root locale keeps the result independent of the machine's settings; Turkish rules would
  // turn "I" into a dotless i.
  icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

}  // namespace

std::string extension_of(const std::string& name) {
  std::string_view extension = platform::mimetypes::split_extension(name).second;
  while (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
  return lower(std::string(extension));
}

PathFacts ValidatorInput::describe_path(const std::string& path) {
  PathFacts facts;
  const size_t slash = path.rfind('/');
  // A path ending in a slash gets an empty name.
  facts.name = slash == std::string::npos ? path : path.substr(slash + 1);
  // stat would stop at the NUL and describe a different path.
  if (path.find('\0') != std::string::npos) throw ValueError("embedded null byte");
  struct stat info;
  // stat follows symbolic links, so the size is the target's.
  if (::stat(path.c_str(), &info) != 0) throw OSError(errno, path);
  facts.size = static_cast<int64_t>(info.st_size);
  facts.extension = extension_of(facts.name);
  facts.content_type = platform::mimetypes::MimeTypes::system().guess_type(path).type;
  return facts;
}

ValidatorInput ValidatorInput::from_path(const std::string& path) {
  PathFacts facts = describe_path(path);
  ValidatorInput input;
  input.name = std::move(facts.name);
  input.extension = std::move(facts.extension);
  input.size = facts.size;
  input.content_type = std::move(facts.content_type);
  // A directory gets through stat above and is refused here by the stream's constructor.
  input.file = std::make_shared<FileInputStream>(path);
  return input;
}

void ValidatorInput::close() noexcept {
  if (!file) return;
  try {
    // file stays set, so a second close finds the stream closed and does nothing.
    if (!file->closed()) file->close();
  } catch (...) {
    // Closing never masks an error already on its way out of the caller's scope.
  }
}

ValidatorInput::Arguments ValidatorInput::check_arguments(const RecordArguments& arguments) {
  std::vector<FieldError> errors;
  Arguments out;
  // The answers are dropped, since a refusal is already in errors; that lets one exception name
  // every bad field.
  RecordFieldChecks::text("name", arguments.find("name"), errors);
  RecordFieldChecks::text("extension", arguments.find("extension"), errors);
  auto size = RecordFieldChecks::integer("size", arguments.find("size"), errors);
  // Only the presence of file is checked, not its kind.
  if (!arguments.find("file")) errors.push_back({"file", "Field required", "missing"});
  // None stands for "no content type", as leaving the field out does.
  const auto content_type = arguments.find("content_type");
  if (content_type && content_type->kind != RecordArguments::Value::Kind::None) {
    out.content_type_given = true;
    RecordFieldChecks::text("content_type", content_type, errors);
  }
  if (!errors.empty()) throw ValidationError("ValidatorInput", std::move(errors));
  // integer() adds an error whenever it returns none, so size holds a value once the throw above
  // is passed.
  out.size = std::move(*size);
  return out;
}

}  // namespace sorvane::validator::model
