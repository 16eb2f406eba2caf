#pragma once
// The record that carries one file through the validators: its base name, lower-case
// extension, size, an open stream for the checks that read the content and the MIME type
// guessed from the path. The record owns the stream; its holder closes it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "sorvane/validator/model/input_stream.hpp"
#include "sorvane/validator/model/record_arguments.hpp"

namespace sorvane::validator::model {

// What a path tells without opening it.
struct PathFacts {
  std::string name;                         // the last component of the path
  std::string extension;                    // without its leading dots, lower-cased; may be empty
  int64_t size = 0;                         // bytes, as the file system reports them
  std::optional<std::string> content_type;  // the MIME type guessed from the path, if any
};

class ValidatorInput {
 public:
  std::string name;
  std::string extension;
  int64_t size = 0;
  std::shared_ptr<InputStream> file;
  std::optional<std::string> content_type;

  // The facts of `path`, in the order the host computes them: the base name, the size (OSError
  // for a missing path, before anything else is done), the extension, the MIME type.
  static PathFacts describe_path(const std::string& path);
  // The facts of `path` and the file opened for reading at offset 0. Opening is the last step,
  // so a failure leaves no stream open.
  static ValidatorInput from_path(const std::string& path);

  // What the checks of the record's constructor decided: the size as an integer, and whether a
  // content type (text) was given rather than left out or None. The given texts and the file
  // are taken as they came.
  struct Arguments {
    Json size;
    bool content_type_given = false;
  };
  // Checks name and extension (text), size (an integer) and the presence of file, all
  // required, then content_type (text) unless it is left out or None; ValidationError naming
  // every refused field.
  static Arguments check_arguments(const RecordArguments& arguments);

  // Closes the stream unless it is closed already; never raises.
  void close() noexcept;
};

// The extension of a file name as validators compare it: the host's name/extension split,
// every leading dot stripped, lower-cased ("Report.PDF" -> "pdf", ".profile" -> "").
std::string extension_of(const std::string& name);

}  // namespace sorvane::validator::model
