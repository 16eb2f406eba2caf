#pragma once
// Downloads one file from an address that points straight at it. The body streams to disk
// under a temporary name ("download_<seconds>_<uuid>.tmp"); an interrupted transfer resumes on
// the next attempt with a range request; the extension comes from the caller, else the
// answer's headers, else the content, and the file is renamed to it at the end. A failed
// download leaves no file behind; a killed one leaves its temporary file, which the next
// download into that folder removes (a running download holds a lock on its own). The body must match the length the answer declares, and the
// file may not grow past a size limit the caller sets.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/http_client.hpp"
#include "sorvane/common/host_overrides.hpp"
#include "sorvane/downloader/minimum_rate.hpp"
#include "sorvane/downloader/retryable_downloader.hpp"

namespace sorvane::downloader {

inline constexpr std::string_view UNKNOWN_EXTENSION = ".unknown";
inline constexpr std::string_view FALLBACK_EXTENSION = ".bin";
inline constexpr std::string_view TMP_EXTENSION = ".tmp";

// Media types answered without the platform MIME table (keys in lower case).
const std::vector<std::pair<std::string, std::string>>& MIME_TYPE_TO_EXTENSION_MAP();

// A Content-Range header of a byte range: "bytes <first>-<last>/<length or *>", or
// "bytes */<length>" when the range could not be served (satisfied == false).
struct ContentRange {
  bool satisfied = true;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::optional<std::uint64_t> complete_length;
};

// nullopt for anything else (another unit, a range that ends before it starts or past the
// length, numbers beyond 64 bits).
std::optional<ContentRange> parse_content_range(std::string_view value);

// The extension (lower case, with its dot) of the file name that a Content-Disposition header
// of attachment or inline type names; "" when it names none. The header's bytes are read one
// to one as Latin-1, as HTTP clients read header values; a name that is not UTF-8 comes back
// converted from Latin-1.
std::string extension_from_content_disposition(std::string_view value);

// `path` with the suffix of its last component replaced by `extension` (added when it has
// none). ValueError "Invalid suffix '...'" unless the extension starts with "." and is longer
// than the dot, with no path separator or NUL in it.
std::string with_suffix(const std::string& path, std::string_view extension);

// The steps of DirectFileURLDownloader that a subclass may replace; `download` runs them.
enum class DirectFileURLDownloaderStep : size_t {
  kExecuteDownload,
  kGetFileExtensionFromResponse,
  kDetectAndUpdateFileExtension,
  kCount,
};
constexpr common::StepNames<DirectFileURLDownloaderStep> step_names(DirectFileURLDownloaderStep) {
  using Step = DirectFileURLDownloaderStep;
  return {{Step::kExecuteDownload, "_execute_download"},
          {Step::kGetFileExtensionFromResponse, "_get_file_extension_from_response"},
          {Step::kDetectAndUpdateFileExtension, "_detect_and_update_file_extension"}};
}

class DirectFileURLDownloader : public RetryableDownloader {
 public:
  static constexpr size_t DEFAULT_STREAM_BUFFER_SIZE = 65536;
  // An attempt fails (and is retried) when no byte arrives for this long and the retry
  // configuration sets no time-out of its own.
  static constexpr double DEFAULT_STALL_TIMEOUT_SECONDS = 300;
  // An attempt also fails (and is retried) when it falls below the minimum rate of downloads
  // (minimum_rate.hpp), measured over spans of that length (the stall time-out, or the retry
  // configuration's time-out).
  static constexpr double DEFAULT_MIN_BYTES_PER_SECOND = downloader::DEFAULT_MIN_BYTES_PER_SECOND;
  // How much of the file the content inspection reads.
  static constexpr size_t CONTENT_SNIFF_BYTES = 8192;
  // The largest file a download may write (4 GiB): a server that sends without end, or that
  // declares more, fails the download instead of filling the disk.
  static constexpr std::uint64_t DEFAULT_MAX_FILE_SIZE = std::uint64_t{4} << 30;

  // Chunked-encoding, connection and protocol failures of the HTTP layer.
  static ExceptionClasses native_network_exceptions();

  // `logger_name`: the module of the concrete class.
  explicit DirectFileURLDownloader(size_t stream_buffer_size = DEFAULT_STREAM_BUFFER_SIZE,
                                   std::optional<RetryConfig> config = std::nullopt,
                                   ExceptionClasses network_exceptions = native_network_exceptions(),
                                   std::shared_ptr<const platform::http::HttpClient> client = nullptr,
                                   std::string logger_name = "sorvane.downloader.direct_file_url_downloader",
                                   std::uint64_t max_file_size = DEFAULT_MAX_FILE_SIZE,
                                   double min_bytes_per_second = DEFAULT_MIN_BYTES_PER_SECOND);

  // The two sizes a caller gives the constructor, checked in this order: each must be an
  // integer (TypeError "<name> must be an integer"; a truth value is none) and positive
  // (ValueError). A size beyond 64 bits stands for no limit and is brought down to the largest
  // the type holds; the transfer then reads in buffers of the largest size it takes.
  struct Sizes {
    size_t stream_buffer_size = DEFAULT_STREAM_BUFFER_SIZE;
    std::uint64_t max_file_size = DEFAULT_MAX_FILE_SIZE;
  };
  static Sizes check_sizes(const Json& stream_buffer_size, const Json& max_file_size);

  size_t stream_buffer_size() const { return stream_buffer_size_; }
  // Bytes the downloaded file may hold at most; ValueError unless positive.
  std::uint64_t max_file_size() const { return max_file_size_; }
  void set_max_file_size(std::uint64_t bytes);
  double stall_timeout() const { return stall_timeout_; }
  // ValueError unless positive and finite.
  void set_stall_timeout(double seconds);
  // The lowest average rate an attempt must keep up; 0 leaves only the rule of silence.
  double min_bytes_per_second() const { return min_bytes_per_second_; }
  // ValueError unless finite and not negative.
  void set_min_bytes_per_second(double bytes);

  // Options read: "ca_certs_path" (CA bundle to verify the server with) and "extension" (the
  // file's extension, with or without its dot; skips detection). Returns the one path written.
  std::optional<std::vector<std::string>> download(const std::string& source, const std::string& output,
                                                   const Json& options) override;

  // What the attempts of one download share: the extension the headers of an earlier answer
  // gave, for an answer that carries no headers of the file (a 416 to a complete file).
  struct CallState {
    std::string header_extension;
  };

  // One attempt into `saved_path` (resuming from its size); returns the path the file is to
  // get, the file itself still under `saved_path`. A body that runs past the Content-Length its
  // answer declares, or a file that would pass max_file_size (also when the answer declares
  // such a size), fails with RequestError BodyTooLarge, which is not retried; a body that ends
  // short of its declared length fails as a broken transfer (Protocol), which the next attempt
  // resumes. A write error (a full disk) raises OSError, which is not retried either.
  virtual std::string execute_download(const std::string& source, const std::string& saved_path,
                                       const Json& options, CallState& state) const;

  // The extension the headers give, or UNKNOWN_EXTENSION.
  virtual std::string file_extension_from_response(const platform::http::Response& response) const;

  // `file_path` with the extension its first bytes show (libmagic), ".bin" as the last resort.
  virtual std::string detect_and_update_file_extension(const std::string& file_path) const;

  // A status error: whether its status is retryable; otherwise the class test.
  bool should_retry(const std::exception_ptr& error) const override;

  // "download_<unix seconds>_<uuid4>.tmp"
  static std::string temporary_file_name();
  // Whether a file name has that form; a download removes such files of its output folder that
  // no running download holds.
  static bool is_temporary_file_name(std::string_view name);

 private:
  size_t stream_buffer_size_;
  std::uint64_t max_file_size_;
  double stall_timeout_ = DEFAULT_STALL_TIMEOUT_SECONDS;
  double min_bytes_per_second_ = DEFAULT_MIN_BYTES_PER_SECOND;
  std::shared_ptr<const platform::http::HttpClient> session_;
};

}  // namespace sorvane::downloader
