/*
 * Covers the multimodal helpers: segment records read from JSON, video ids taken from links, image
 * bytes from base64, data URLs or HTTP, and speech to text through a Whisper endpoint. The network
 * tests run against a loopback server whose handlers are registered before it starts, so no
 * outside service is contacted. Bad input is expected to end in a typed exception.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/multimodal/audio_to_text.hpp"
#include "platform/multimodal/image_utils.hpp"
#include "platform/multimodal/schema.hpp"
#include "base/errors.hpp"
#include "base/base64.hpp"
#include "platform/http/loopback_server.hpp"

namespace sorvane::platform::multimodal {
namespace {

TEST(SegmentRecord, FillsDefaultsAndKeepsExtraKeys) {
  const Segment segment = Segment::from_json(Json::parse(R"({"segment_caption": ["a", "b"], "start": 1})"));
  EXPECT_EQ(segment.segment_caption(), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(segment.keyframes().is_null());
  // The missing keyframes field is written as an explicit null, and the extra key start follows
  // the declared fields.
  EXPECT_EQ(segment.model_dump().dump(), R"({"segment_caption":["a","b"],"keyframes":null,"start":1})");
}

TEST(SegmentRecord, RefusesBadFields) {
  for (const char* text : {R"({"segment_caption": "a"})", R"({"segment_caption": [1]})",
                           R"({"keyframes": [{"offset": 1}]})", R"({"keyframes": [{"time_offset": "1"}]})",
                           R"({"keyframes": 3})", R"([1])"})
    EXPECT_THROW(Segment::from_json(Json::parse(text)), ValidationError) << text;
  EXPECT_THROW(VideoCaptionMetadata::from_json(1, Json::array()), ValidationError);
}

TEST(YouTubeLinks, VideoIdsOfTheUsualForms) {
  EXPECT_EQ(YouTubeTranscriptAudioToText::video_id_of("https://www.youtube.com/watch?v=abcdefghijk"), "abcdefghijk");
  EXPECT_EQ(YouTubeTranscriptAudioToText::video_id_of("https://youtu.be/abcdefghijk?t=3"), "abcdefghijk");
  EXPECT_EQ(YouTubeTranscriptAudioToText::video_id_of("youtube.com/shorts/ABCDEFGHIJK"), "ABCDEFGHIJK");
  EXPECT_EQ(YouTubeTranscriptAudioToText::video_id_of("https://www.youtube.com/watch?list=x&v=abcdefghijk"),
            "abcdefghijk");
  EXPECT_EQ(YouTubeTranscriptAudioToText::video_id_of("/tmp/audio.wav"), "");
  // The host is checked as well, so a v parameter with a well-formed id on another site gives no
  // id.
  EXPECT_EQ(YouTubeTranscriptAudioToText::video_id_of("https://example.com/watch?v=abcdefghijk"), "");
}

TEST(GetImageBinary, DecodesBase64AndDataUrls) {
  const std::string bytes("\x89PNG\r\n\x1a\n", 8);
  const std::string text = base::base64_encode(bytes);
  EXPECT_EQ(get_image_binary(text).first, bytes);
  const auto [data, mime] = get_image_binary("data:image/png;base64," + text);
  EXPECT_EQ(data, bytes);
  EXPECT_EQ(mime, "image/png");
  // Five characters leave one over after a group of four, and one base64 character carries six
  // bits, less than a byte, so no padding could complete it.
  EXPECT_THROW(get_image_binary("abcde"), ValueError);
  EXPECT_THROW(get_image_binary(""), ValueError);
}

TEST(GetImageBinary, FetchesAddressesWithinTheSizeCap) {
  testing::LoopbackServer server;
  server.server.Get("/p.png", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(std::string(100, 'x'), "image/png; charset=binary");
  });
  server.server.Get("/missing", [](const httplib::Request&, httplib::Response& response) { response.status = 404; });
  server.start();
  const auto [data, mime] = get_image_binary(server.base + "/p.png");
  EXPECT_EQ(data, std::string(100, 'x'));
  // The parameter after the semicolon in the Content-Type header is dropped.
  EXPECT_EQ(mime, "image/png");
  EXPECT_THROW(get_image_binary(server.base + "/missing"), Error);
  ImageBinaryOptions small;
  // The served body has 100 bytes, ten times this cap.
  small.max_bytes = 10;
  EXPECT_THROW(get_image_binary(server.base + "/p.png", small), Error);
}

TEST(WhisperConverter, SendsMultipartAndReadsSegments) {
  testing::LoopbackServer server;
  std::string seen_authorization;
  std::string seen_model;
  std::string seen_file;
  server.server.Post("/v1/audio/transcriptions", [&](const httplib::Request& request, httplib::Response& response) {
    seen_authorization = request.get_header_value("Authorization");
    seen_model = request.get_file_value("model").content;
    seen_file = request.get_file_value("file").content;
    // The reply has no segment list, so the whole text becomes one segment that ends at the
    // duration, 2.0.
    response.set_content(R"({"text": "Hi. Bye.", "language": "en", "duration": 2.0})", "application/json");
  });
  server.start();
  const std::string path = ::testing::TempDir() + "/sorvane_whisper.wav";
  {
    // Closing the file flushes its buffer, so convert finds all eight bytes on disk.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::fputs("RIFFdata", file);
    std::fclose(file);
  }
  OpenAIWhisperAudioToText::Options options;
  options.api_key = "k";
  // The slash at the end must not be doubled when the converter appends its path, or the request
  // would miss the registered route.
  options.base_url = server.base + "/";
  OpenAIWhisperAudioToText converter(options);
  const auto transcript = converter.convert(path);
  ASSERT_EQ(transcript.size(), 1u);
  EXPECT_EQ(transcript[0].text, "Hi. Bye.");
  EXPECT_EQ(transcript[0].end_time, 2.0);
  EXPECT_EQ(seen_authorization, "Bearer k");
  EXPECT_EQ(seen_model, "whisper-1");
  EXPECT_EQ(seen_file, "RIFFdata");
  std::remove(path.c_str());
  // The file was just removed, so the same converter and path now show the missing-file case.
  EXPECT_THROW(converter.convert(path), FileNotFoundError);
}

}  // namespace
}  // namespace sorvane::platform::multimodal
