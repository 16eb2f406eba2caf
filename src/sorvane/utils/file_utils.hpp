#pragma once
// Making folders and file paths, writing JSON, CSV and text files, reading JSON files (the
// reader is json_file.hpp's read_json_file, shared with the JSON loaders).
// Files are written through a temporary file beside the target that is renamed over it, so a
// failed write never leaves a half-written file or loses the old content, and a symbolic link
// at the target's name is replaced by the new file, never written through. The temporary file
// has no name until it is written and synced where the file system offers such files, so a
// writer killed meanwhile leaves nothing; elsewhere it is named after the target and the
// writer's pid (".<name>.sorvane-<pid>-XXXXXX"), and the next save to that name removes those
// whose writer is gone.

#include <string>

#include "base/json.hpp"
#include "base/json_file.hpp"

namespace sorvane::utils {

// The sixth of these functions reads JSON as the host's json module does; it lives in base/.
using base::read_json_file;

// Creates the folder and its missing parents; does nothing when anything exists at the path.
// OSError when a folder cannot be made (no permission, a parent that is a file, an empty path).
void create_folder(const std::string& folder_path);

// `dir_path` joined with `filename` + "." + `file_extension`, all used exactly as given: a
// separator is put between them unless `dir_path` is empty or ends with one; a name that is
// an absolute path stands alone. The file system is not touched.
std::string create_full_path(const std::string& dir_path, const std::string& filename,
                             const std::string& file_extension);

// The JSON text save_to_json writes: four spaces of indent per level, one member or item per
// line, ", " never at line ends but ",", ": " after keys, empty containers as "[]" / "{}", keys
// in stored order, everything outside printable ASCII as \uXXXX escapes; no final line break.
// ValueError for non-finite numbers or text that is not UTF-8.
std::string json_text(const Json& value);

// Creates the folder, writes json_text(elements) to <folder_path>/<file_name>.json and returns
// that path.
std::string save_to_json(const Json& elements, const std::string& folder_path, const std::string& file_name);

// Creates the folder and writes the list of objects as CSV to <folder_path>/<file_name>.csv:
// one column per key in the order first met, one row per object, "" where a key is missing.
// Cells: text as is, null "", true/false as True/False, numbers in their shortest form (NaN
// as ""), lists and objects as JSON text. TypeError when `elements` is not a list of objects.
void save_to_csv(const Json& elements, const std::string& folder_path, const std::string& file_name);

// How the temporary file of a save is made: unnamed where the file system offers that, or named
// from the start (what file systems without unnamed files get; chosen by tests of that path).
enum class TemporaryFile { UnnamedWherePossible, Named };

// Writes `content` to `filename`, creating or replacing it; the folder must exist.
void save_file(const std::string& content, const std::string& filename,
               TemporaryFile temporary = TemporaryFile::UnnamedWherePossible);

}  // namespace sorvane::utils
