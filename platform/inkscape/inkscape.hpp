#pragma once
// Vector drawings (EMF and whatever else the program reads) rendered to PNG by the Inkscape
// program, run as a child process without a shell.

#include <string>

namespace sorvane::platform::inkscape {

// Renders `drawing` through "inkscape <in> --export-type=png --export-filename <out>" in a
// private temporary directory, removed on every path. Raises sorvane::Error when the program
// is missing, exits with a non-zero status, runs longer than `timeout_seconds` (it is killed
// and reaped), or writes no decodable PNG.
std::string render_png(const std::string& drawing, double timeout_seconds = 60);

}  // namespace sorvane::platform::inkscape
