#include "sorvane/downloader/direct_file_url_downloader.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <system_error>

#include "platform/magic/magic.hpp"
#include "platform/mimetypes/mime_types.hpp"
#include "sorvane/downloader/download_paths.hpp"
#include "sorvane/downloader/integer_argument.hpp"
#include "sorvane/downloader/partial_file.hpp"
#include "sorvane/downloader/request_error_kinds.hpp"
#include "base/errors.hpp"
#include "sorvane/utils/file_utils.hpp"
#include "base/python_text.hpp"
#include "base/utf8.hpp"
#include "base/uuid4.hpp"

namespace sorvane::downloader {

namespace http = platform::http;

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// White space as HTTP clients see it in header values read one byte per character (Latin-1).
bool is_header_space(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1c && c <= 0x1f) || c == 0x85 || c == 0xa0;
}

std::string_view strip_header_space(std::string_view text) {
  while (!text.empty() && is_header_space(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && is_header_space(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

bool starts_with_icase(std::string_view text, size_t at, std::string_view lower_prefix) {
  if (text.size() - at < lower_prefix.size()) return false;
  for (size_t i = 0; i < lower_prefix.size(); ++i)
    if (ascii_lower(text[at + i]) != lower_prefix[i]) return false;
  return true;
}

// The value of a file-name parameter that starts at `at`: a double-quoted value, a
// single-quoted one, or else a run up to ";", "," or white space (which may begin with an
// unclosed quote). nullopt when none of the three forms fits (nothing before a stop character).
std::optional<std::string_view> parameter_value(std::string_view text, size_t at) {
  if (at < text.size() && (text[at] == '"' || text[at] == '\'')) {
    const size_t close = text.find(text[at], at + 1);
    if (close != std::string_view::npos) return text.substr(at + 1, close - at - 1);
  }
  size_t end = at;
  while (end < text.size() && text[end] != ';' && text[end] != ',' && !is_header_space(static_cast<unsigned char>(text[end])))
    ++end;
  if (end == at) return std::nullopt;
  return text.substr(at, end - at);
}

// The first file-name parameter of a Content-Disposition value: "filename" or "filename*"
// (any case), "=", an optional "UTF-8''" prefix, then the value. Percent-encoding stays.
std::optional<std::string_view> disposition_file_name(std::string_view value) {
  for (size_t at = 0; at < value.size(); ++at) {
    if (!starts_with_icase(value, at, "filename")) continue;
    size_t next = at + 8;
    if (next < value.size() && value[next] == '*') ++next;
    if (next >= value.size() || value[next] != '=') continue;
    ++next;
    if (starts_with_icase(value, next, "utf-8''"))
      if (auto found = parameter_value(value, next + 7)) return found;
    if (auto found = parameter_value(value, next)) return found;
  }
  return std::nullopt;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The suffix of the last component of a path: from its last dot, unless that dot leads the
// name or ends it.
std::string_view path_suffix(std::string_view path) {
  while (!path.empty() && is_separator(path.back())) path.remove_suffix(1);
  // A trailing "." component names the folder before it.
  while (path.size() >= 2 && path.back() == '.' && is_separator(path[path.size() - 2])) {
    path.remove_suffix(2);
    while (!path.empty() && is_separator(path.back())) path.remove_suffix(1);
  }
  size_t start = path.size();
  while (start > 0 && !is_separator(path[start - 1])) --start;
  const std::string_view name = path.substr(start);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 >= name.size()) return {};
  return name.substr(dot);
}

// Header bytes as UTF-8 text: kept when they are UTF-8, else read as Latin-1 (upper-case
// Latin-1 letters lowered, as the extension is wanted in lower case).
std::string lowered_text(std::string_view bytes) {
  if (base::is_utf8(bytes)) return ascii_lower(bytes);
  std::string out;
  for (unsigned char c : bytes) {
    char32_t code = c;
    if ((code >= 0xc0 && code <= 0xde && code != 0xd7) || (code >= 'A' && code <= 'Z')) code += 0x20;
    base::append_utf8(out, code);
  }
  return out;
}

std::uint64_t file_size_or_zero(const std::string& path) {
  std::error_code code;
  const auto size = std::filesystem::file_size(path, code);
  return code ? 0 : static_cast<std::uint64_t>(size);
}

// The body's destination for one attempt: opened once the answer's status is known.
class BodyFile {
 public:
  explicit BodyFile(std::string path) : path_(std::move(path)) {}
  ~BodyFile() {
    if (file_) std::fclose(file_);
  }
  BodyFile(const BodyFile&) = delete;
  BodyFile& operator=(const BodyFile&) = delete;

  void open(bool append) {
    file_ = std::fopen(path_.c_str(), append ? "ab" : "wb");
    if (!file_) throw OSError(errno, path_);
  }
  void write(std::string_view piece) {
    if (std::fwrite(piece.data(), 1, piece.size(), file_) != piece.size()) throw OSError(errno, path_);
  }
  void close() {
    if (!file_) return;
    // A full disk may show only when the last buffered bytes go out, or when the file closes.
    int error = std::fflush(file_) != 0 ? errno : 0;
    if (std::fclose(file_) != 0 && error == 0) error = errno;
    file_ = nullptr;
    if (error != 0) throw OSError(error, path_);
  }

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
};

std::string option_text(const Json& options, const char* name) {
  if (!options.is_object()) return {};
  const auto it = options.find(name);
  return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

const std::vector<std::pair<std::string, std::string>>& MIME_TYPE_TO_EXTENSION_MAP() {
  static const std::vector<std::pair<std::string, std::string>> map = {
      {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", ".docx"},
      {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", ".xlsx"},
      {"application/vnd.openxmlformats-officedocument.presentationml.presentation", ".pptx"},
  };
  return map;
}

namespace {

std::optional<std::string> mapped_extension(std::string_view mime_type) {
  const std::string key = ascii_lower(mime_type);
  for (const auto& [type, extension] : MIME_TYPE_TO_EXTENSION_MAP())
    if (type == key) return extension;
  return std::nullopt;
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;  // 19 digits always fit 64 bits
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// The Content-Length of an answer whose body arrives as the server sent it, without a content
// coding that the client undoes (a decoded body is longer than its declared length). nullopt
// when there is none, when it is unreadable (the client has refused those already), or for the
// statuses that carry no body.
std::optional<std::uint64_t> declared_body_length(const http::Response& answer) {
  if (answer.status == 204 || answer.status == 304) return std::nullopt;
  const std::string* coding = answer.header("Content-Encoding");
  if (coding && !strip_header_space(*coding).empty() && ascii_lower(strip_header_space(*coding)) != "identity")
    return std::nullopt;
  const std::string* length = answer.header("Content-Length");
  return length ? parse_number(strip_header_space(*length)) : std::nullopt;
}

}  // namespace

std::optional<ContentRange> parse_content_range(std::string_view value) {
  value = strip_header_space(value);
  if (!starts_with_icase(value, 0, "bytes") || value.size() < 6 || (value[5] != ' ' && value[5] != '\t'))
    return std::nullopt;
  value = strip_header_space(value.substr(5));
  const size_t slash = value.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view range = value.substr(0, slash);
  const std::string_view length = value.substr(slash + 1);
  ContentRange out;
  if (length != "*") {
    out.complete_length = parse_number(length);
    if (!out.complete_length) return std::nullopt;
  }
  if (range == "*") {
    if (!out.complete_length) return std::nullopt;
    out.satisfied = false;
    return out;
  }
  const size_t dash = range.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto first = parse_number(range.substr(0, dash));
  const auto last = parse_number(range.substr(dash + 1));
  if (!first || !last || *last < *first) return std::nullopt;
  if (out.complete_length && *last >= *out.complete_length) return std::nullopt;
  out.first = *first;
  out.last = *last;
  return out;
}

std::string extension_from_content_disposition(std::string_view value) {
  const std::string lowered = ascii_lower(value);
  if (lowered.find("attachment") == std::string::npos && lowered.find("inline") == std::string::npos) return {};
  const auto name = disposition_file_name(value);
  if (!name) return {};
  const std::string_view suffix = path_suffix(strip_header_space(*name));
  return suffix.empty() ? std::string() : lowered_text(suffix);
}

std::string with_suffix(const std::string& path, std::string_view extension) {
  const bool valid = extension.size() > 1 && extension.front() == '.' &&
                     extension.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
  if (!valid) throw ValueError("Invalid suffix " + base::quoted_literal(extension));
  size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  size_t start = end;
  while (start > 0 && path[start - 1] != '/') --start;
  const std::string_view name(path.data() + start, end - start);
  if (name.empty() || name == "." || name == "..") throw ValueError(base::quoted_literal(path) + " has an empty name");
  const std::string_view suffix = path_suffix(name);
  return path.substr(0, end - suffix.size()) + std::string(extension);
}

ExceptionClasses DirectFileURLDownloader::native_network_exceptions() {
  using Kind = http::RequestError::Kind;
  return {std::make_shared<RequestErrorKinds>("ChunkedEncodingError", std::vector<Kind>{Kind::Protocol}),
          std::make_shared<RequestErrorKinds>("ConnectionError", std::vector<Kind>{Kind::Connection, Kind::ConnectTimeout}),
          std::make_shared<RequestErrorKinds>("ProtocolError", std::vector<Kind>{Kind::Protocol})};
}

DirectFileURLDownloader::DirectFileURLDownloader(size_t stream_buffer_size, std::optional<RetryConfig> config,
                                                 ExceptionClasses network_exceptions,
                                                 std::shared_ptr<const http::HttpClient> client,
                                                 std::string logger_name, std::uint64_t max_file_size,
                                                 double min_bytes_per_second)
    : RetryableDownloader(std::move(config), std::move(network_exceptions), std::move(logger_name)),
      stream_buffer_size_(stream_buffer_size),
      max_file_size_(DEFAULT_MAX_FILE_SIZE),
      session_(client ? std::move(client) : std::make_shared<http::HttpSession>()) {
  set_max_file_size(max_file_size);
  set_min_bytes_per_second(min_bytes_per_second);
}

DirectFileURLDownloader::Sizes DirectFileURLDownloader::check_sizes(const Json& stream_buffer_size,
                                                                    const Json& max_file_size) {
  Sizes sizes;
  const auto buffer = IntegerArgument::of(stream_buffer_size);
  if (!buffer) throw TypeError("stream_buffer_size must be an integer");
  if (!buffer->positive()) throw ValueError("stream_buffer_size must be positive");
  sizes.stream_buffer_size = static_cast<size_t>(buffer->clamped(std::numeric_limits<size_t>::max()));
  const auto limit = IntegerArgument::of(max_file_size);
  if (!limit) throw TypeError("max_file_size must be an integer");
  if (!limit->positive()) throw ValueError("max_file_size must be a positive number of bytes");
  sizes.max_file_size = limit->clamped(std::numeric_limits<std::uint64_t>::max());
  return sizes;
}

void DirectFileURLDownloader::set_max_file_size(std::uint64_t bytes) {
  if (bytes == 0) throw ValueError("max_file_size must be a positive number of bytes");
  max_file_size_ = bytes;
}

void DirectFileURLDownloader::set_stall_timeout(double seconds) {
  if (!(seconds > 0) || !std::isfinite(seconds)) throw ValueError("the stall time-out must be a positive number of seconds");
  stall_timeout_ = seconds;
}

void DirectFileURLDownloader::set_min_bytes_per_second(double bytes) {
  if (!(bytes >= 0) || !std::isfinite(bytes))
    throw ValueError("min_bytes_per_second must be a finite number of bytes, 0 or more");
  min_bytes_per_second_ = bytes;
}

std::string DirectFileURLDownloader::temporary_file_name() {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return "download_" + std::to_string(seconds) + "_" + base::uuid4() + std::string(TMP_EXTENSION);
}

bool DirectFileURLDownloader::is_temporary_file_name(std::string_view name) {
  constexpr std::string_view head = "download_";
  // "download_", the seconds, "_", a UUID (36 characters, hyphens at 8, 13, 18, 23), ".tmp".
  if (name.substr(0, head.size()) != head || name.size() < head.size() + 1 + 1 + 36 + TMP_EXTENSION.size() ||
      name.substr(name.size() - TMP_EXTENSION.size()) != TMP_EXTENSION)
    return false;
  const std::string_view uuid = name.substr(name.size() - TMP_EXTENSION.size() - 36, 36);
  const std::string_view seconds = name.substr(head.size(), name.size() - head.size() - 1 - 36 - TMP_EXTENSION.size());
  if (name[head.size() + seconds.size()] != '_') return false;
  for (char c : seconds)
    if (c < '0' || c > '9') return false;
  for (size_t i = 0; i < uuid.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = uuid[i];
    if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::optional<std::vector<std::string>> DirectFileURLDownloader::download(const std::string& source,
                                                                          const std::string& output,
                                                                          const Json& options) {
  utils::create_folder(output);
  // What downloads killed in this folder left (their temporary files, which nobody holds).
  remove_abandoned_temporaries(output, &is_temporary_file_name);
  const std::string saved_path = path_in_folder(output, temporary_file_name());
  // Held for the whole call, so that no other download takes the file for abandoned.
  const HeldTemporary held(saved_path);
  // Every way out but success removes the temporary file: a failed, refused or interrupted
  // download leaves nothing behind.
  try {
    CallState state;
    const std::string final_path =
        with_retries([&] { return execute_download(source, saved_path, options, state); });
    std::error_code code;
    std::filesystem::rename(saved_path, final_path, code);
    if (code) throw OSError(code.value(), saved_path);
    return std::vector<std::string>{final_path};
  } catch (...) {
    cleanup_file_on_error(saved_path);
    throw;
  }
}

std::string DirectFileURLDownloader::execute_download(const std::string& source, const std::string& saved_path,
                                                      const Json& options, CallState& state) const {
  http::Request request;
  request.url = source;
  const std::optional<double> configured = retry_config().timeout;
  // Without a configured time-out an attempt still ends when the server stops sending.
  const double bound = configured ? *configured : stall_timeout_;
  request.timeout_seconds = bound;
  request.connect_timeout_seconds = bound;
  request.read_timeout_seconds = bound;
  require_minimum_rate(request, min_bytes_per_second_, bound);
  request.buffer_size = stream_buffer_size_;
  const std::string ca_certs_path = option_text(options, "ca_certs_path");
  if (!ca_certs_path.empty()) {
    request.ca_file = ca_certs_path;
    logger().info("Using CA certificates file: %s", ca_certs_path);
  }
  const std::uint64_t downloaded_bytes = file_size_or_zero(saved_path);
  if (downloaded_bytes > 0) {
    request.headers.push_back({"Range", "bytes=" + std::to_string(downloaded_bytes) + "-"});
    logger().info("Attempting to resume from " + std::to_string(downloaded_bytes) + " bytes");
  }

  BodyFile file(saved_path);
  bool head_seen = false;
  bool already_complete = false;
  // After a 206: the size the file must reach, and the size it starts from.
  std::optional<std::uint64_t> expected_size;
  std::uint64_t file_bytes = 0;
  // The length the answer declares for its body, and what has come of it.
  std::optional<std::uint64_t> declared_body;
  std::uint64_t body_bytes = 0;
  const std::string address = http::redact_url(source);
  auto too_large = [&](const std::string& what) {
    return http::RequestError(http::RequestError::Kind::BodyTooLarge, "GET " + address + " failed: " + what);
  };
  auto over_limit = [&]() {
    return too_large("the file exceeds the size limit of " + std::to_string(max_file_size_) + " bytes");
  };
  http::Response head;
  http::StreamHandlers handlers;
  handlers.on_head = [&](const http::Response& answer) {
    head_seen = true;
    head = answer;
    if (answer.status == 416 && downloaded_bytes > 0) {
      // The held bytes may already be the whole file (the answer that brought them was cut
      // after its last byte): the server then names the full length, and the file is kept.
      const std::string* range_header = answer.header("Content-Range");
      const auto range = range_header ? parse_content_range(*range_header) : std::nullopt;
      if (range && !range->satisfied && range->complete_length == downloaded_bytes) {
        already_complete = true;
        return;
      }
    }
    http::raise_for_status(answer);
    bool append = false;
    if (answer.status == 206) {
      // Only a range that starts where the held bytes end continues the file; one from the
      // first byte replaces it; any other would corrupt it, so the attempt starts over.
      const std::string* range_header = answer.header("Content-Range");
      const auto range = range_header ? parse_content_range(*range_header) : std::nullopt;
      const bool continues = range && range->satisfied && range->first == downloaded_bytes;
      const bool restarts = range && range->satisfied && range->first == 0;
      if (!continues && !restarts) {
        file.open(false);
        file.close();
        throw http::RequestError(http::RequestError::Kind::Protocol,
                                 "GET " + http::redact_url(source) + " answered the range " +
                                     (range_header ? base::quoted_literal(*range_header) : std::string("(none)")) +
                                     " for a file held up to byte " + std::to_string(downloaded_bytes));
      }
      append = continues && downloaded_bytes > 0;
      expected_size = range->complete_length;
      file_bytes = append ? downloaded_bytes : 0;
    }
    declared_body = declared_body_length(answer);
    // A size the server announces beyond the limit fails before a byte is written.
    if ((declared_body && *declared_body > max_file_size_ - std::min(file_bytes, max_file_size_)) ||
        (expected_size && *expected_size > max_file_size_))
      throw over_limit();
    file.open(append);
  };
  handlers.on_body = [&](std::string_view piece) {
    if (already_complete) return;
    body_bytes += piece.size();
    if (declared_body && body_bytes > *declared_body)
      throw too_large("the body runs past its declared length of " + std::to_string(*declared_body) + " bytes");
    if (piece.size() > max_file_size_ - std::min(file_bytes, max_file_size_)) throw over_limit();
    file.write(piece);
    file_bytes += piece.size();
  };

  try {
    session_->send_streamed(request, handlers);
  } catch (const http::HTTPError&) {
    throw;
  } catch (const http::RequestError& error) {
    // Silence or a trickle in the middle of the body is a broken connection (retried). Silence
    // before the answer is too, unless the caller set the time-out and so asked for it to end the
    // download.
    if (error.kind() == http::RequestError::Kind::Timeout && (head_seen || !configured))
      throw http::RequestError(http::RequestError::Kind::Connection, error.what());
    throw;
  }
  file.close();
  if (!already_complete && declared_body && body_bytes < *declared_body)
    // Cut off before its end: a broken transfer, which the next attempt resumes.
    throw http::RequestError(http::RequestError::Kind::Protocol,
                             "GET " + address + " sent " + std::to_string(body_bytes) + " of the " +
                                 std::to_string(*declared_body) + " bytes its answer declared");
  if (expected_size && file_bytes != *expected_size) {
    // A range that stops short leaves the rest to the next attempt; a file that grew past the
    // length the server names cannot be continued and starts over.
    if (file_bytes > *expected_size) {
      file.open(false);
      file.close();
    }
    throw http::RequestError(http::RequestError::Kind::Protocol,
                             "GET " + http::redact_url(source) + " sent the file up to byte " +
                                 std::to_string(file_bytes) + " of " + std::to_string(*expected_size));
  }

  const std::string extension = option_text(options, "extension");
  if (!extension.empty()) {
    const std::string dotted = extension.front() == '.' ? extension : "." + extension;
    std::string result = with_suffix(saved_path, dotted);
    logger().debug("File extension provided from kwargs: " + dotted);
    return result;
  }
  std::string from_headers;
  if (already_complete) from_headers = state.header_extension.empty() ? std::string(UNKNOWN_EXTENSION) : state.header_extension;
  else {
    from_headers = file_extension_from_response(head);
    if (from_headers != UNKNOWN_EXTENSION) state.header_extension = from_headers;
  }
  if (from_headers != UNKNOWN_EXTENSION) {
    // A file name from the server's headers may be of any length; the name must fit the disk.
    from_headers = extension_within_name_limit(saved_path, from_headers);
    std::string result = with_suffix(saved_path, from_headers);
    logger().debug("File extension detected from response: " + from_headers);
    return result;
  }
  std::string result = detect_and_update_file_extension(saved_path);
  logger().debug("File extension detected from content: " + std::string(path_suffix(result)));
  return result;
}

std::string DirectFileURLDownloader::file_extension_from_response(const http::Response& response) const {
  const std::string* disposition_header = response.header("Content-Disposition");
  const std::string disposition = disposition_header ? *disposition_header : std::string();
  logger().debug("Response header Content-Disposition: " + disposition);
  std::string extension = extension_from_content_disposition(disposition);
  if (!extension.empty()) return extension;

  const std::string* type_header = response.header("Content-Type");
  const std::string content_type = type_header ? *type_header : std::string();
  logger().debug("Response header Content-Type: " + content_type);
  if (!content_type.empty()) {
    const std::string main_type(strip_header_space(std::string_view(content_type).substr(0, content_type.find(';'))));
    // The generic binary type says nothing; the content decides.
    if (main_type == "application/octet-stream") return std::string(UNKNOWN_EXTENSION);
    if (auto mapped = mapped_extension(main_type)) return *mapped;
    extension = platform::mimetypes::MimeTypes::system().guess_extension(main_type);
    if (!extension.empty()) return lowered_text(extension);
  }
  return std::string(UNKNOWN_EXTENSION);
}

std::string DirectFileURLDownloader::detect_and_update_file_extension(const std::string& file_path) const {
  std::string head(CONTENT_SNIFF_BYTES, '\0');
  {
    std::ifstream file(file_path, std::ios::binary);
    if (!file) throw OSError(errno ? errno : ENOENT, file_path);
    file.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(file.gcount()));
  }
  const std::string mime_type = platform::magic::mime_type_of_buffer(head);
  logger().debug("Detected mime type: " + mime_type + " for " + file_path);
  const std::string current_suffix(path_suffix(file_path));
  if (auto mapped = mapped_extension(mime_type)) {
    logger().debug("Corrected extension from " + current_suffix + " to " + *mapped);
    return with_suffix(file_path, *mapped);
  }
  const std::string known = platform::mimetypes::MimeTypes::system().guess_extension(mime_type);
  if (!known.empty()) {
    logger().debug("Corrected extension from " + current_suffix + " to " + known);
    return with_suffix(file_path, known);
  }
  logger().debug("Failed to detect file extension from content of " + file_path);
  const size_t slash = mime_type.rfind('/');
  if (slash != std::string::npos) {
    const std::string extension = "." + mime_type.substr(slash + 1);
    logger().debug("Fallback to last segment of the mime type as extension: " + extension);
    return with_suffix(file_path, extension);
  }
  logger().debug("Fallback to " + std::string(FALLBACK_EXTENSION) + " as extension");
  return with_suffix(file_path, FALLBACK_EXTENSION);
}

bool DirectFileURLDownloader::should_retry(const std::exception_ptr& error) const {
  return should_retry_with_status(error);
}

}  // namespace sorvane::downloader
