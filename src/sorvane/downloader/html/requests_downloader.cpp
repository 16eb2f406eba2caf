/*
 * Turns one page address into a JSON file on disk. A call to download settles its options against
 * the instance's values, picks or renews the retrying session, sends the GET, converts the body,
 * shortens the file name and saves. On a failure from the request onwards it cleans up and
 * rethrows. Session creation, conversion and cleanup go through common::call_step, so the entries
 * of kStepTable are the ones that run. Calls share max_retries_ and session_, and session_mutex_
 * is held only for short reads and swaps, not during a request.
 */
#include "sorvane/downloader/html/requests_downloader.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/url/url_join.hpp"
#include "sorvane/downloader/html/utils/web_utils.hpp"
#include "sorvane/downloader/integer_argument.hpp"
#include "sorvane/downloader/minimum_rate.hpp"
#include "sorvane/downloader/partial_file.hpp"
#include "base/errors.hpp"
#include "sorvane/model/element_metadata.hpp"
#include "sorvane/utils/file_utils.hpp"
#include "base/local_time.hpp"
#include "base/python_text.hpp"
#include "base/utf8.hpp"

namespace sorvane::downloader::html {

namespace http = platform::http;

namespace {

constexpr size_t kMaxFileNameBytes = 255;

// UTF-8 text with every byte that is not part of a valid sequence dropped.
std::string drop_invalid_utf8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t pos = 0; pos < bytes.size();) {
    char32_t code = 0;
    const size_t length = sorvane::base::decode_utf8(bytes, pos, code);
    // A length of 0 means that no sequence starts here. Only one byte is skipped, so a good
    // character right after a bad byte survives: "a", 0xFF, "b" becomes "ab".
    if (length == 0) {
      ++pos;
      continue;
    }
    out.append(bytes, pos, length);
    pos += length;
  }
  return out;
}

std::optional<Proxies> proxies_from_json(const Json& value) {
  // An explicit null yields no proxies, which in download differs from leaving the option out:
  // null switches the instance's proxies off for that call.
  if (value.is_null()) return std::nullopt;
  if (!value.is_object()) throw TypeError("proxies must be a dict of scheme to proxy address");
  Proxies out;
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (!it.value().is_string()) throw TypeError("proxy addresses must be text");
    out.emplace_back(it.key(), it.value().get<std::string>());
  }
  return out;
}

std::optional<double> timeout_from_json(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_number() || value.is_boolean()) throw TypeError("timeout must be a number or None");
  return RequestsDownloader::check_timeout(value.get<double>());
}

}  // namespace

// Entry names are compared exactly, and the order of the entries matters only between two with the
// same name, where the first wins.
std::string select_proxy(const std::string& url, const Proxies& proxies) {
  std::string scheme, host;
  try {
    const auto parts = platform::url::parse(url);
    scheme = parts.scheme;
    // Cuts user information off the network location. The last "@" is the separator, so a password
    // that itself holds "@" is removed whole; a port stays part of the host.
    host = parts.netloc.substr(parts.netloc.rfind('@') == std::string::npos ? 0 : parts.netloc.rfind('@') + 1);
  } catch (const ValueError&) {
  }
  for (const std::string& key : {scheme + "://" + host, scheme, "all://" + host, std::string("all")})
    for (const auto& [name, proxy] : proxies)
      if (name == key) return proxy;
  return "";
}

std::string fit_file_name(const std::string& stem, const std::string& extension, size_t keep_tail) {
  // Sizes are bytes, not characters. A stem shorter than keep_tail is returned as it is, which
  // also keeps the subtraction below from wrapping around.
  if (stem.size() + extension.size() <= kMaxFileNameBytes || stem.size() < keep_tail) return stem;
  std::string head = stem.substr(0, stem.size() - keep_tail);
  const std::string tail = stem.substr(stem.size() - keep_tail);
  // Drops one character of the head per round. With 119 three-byte characters, a 9-byte tail and
  // ".json", the head shrinks from 357 to 240 bytes, since 240 + 9 + 5 = 254 fits and 243 would
  // give 257.
  while (!head.empty() && head.size() + tail.size() + extension.size() > kMaxFileNameBytes) {
    // Steps back over continuation bytes (10xxxxxx) to the lead byte, so that the resize removes a
    // whole character and leaves valid UTF-8.
    size_t cut = head.size() - 1;
    while (cut > 0 && (static_cast<unsigned char>(head[cut]) & 0xc0) == 0x80) --cut;
    head.resize(cut);
  }
  return head + tail;
}

int RequestsDownloader::check_max_retries(const Json& max_retries) {
  const auto retries = IntegerArgument::of(max_retries);
  if (!retries) throw TypeError("max_retries must be an integer");
  // clamped turns a negative value into 0, so negatives pass this test and get their own message
  // below. An integer beyond 64 bits is saturated and therefore caught here, quoted with its full
  // digits.
  if (retries->clamped(std::numeric_limits<std::uint64_t>::max()) > MAX_RETRIES_LIMIT)
    throw ValueError("max_retries must be an integer from 0 to " + std::to_string(MAX_RETRIES_LIMIT) + ", got " +
                     retries->text());
  if (retries->negative()) throw ValueError("max_retries must be 0 or more, got " + retries->text());
  return static_cast<int>(retries->clamped(MAX_RETRIES_LIMIT));
}

// NaN fails the comparison with 0 and infinity fails isfinite, so both are refused along with 0
// and negative values.
double RequestsDownloader::check_timeout(double seconds) {
  // 0 or less would leave the request without a bound, where a caller asked for one.
  if (!(seconds > 0) || !std::isfinite(seconds))
    throw ValueError("timeout must be None or a finite number of seconds above 0, got " + sorvane::base::real_literal(seconds));
  return seconds;
}

RequestsDownloader::RequestsDownloader(int max_retries, std::optional<double> timeout, std::optional<Proxies> proxies)
    : max_retries_(max_retries),
      timeout_(timeout ? std::optional<double>(check_timeout(*timeout)) : std::nullopt),
      proxies_(std::move(proxies)),
      logger_(platform::logging::LoggerManager().get_logger("sorvane.downloader.html.requests_downloader")) {
  // Must come before the session is built, because create_session_with_retry copies max_retries_
  // into the session's rules.
  if (max_retries_ < 0) throw ValueError("max_retries must be 0 or more, got " + std::to_string(max_retries_));
  session_ = create_session_with_retry();
}

// Hands out a shared pointer copied under the lock, so a caller's session stays alive even when
// another call replaces session_ meanwhile.
std::shared_ptr<RetrySession> RequestsDownloader::session() const {
  std::lock_guard lock(session_mutex_);
  return session_;
}

std::shared_ptr<RetrySession> RequestsDownloader::create_session_with_retry() const {
  auto session = std::make_shared<RetrySession>();
  session->rules.total = max_retries_;
  // Too many requests and server-side failures may pass with time, so they are worth repeating.
  // Other error statuses, such as 404, are not in the list.
  session->rules.status_forcelist = {429, 500, 502, 503, 504};
  session->rules.allowed_methods = {"GET", "HEAD"};
  session->rules.backoff_factor = 1;
  session->client = std::make_shared<http::HttpSession>();
  return session;
}

Json RequestsDownloader::convert_to_json(const std::string& url, const std::string& html_content) {
  // The time stamp is taken here, so it records when the body was converted, not when the request
  // was sent.
  const model::ElementMetadata metadata(url, std::string(model::HTML), sorvane::base::local_time_stamp());
  Json out = Json::object();
  out["element_metadata"] = metadata.model_dump();
  out["content"] = drop_invalid_utf8(html_content);
  return out;
}

// Gives the static conversion a member signature that the step table can hold, with the body and
// the result in their own types.
WebPageRecord RequestsDownloader::convert_to_json_step(const std::string& url, const PageBytes& html_content) const {
  return {convert_to_json(url, html_content.bytes)};
}

void RequestsDownloader::cleanup_file_on_error(const std::optional<common::LocalPath>& saved_path) const {
  // An empty saved_path means the failure came before a file was saved. A failed removal is logged
  // instead of thrown, so that download can rethrow the error that brought it here.
  if (!saved_path || !downloader::path_exists(saved_path->path)) return;
  // The failure goes with the line, so the host's handlers show its traceback.
  if (const auto failure = downloader::unlink_file(saved_path->path))
    logger_.log_failure(platform::logging::Level::Warning, std::make_exception_ptr(*failure),
                        "Failed to delete file " + saved_path->path + ": " + failure->what());
}

std::optional<std::vector<std::string>> RequestsDownloader::download(const std::string& source,
                                                                     const std::string& output, const Json& options) {
  const bool has_options = options.is_object();
  // The presence of the key decides, not its value: a null time-out lifts the instance's limit for
  // this call, while a missing key keeps it.
  const std::optional<double> timeout =
      has_options && options.contains("timeout") ? timeout_from_json(options.at("timeout")) : timeout_;
  int max_retries = max_retries_;
  if (has_options && options.contains("max_retries")) {
    const Json& value = options.at("max_retries");
    // The type test comes first, so the range tests read integers only. A fraction such as 3.0 or
    // a text is refused with the same ValueError.
    if (!value.is_number_integer() || value.get<long long>() < 0 || value.get<long long>() > MAX_RETRIES_LIMIT)
      throw ValueError("max_retries must be an integer from 0 to " + std::to_string(MAX_RETRIES_LIMIT) + ", got " +
                       value.dump());
    max_retries = value.get<int>();
  }
  const std::optional<Proxies> proxies =
      has_options && options.contains("proxies") ? proxies_from_json(options.at("proxies")) : proxies_;
  bool renew = false;
  {
    // Comparing and storing under one lock lets just one of several racing calls see a given
    // change. With 3 stored, a call asking for 5 renews the session, and later calls use 5 by
    // default. The store must precede create_session_with_retry, which reads max_retries_.
    std::lock_guard lock(session_mutex_);
    renew = max_retries != max_retries_;
    max_retries_ = max_retries;
  }
  std::shared_ptr<RetrySession> session;
  if (renew) {
    // The step runs outside the lock: a replacement may take its time or call back into us.
    session = common::call_step<&RequestsDownloader::create_session_with_retry>(*this);
    // Checked before the assignment below, so a replaced step that returns nothing cannot leave
    // session_ empty for other calls.
    if (!session || !session->client) throw TypeError("_create_session_with_retry returned None, expected Session");
    std::lock_guard lock(session_mutex_);
    session_ = session;
  } else {
    session = this->session();
  }

  // Declared outside the try so that the handler can see it; it is set only once save_to_json has
  // returned a path.
  std::optional<common::LocalPath> saved_path;
  try {
    logger_.info("Downloading HTML content from: " + source);
    http::Request request;
    request.url = source;
    // 0 stands for no time limit.
    request.connect_timeout_seconds = timeout ? *timeout : 0;
    request.read_timeout_seconds = timeout ? *timeout : 0;
    request.max_body_bytes = MAX_PAGE_BYTES;
    // Without a time-out silence may last, but a trickle may not hold the call for ever.
    require_minimum_rate(request, DEFAULT_MIN_BYTES_PER_SECOND, timeout);
    if (proxies) request.proxy = select_proxy(source, *proxies);
    const http::Response response = http::send_with_retries(*session->client, request, session->rules);
    // Comes before the conversion, so an answer with an error status is not saved as page content.
    http::raise_for_status(response);
    const Json json_result =
        common::call_step<&RequestsDownloader::convert_to_json_step>(*this, source, PageBytes{response.body}).value;
    // The 9 kept bytes are the "_" and 8 random digits that generate_filename_from_url appends, so
    // shortening eats into the address part and names stay distinct. The cut is needed because 128
    // characters can take far more than 255 bytes.
    const std::string filename = fit_file_name(utils::generate_filename_from_url(source), ".json", 9);
    // clean_url lets a null byte through, and the operating system would end the path at it.
    if (filename.find('\0') != std::string::npos) throw ValueError("embedded null byte");
    const std::string filepath = sorvane::utils::save_to_json(json_result, output, filename);
    saved_path = common::LocalPath{filepath};
    logger_.info("Successfully downloaded HTML content from: " + source);
    return std::vector<std::string>{filepath};
  } catch (const std::exception& error) {
    common::call_step<&RequestsDownloader::cleanup_file_on_error>(*this, saved_path);
    logger_.error("Failed to download HTML content from " + source + ": " + error.what());
    // Rethrows the same exception object, so the caller sees its original type.
    throw;
  }
}

}  // namespace sorvane::downloader::html
