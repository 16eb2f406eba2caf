/*
 * Builds the message from the quoted extension and loader name, and hands the base class the
 * module path, the class name and both arguments unquoted.
 */
#include "sorvane/loader/exception/unsupported_file_extension_error.hpp"

#include "base/python_text.hpp"

namespace sorvane::loader::exception {

UnsupportedFileExtensionError::UnsupportedFileExtensionError(const std::string& ext, const std::string& loader_name)
    : LibraryError("File extension " + base::quoted_literal(ext) + " is not supported for " +
                       base::quoted_literal(loader_name),
                   "sorvane.loader.exception.unsupported_file_extension_error", "UnsupportedFileExtensionError",
                   {ext, loader_name}) {}

}  // namespace sorvane::loader::exception
