/*
 * Runs libxml2's global setup behind a process-wide flag, then gives the calling thread two
 * handlers that discard every message.
 */
#include "platform/html/libxml_setup.hpp"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <mutex>

namespace sorvane::platform::html {

namespace {

void ignore_error(void*, const char*, ...) {}
void ignore_structured_error(void*, xmlError*) {}

}  // namespace

void prepare_libxml() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
  // Stays outside call_once: a second thread skips the setup but still needs handlers of its own.
  xmlSetGenericErrorFunc(nullptr, ignore_error);
  xmlSetStructuredErrorFunc(nullptr, ignore_structured_error);
}

}  // namespace sorvane::platform::html
