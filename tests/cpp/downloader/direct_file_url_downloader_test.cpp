// The header, name and content rules of the direct file downloader, without a network.

#include "sorvane/downloader/direct_file_url_downloader.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>

#include "sorvane/downloader/download_paths.hpp"
#include "base/errors.hpp"

namespace sorvane::downloader {
namespace {

namespace http = platform::http;

TEST(ParseContentRange, ReadsRangesAndRefusesTheRest) {
  struct Case {
    const char* value;
    bool valid;
    bool satisfied;
    std::uint64_t first, last;
    std::optional<std::uint64_t> length;
  };
  const Case cases[] = {
      {"bytes 0-499/1234", true, true, 0, 499, 1234},
      {"bytes 102400-204799/204800", true, true, 102400, 204799, 204800},
      {"BYTES  5-9/*", true, true, 5, 9, std::nullopt},
      {" bytes 7-7/8 ", true, true, 7, 7, 8},
      {"bytes */204800", true, false, 0, 0, 204800},
      {"bytes */*", false, false, 0, 0, std::nullopt},
      {"bytes 9-5/10", false, false, 0, 0, std::nullopt},
      {"bytes 0-10/10", false, false, 0, 0, std::nullopt},  // the last byte lies past the length
      {"bytes 0-/10", false, false, 0, 0, std::nullopt},
      {"bytes -5/10", false, false, 0, 0, std::nullopt},
      {"bytes=0-5/10", false, false, 0, 0, std::nullopt},
      {"items 0-5/10", false, false, 0, 0, std::nullopt},
      {"bytes 0-5", false, false, 0, 0, std::nullopt},
      {"bytes 0-99999999999999999999/100000000000000000000", false, false, 0, 0, std::nullopt},  // beyond 64 bits
      {"bytes 1-2/3x", false, false, 0, 0, std::nullopt},
      {"", false, false, 0, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto range = parse_content_range(c.value);
    ASSERT_EQ(range.has_value(), c.valid) << c.value;
    if (!range) continue;
    EXPECT_EQ(range->satisfied, c.satisfied) << c.value;
    EXPECT_EQ(range->first, c.first) << c.value;
    EXPECT_EQ(range->last, c.last) << c.value;
    EXPECT_EQ(range->complete_length, c.length) << c.value;
  }
}

TEST(ExtensionFromContentDisposition, FollowsTheFileNameParameter) {
  const std::pair<std::string, std::string> cases[] = {
      {"attachment; filename=\"Report.PDF\"", ".pdf"},
      {"inline; filename=notes.txt", ".txt"},
      {"ATTACHMENT; FILENAME=a.CSV", ".csv"},
      {"attachment; filename*=UTF-8''r%C3%A9sum%C3%A9.DOCX", ".docx"},
      {"attachment; filename*=utf-8''\"q.xlsx\"", ".xlsx"},
      {"attachment; filename='single.pptx'", ".pptx"},
      // The first file-name parameter decides, plain or starred.
      {"attachment; filename=\"first.pdf\"; filename*=UTF-8''second.txt", ".pdf"},
      {"attachment; filename*=UTF-8''second.txt; filename=\"first.pdf\"", ".txt"},
      // No usable name: the headers' next rule decides.
      {"attachment", ""},
      {"attachment; filename=\"noextension\"", ""},
      {"attachment; filename=", ""},
      {"attachment; filename=\"\"", ""},
      {"attachment; filename=.hidden", ""},
      {"attachment; filename=trailing.", ""},
      // Neither attachment nor inline: not searched.
      {"form-data; name=\"f\"; filename=\"x.pdf\"", ""},
      // The last path component counts; a run stops at ";", "," and white space.
      {"attachment; filename=\"dir.v2/archive.tar.GZ\"", ".gz"},
      {"attachment; filename=a.pdf,b.txt", ".pdf"},
      {"attachment; filename=\"x.pdf/\"", ".pdf"},
      // An unclosed quote starts a bare value.
      {"attachment; filename=\"broken.zip", ".zip"},
      // Surrounding white space of the name is dropped.
      {"attachment; filename=\"  spaced.md  \"", ".md"},
      // Bytes that are not UTF-8 are read as Latin-1, so the result is always UTF-8.
      {"attachment; filename=\"f.\xC9T\"", ".\xC3\xA9t"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(extension_from_content_disposition(value), expected) << value;
}

TEST(WithSuffix, ReplacesOrAddsAndRefusesBadSuffixes) {
  EXPECT_EQ(with_suffix("out/download_1_u.tmp", ".pdf"), "out/download_1_u.pdf");
  EXPECT_EQ(with_suffix("out/name", ".bin"), "out/name.bin");
  EXPECT_EQ(with_suffix("out.d/archive.tar.gz", ".zip"), "out.d/archive.tar.zip");
  EXPECT_EQ(with_suffix("x.tmp", ".PDF"), "x.PDF");
  for (const char* bad : {"", ".", "pdf", "./x", ".a/b", ".a\\b"})
    EXPECT_THROW(with_suffix("out/x.tmp", bad), ValueError) << bad;
  EXPECT_THROW(with_suffix("out/x.tmp", std::string_view(".p\0f", 4)), ValueError);
  try {
    with_suffix("x.tmp", ".");
    FAIL();
  } catch (const ValueError& error) {
    EXPECT_STREQ(error.what(), "Invalid suffix '.'");
  }
}

TEST(ExtensionWithinNameLimit, CutsBetweenCharactersToTheFileSystemsLimit) {
  const std::string folder = std::filesystem::temp_directory_path().string();
  const std::string path = folder + "/download_1700000000_" + std::string(36, 'u') + ".tmp";
  const size_t stem = 9 + 10 + 1 + 36;
  const size_t longest = static_cast<size_t>(::pathconf(folder.c_str(), _PC_NAME_MAX));
  const std::string e_acute = "\xC3\xA9";
  std::string accents = ".a";
  for (int i = 0; i < 150; ++i) accents += e_acute;
  const std::tuple<std::string, std::string> cases[] = {
      {".pdf", ".pdf"},
      {"." + std::string(longest - stem - 1, 'x'), "." + std::string(longest - stem - 1, 'x')},  // just fits
      {"." + std::string(300, 'x'), "." + std::string(longest - stem - 1, 'x')},
      // A character the cut would split is left out whole.
      {accents, accents.substr(0, (longest - stem) % 2 == 0 ? longest - stem : longest - stem - 1)},
  };
  for (const auto& [extension, expected] : cases) EXPECT_EQ(extension_within_name_limit(path, extension), expected);
  // A stem that leaves no room keeps the extension: the file system's own error tells.
  const std::string long_stem = folder + "/" + std::string(longest, 's') + ".tmp";
  EXPECT_EQ(extension_within_name_limit(long_stem, ".pdf"), ".pdf");
}

TEST(PathInFolder, PrintsLikeTheHostsPaths) {
  const std::tuple<std::string, std::string> cases[] = {
      {"out", "out/f"}, {"out/", "out/f"}, {"./out//a/.", "out/a/f"}, {".", "f"}, {"", "f"},
      {"/tmp/x", "/tmp/x/f"}, {"/", "/f"}, {"//srv/x", "//srv/x/f"}, {"///srv", "/srv/f"},
  };
  for (const auto& [folder, expected] : cases) EXPECT_EQ(path_in_folder(folder, "f"), expected) << folder;
}

http::Response answer(std::vector<http::Header> headers) {
  http::Response response;
  response.status = 200;
  response.headers = std::move(headers);
  return response;
}

TEST(DirectFileURLDownloader, ExtensionFromHeaders) {
  const DirectFileURLDownloader downloader;
  const std::pair<std::vector<http::Header>, std::string> cases[] = {
      {{}, ".unknown"},
      {{{"Content-Type", "application/pdf"}}, ".pdf"},
      {{{"content-type", "APPLICATION/PDF; charset=binary"}}, ".pdf"},
      {{{"Content-Type", "application/octet-stream"}}, ".unknown"},
      {{{"Content-Type", " application/octet-stream ; x=1"}}, ".unknown"},
      // Only the exact lower-case generic type defers; other cases go to the table.
      {{{"Content-Type", "Application/Octet-Stream"}}, ".bin"},
      {{{"Content-Type", "APPLICATION/VND.OPENXMLFORMATS-OFFICEDOCUMENT.WORDPROCESSINGML.DOCUMENT; q=1"}}, ".docx"},
      {{{"Content-Type", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"}}, ".xlsx"},
      {{{"Content-Type", "application/vnd.openxmlformats-officedocument.presentationml.presentation"}}, ".pptx"},
      {{{"Content-Type", "image/jpeg"}}, ".jpg"},
      {{{"Content-Type", "application/x-made-up"}}, ".unknown"},
      {{{"Content-Type", ""}}, ".unknown"},
      // The file name of the disposition wins over the type; without one the type decides.
      {{{"Content-Type", "text/html"}, {"Content-Disposition", "attachment; filename=\"r.PDF\""}}, ".pdf"},
      {{{"Content-Type", "text/csv"}, {"Content-Disposition", "attachment"}}, ".csv"},
  };
  for (const auto& [headers, expected] : cases) {
    std::string described;
    for (const auto& header : headers) described += header.name + ": " + header.value + "; ";
    EXPECT_EQ(downloader.file_extension_from_response(answer(headers)), expected) << described;
  }
}

class ContentDetection : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("sorvane_direct_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string write(const std::string& content) {
    const auto path = (folder_ / "download_1_x.tmp").string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  std::filesystem::path folder_;
};

TEST_F(ContentDetection, NamesTheFileByItsFirstBytes) {
  const DirectFileURLDownloader downloader;
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\1\0\0\0\1\x08\x02\0\0\0\x90wS\xde", 33);
  const std::pair<std::string, std::string> cases[] = {
      {"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\n", ".pdf"},
      {png, ".png"},
      {"plain words of text\n", ".txt"},
      // libmagic names empty content "application/x-empty": no table knows it, so its last segment.
      {"", ".x-empty"},
  };
  for (const auto& [content, expected] : cases) {
    const std::string path = write(content);
    EXPECT_EQ(downloader.detect_and_update_file_extension(path), (folder_ / ("download_1_x" + expected)).string());
  }
  EXPECT_THROW(downloader.detect_and_update_file_extension((folder_ / "absent.tmp").string()), OSError);
}

// A server, without a network, that answers every request with a 4 MiB body of no declared
// length.
class LongBodyClient : public http::HttpClient {
 public:
  http::Response send_streamed(const http::Request& request, const http::StreamHandlers& handlers) const override {
    ++calls;
    http::Response head;
    head.status = 200;
    head.url = request.url;
    head.headers = {{"Content-Type", "application/pdf"}};
    handlers.on_head(head);
    const std::string piece(65536, 'x');
    for (int i = 0; i < 64; ++i) handlers.on_body(piece);
    return head;
  }
  mutable int calls = 0;
};

// Files of this process may not grow past `bytes` while it lives: a write past that fails as on
// a full disk (EFBIG instead of ENOSPC), and the signal that would end the process is ignored.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    ok_ = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_handler_);
  }
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  void (*previous_handler_)(int) = nullptr;
  bool ok_ = false;
};

class DownloadFolder : public ContentDetection {};

TEST_F(DownloadFolder, AWriteErrorFailsTheDownloadAtOnceAndRemovesThePartialFile) {
  auto client = std::make_shared<LongBodyClient>();
  DirectFileURLDownloader downloader(DirectFileURLDownloader::DEFAULT_STREAM_BUFFER_SIZE, std::nullopt,
                                     DirectFileURLDownloader::native_network_exceptions(), client);
  const std::string output = (folder_ / "out").string();
  std::filesystem::create_directories(output);
  int error_number = 0;
  {
    FileSizeLimit limit(1 << 20);
    ASSERT_TRUE(limit.ok());
    try {
      downloader.download("http://127.0.0.1/f", output, Json::object());
      ADD_FAILURE() << "the download succeeded";
    } catch (const OSError& error) {
      error_number = error.error_number();
    }
  }
  EXPECT_EQ(error_number, EFBIG);
  EXPECT_EQ(client->calls, 1);  // a full disk is not a network failure to retry
  EXPECT_TRUE(std::filesystem::is_empty(output));

  // The same download without the limit goes through: the failure above was the write's.
  const auto written = downloader.download("http://127.0.0.1/f", output, Json::object());
  ASSERT_TRUE(written && written->size() == 1);
  EXPECT_EQ(std::filesystem::file_size(written->front()), 64u * 65536u);
}

TEST(DirectFileURLDownloader, TemporaryNamesAreUniqueWithOneSuffix) {
  const std::regex form("download_[0-9]+_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.tmp");
  const std::string first = DirectFileURLDownloader::temporary_file_name();
  EXPECT_TRUE(std::regex_match(first, form)) << first;
  EXPECT_NE(first, DirectFileURLDownloader::temporary_file_name());
}

TEST(DirectFileURLDownloader, SizeLimitMustBePositive) {
  DirectFileURLDownloader downloader;
  EXPECT_EQ(downloader.max_file_size(), std::uint64_t{4} << 30);
  EXPECT_THROW(downloader.set_max_file_size(0), ValueError);
  downloader.set_max_file_size(1);
  EXPECT_EQ(downloader.max_file_size(), 1u);
}

TEST(DirectFileURLDownloader, StallTimeOutMustBePositive) {
  DirectFileURLDownloader downloader;
  EXPECT_EQ(downloader.stall_timeout(), 300);
  for (double bad : {0.0, -1.0, std::nan(""), 1.0 / 0.0}) EXPECT_THROW(downloader.set_stall_timeout(bad), ValueError);
  downloader.set_stall_timeout(0.5);
  EXPECT_EQ(downloader.stall_timeout(), 0.5);
}

}  // namespace
}  // namespace sorvane::downloader
