/*
 * Picks the downloader kind for one source, trying first the option that names it, then the disk
 * and then, for a web address, the text patterns and a HEAD probe. The public route methods end in
 * decide, which returns a one-entry map. Address tests go through the step table, so decide
 * publishes the call's settings and logger in a thread-local pointer while they run, and the step
 * methods read them there. The steps pass control to the tests proper, where a host's own test
 * function, if set, replaces the built-in one.
 */
#include "sorvane/tvr_router/downloader_router.hpp"

#include <array>
#include <optional>

#include "base/errors.hpp"
#include "platform/logging/logger_manager.hpp"
#include "sorvane/tvr_router/source_tests.hpp"

namespace sorvane::tvr_router {

namespace http = platform::http;
using model::DownloaderType;

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Cuts `prefix` off the front of `text` and answers true, or leaves `text` untouched and answers
// false. Only `text` is lowered for the comparison, so `prefix` has to be given in lower case.
bool consume(std::string_view& text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (lower(text[i]) != prefix[i]) return false;
  text.remove_prefix(prefix.size());
  return true;
}

// Header values arrive as bytes read one to one (Latin-1); these are the characters a pattern's
// "\s" stops at.
bool is_space(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1c && c <= 0x1f) || c == 0x85 || c == 0xa0;
}

// Names are compared exactly, and the first matching entry wins should a host's table repeat one.
// A value that is not a text decides nothing, so routing goes on as if the option were absent.
std::optional<DownloaderType> bypass(const Json& input_type, const RouterSettings& settings) {
  if (!input_type.is_string()) return std::nullopt;
  const auto& text = input_type.get_ref<const std::string&>();
  for (const auto& [name, kind] : settings.input_type_bypass)
    if (name == text) return kind;
  return std::nullopt;
}

std::string option_text(const Json& options, const char* name) {
  if (!options.is_object()) return {};
  const auto it = options.find(name);
  return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The settings and logger of the route call running on this thread, for the address tests it
// takes through the step table (whose signatures carry the source alone).
struct RouteCall {
  const RouterSettings& settings;
  const platform::logging::Logger& logger;
};
// Null while no route call is testing an address on this thread. Being thread-local, it lets
// parallel calls with different settings run without seeing each other's.
thread_local const RouteCall* current_route_call = nullptr;

// Restores the former pointer rather than null, so a route call made from within a step leaves the
// outer call's settings in place when it ends. The destructor does this on an exception too.
class RouteCallScope {
 public:
  explicit RouteCallScope(const RouteCall& call) : outer_(current_route_call) { current_route_call = &call; }
  ~RouteCallScope() { current_route_call = outer_; }
  RouteCallScope(const RouteCallScope&) = delete;
  RouteCallScope& operator=(const RouteCallScope&) = delete;

 private:
  const RouteCall* outer_;
};

const RouterSettings& call_settings() {
  static const RouterSettings defaults;
  return current_route_call ? current_route_call->settings : defaults;
}

std::string lower_trimmed(std::string_view text, bool trim) {
  if (trim) {
    while (!text.empty() && is_space(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && is_space(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  }
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

}  // namespace

const std::vector<std::pair<std::string, DownloaderType>>& default_input_type_bypass() {
  static const std::vector<std::pair<std::string, DownloaderType>> table = {
      {"vantiro", DownloaderType::VANTIRO}, {"youtube_url", DownloaderType::YOUTUBE_URL}};
  return table;
}

DownloaderRouter::DownloaderRouter(std::shared_ptr<const http::HttpClient> client) : client_(std::move(client)) {}

// The namespace qualifier is needed: a bare is_youtube_url would find this member first and call
// itself without end.
bool DownloaderRouter::is_youtube_url(std::string_view source) { return tvr_router::is_youtube_url(source); }

bool DownloaderRouter::is_google_drive_url(std::string_view source) {
  std::string_view rest = source;
  if (!consume_ignoring_case(rest, "https://") && !consume_ignoring_case(rest, "http://")) return false;
  bool form = false;
  if (consume_ignoring_case(rest, "drive.google.com")) {
    form = consume_ignoring_case(rest, "/file/d/") || consume_ignoring_case(rest, "/open?id=") ||
           consume_ignoring_case(rest, "/uc?id=");
  } else if (consume_ignoring_case(rest, "docs.google.com/")) {
    form = (consume_ignoring_case(rest, "document") || consume_ignoring_case(rest, "spreadsheets") ||
            consume_ignoring_case(rest, "presentation") || consume_ignoring_case(rest, "drawings")) &&
           consume_ignoring_case(rest, "/d/");
  }
  return form && starts_with_identifier_char(rest);
}

bool DownloaderRouter::is_youtube_url(const std::string& source, const RouterSettings& settings) {
  return settings.youtube_test ? settings.youtube_test(source) : is_youtube_url(std::string_view(source));
}

bool DownloaderRouter::is_google_drive_url(const std::string& source, const RouterSettings& settings) {
  return settings.google_drive_test ? settings.google_drive_test(source) : is_google_drive_url(std::string_view(source));
}

bool has_disposition_filename(std::string_view disposition) {
  // Any value form the parameter may take (quoted, single-quoted, bare, with the "UTF-8''"
  // prefix) begins with a character that is not ";", "," or white space; an unclosed quote
  // still counts as the start of a bare value. So that first character alone decides.
  for (size_t at = 0; at + 8 <= disposition.size(); ++at) {
    // In "attachment; filename*=UTF-8''a.pdf" the name is found at 12, the star and equals sign
    // are passed over and "U" answers true. With "filename=;" the search goes on, since a later
    // parameter may still carry a value.
    std::string_view rest = disposition.substr(at);
    if (!consume(rest, "filename")) continue;
    if (!rest.empty() && rest.front() == '*') rest.remove_prefix(1);
    if (rest.empty() || rest.front() != '=') continue;
    rest.remove_prefix(1);
    if (!rest.empty() && rest.front() != ';' && rest.front() != ',' && !is_space(static_cast<unsigned char>(rest.front())))
      return true;
  }
  return false;
}

bool DownloaderRouter::is_direct_file_url(const std::string& source, const std::string& ca_certs_path,
                                          const platform::logging::Logger& logger,
                                          const RouterSettings& settings) const {
  try {
    http::Request request;
    request.method = "HEAD";
    request.url = source;
    request.follow_redirects = true;
    request.timeout_seconds = settings.head_request_timeout;
    if (!ca_certs_path.empty()) {
      logger.info("Using CA certificates file: %s", ca_certs_path);
      request.ca_file = ca_certs_path;
    }
    std::optional<http::Response> response;
    try {
      response = client_->send(request);
    } catch (const http::SSLError&) {
      logger.warning("SSL verification failed for %s; retrying HEAD without custom CA bundle (default trust store)",
                     source);
      // The same request goes out again without the CA file. An exception from this second send
      // leaves the handler for the outer catch, which logs it and answers false.
      request.ca_file.clear();
      response = client_->send(request);
    }
    const std::string* disposition_header = response->header("Content-Disposition");
    const std::string* type_header = response->header("Content-Type");
    const std::string disposition = disposition_header ? *disposition_header : std::string();
    const std::string content_type = lower_trimmed(type_header ? *type_header : std::string(), true);
    // The word is searched in a lowered copy, but the file-name test gets the value as received,
    // which is what a host's test is promised.
    if (lower_trimmed(disposition, false).find("attachment") != std::string::npos &&
        (settings.disposition_filename_test ? settings.disposition_filename_test(disposition)
                                            : has_disposition_filename(disposition)))
      return true;
    // rfind from position 0 asks whether the type starts with the text, so "text/html;
    // charset=utf-8" answers false and "application/pdf" true. A missing type answers false as
    // well.
    return !content_type.empty() && content_type.rfind("text/html", 0) != 0;
  } catch (const std::exception& error) {
    logger.warning("Failed to inspect URL %s: %s", source, std::string(error.what()));
    return false;
  }
}

bool DownloaderRouter::is_youtube_url_step(const std::string& source) const {
  return is_youtube_url(source, call_settings());
}

bool DownloaderRouter::is_google_drive_url_step(const std::string& source) const {
  return is_google_drive_url(source, call_settings());
}

bool DownloaderRouter::is_direct_file_url_step(const std::string& source,
                                               const std::optional<common::LocalPath>& ca_certs_path) const {
  const std::string ca_file = ca_certs_path ? ca_certs_path->path : std::string();
  if (current_route_call) return is_direct_file_url(source, ca_file, current_route_call->logger, current_route_call->settings);
  return is_direct_file_url(source, ca_file, platform::logging::LoggerManager().get_logger("DownloaderRouter"));
}

Json DownloaderRouter::route(const Json& source_value, const Json& options,
                             const platform::logging::Logger& logger) const {
  return route(source_value, options, logger, RouterSettings());
}

Json DownloaderRouter::route(const Json& source_value, const Json& options, const platform::logging::Logger& logger,
                             const RouterSettings& settings) const {
  if (!source_value.is_string())
    throw TypeError("the source must be a text, not " + std::string(source_value.type_name()));
  return decide(source_value.get_ref<const std::string&>(), true, options, logger, settings);
}

Json DownloaderRouter::route_path(const std::string& path, const Json& options, const platform::logging::Logger& logger,
                                  const RouterSettings& settings) const {
  return decide(path, false, options, logger, settings);
}

Json DownloaderRouter::decide(const std::string& source, bool may_be_address, const Json& options,
                              const platform::logging::Logger& logger, const RouterSettings& settings) const {
  logger.debug("Routing source: " + source);
  const Json no_value;
  const Json& input_type = options.is_object() && options.contains("input_type") ? options["input_type"] : no_value;
  DownloaderType kind = DownloaderType::UNCATEGORIZED;
  // The order matters: a bypass name wins without touching disk or network, and a file on disk
  // wins over an address. The scheme is matched in lower case, and a source without one, such as
  // "youtube.com/watch", reaches none of the address tests.
  if (const auto named = bypass(input_type, settings)) {
    kind = *named;
  } else if (is_existing_file(source)) {
    kind = DownloaderType::LOCAL_FILE;
  } else if (may_be_address && (source.rfind("http://", 0) == 0 || source.rfind("https://", 0) == 0)) {
    // The steps below must run inside this scope. `scope` is declared after `call` and so ends
    // before it, which keeps the thread's pointer from outliving what it points to.
    const RouteCall call{settings, logger};
    const RouteCallScope scope(call);
    const std::string ca_file = option_text(options, "ca_certs_path");
    std::optional<common::LocalPath> ca_certs_path;
    if (!ca_file.empty()) ca_certs_path = common::LocalPath{ca_file};
    // The two text tests come first because the last one waits on the network. A failed probe
    // answers false, so such an address ends as a web page.
    if (common::call_step<&DownloaderRouter::is_youtube_url_step>(*this, source)) kind = DownloaderType::YOUTUBE_URL;
    else if (common::call_step<&DownloaderRouter::is_google_drive_url_step>(*this, source))
      kind = DownloaderType::GOOGLE_DRIVE_URL;
    else if (common::call_step<&DownloaderRouter::is_direct_file_url_step>(*this, source, ca_certs_path))
      kind = DownloaderType::DIRECT_FILE_URL;
    else kind = DownloaderType::WEB_PAGE_URL;
  }
  const std::string text(model::text_of(kind));
  logger.debug("Successfully routed source: " + source + " to downloader type: " + text);
  Json result = Json::object();
  result[std::string(model::DOWNLOADER_TYPE_KEY)] = text;
  return result;
}

}  // namespace sorvane::tvr_router
