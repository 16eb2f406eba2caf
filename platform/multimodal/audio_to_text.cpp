/*
 * Turns an audio source into timed transcript pieces through two HTTP services. The Whisper
 * converter resolves the source to bytes and a file name, wraps them in a multipart body and reads
 * segments, or else one whole text, from the JSON answer. The YouTube converter takes a video id
 * from the link, requests its timed text and makes a piece of each event that has text. Both find
 * their base URL through the same helper, send through the client they were given, and raise an
 * error when the answer is not of the expected shape.
 */
#include "platform/multimodal/audio_to_text.hpp"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

#include "base/errors.hpp"
#include "base/base64.hpp"
#include "base/python_text.hpp"

namespace sorvane::platform::multimodal {

namespace {

std::string base_url_or(const std::string& configured, const char* variable, const char* fallback) {
  std::string base = configured;
  if (base.empty()) {
    const char* value = std::getenv(variable);
    base = value && *value ? value : fallback;
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string read_file(const std::string& path) {
  std::error_code ec;
  // The error_code overload returns false instead of throwing, so a missing path, a directory and
  // a failed lookup all end in the same error.
  if (!std::filesystem::is_regular_file(path, ec)) throw FileNotFoundError("Audio file not found: " + path);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw OSError(errno, path);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

std::string random_boundary() {
  // Each thread seeds its own engine once, so no lock is needed.
  static thread_local std::mt19937_64 engine{std::random_device{}()};
  std::ostringstream out;
  out << "sorvane-" << std::hex << engine() << engine();
  return out.str();
}

// Name and value are written unescaped, so the name must hold no quote or line break and the value
// must not contain the boundary. The closing line break lets the next boundary start on its own
// line.
void add_field(std::string& body, const std::string& boundary, const std::string& name, const std::string& value) {
  body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}

// Turns the parser's exception into a ValueError that names the service, which is the kind of
// error the converters raise for other unusable answers.
Json parse_json_body(const http::Response& response, const char* service) {
  try {
    return Json::parse(response.body);
  } catch (const Json::parse_error&) {
    throw ValueError(std::string(service) + " answered with a body that is not JSON");
  }
}

// Quotes and line breaks would end the header value early.
std::string safe_filename(const std::string& path) {
  // Only the last path component is sent, so the local directories stay out of the request.
  std::string name = std::filesystem::path(path).filename().string();
  for (char& c : name)
    if (c == '"' || c == '\r' || c == '\n' || c == '\\') c = '_';
  return name;
}

// Whether the text is strict standard base64: alphabet characters in whole groups of four,
// with "=" padding only at the end.
bool is_strict_base64(const std::string& text) {
  if (text.empty() || text.size() % 4 != 0) return false;
  // For "QUI=" the last other character is at index 2, so padding is 4 - 2 - 1 = 1. For "====" the
  // search gives npos and the unsigned sum wraps round to 4, which the next test refuses.
  const size_t padding = text.size() - text.find_last_not_of('=') - 1;
  if (padding > 2) return false;
  for (size_t i = 0; i < text.size() - padding; ++i) {
    // isalnum is undefined for negative values, which a plain char may hold. An '=' before the
    // padding fails the test below.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '/') return false;
  }
  return true;
}

// The file name the service is told: it infers the audio's format from the extension.
std::string name_for_audio(const std::string& audio) {
  if (audio.rfind("fLaC", 0) == 0) return "audio.flac";
  if (audio.rfind("OggS", 0) == 0) return "audio.ogg";
  // The size test guards the read of the second byte. An MPEG audio frame starts with eleven set
  // bits: 0xFF, then a byte such as 0xFB, where 0xFB & 0xE0 is 0xE0.
  if (audio.rfind("ID3", 0) == 0 || (audio.size() > 1 && static_cast<unsigned char>(audio[0]) == 0xFF &&
                                     (static_cast<unsigned char>(audio[1]) & 0xE0) == 0xE0))
    return "audio.mp3";
  return "audio.wav";
}

struct Upload {
  std::string audio;
  std::string filename;
};

// A source is the path of a local audio file or the base64 text of the audio itself.
Upload upload_of(const std::string& source) {
  std::error_code ec;
  // An existing file wins even if its name is valid base64, such as "song". Text that is neither
  // goes to read_file, which reports it as not found.
  if (!std::filesystem::is_regular_file(source, ec) && is_strict_base64(source)) {
    std::string audio = base::base64_decode(source);
    // The name is worked out before the bytes are moved away.
    std::string filename = name_for_audio(audio);
    return {std::move(audio), std::move(filename)};
  }
  return {read_file(source), safe_filename(source)};
}

}  // namespace

OpenAIWhisperAudioToText::OpenAIWhisperAudioToText(Options options, std::shared_ptr<const http::HttpClient> client)
    : options_(std::move(options)), client_(std::move(client)) {}

std::vector<AudioTranscript> OpenAIWhisperAudioToText::convert(const std::string& source) {
  const Upload upload = upload_of(source);
  const std::string boundary = random_boundary();
  std::string body;
  add_field(body, boundary, "model", options_.model);
  add_field(body, boundary, "response_format", "verbose_json");
  body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + upload.filename +
          "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
  body += upload.audio;
  // The leading line break belongs to the delimiter, not to the audio, and the trailing "--" marks
  // the end of the whole body.
  body += "\r\n--" + boundary + "--\r\n";

  http::Request request;
  request.method = "POST";
  request.url = base_url_or(options_.base_url, "OPENAI_BASE_URL", "https://api.openai.com") + "/v1/audio/transcriptions";
  request.headers.push_back({"Content-Type", "multipart/form-data; boundary=" + boundary});
  request.headers.push_back({"Accept", "application/json"});
  // Without a key the header is left out altogether, rather than sent with an empty token.
  if (!options_.api_key.empty()) request.headers.push_back({"Authorization", "Bearer " + options_.api_key});
  request.body = std::move(body);
  request.timeout_seconds = options_.timeout_seconds;
  request.max_body_bytes = 64u << 20;
  const http::Response response = client_->send(request);
  http::raise_for_status(response);
  const Json answer = parse_json_body(response, "The transcription service");
  if (!answer.is_object()) throw ValueError("The transcription service answered with an unexpected document");
  // The answer is const, and operator[] on a const object must not be given a missing key, so
  // contains is asked first. A missing language becomes null.
  const Json language = answer.contains("language") ? answer["language"] : Json();
  std::vector<AudioTranscript> out;
  // A segments array takes precedence over the plain text even when it is empty; the result is
  // then an empty list.
  if (answer.contains("segments") && answer["segments"].is_array()) {
    for (const auto& segment : answer["segments"]) {
      if (!segment.is_object()) continue;
      AudioTranscript transcript;
      transcript.start_time = segment.value("start", Json());
      transcript.end_time = segment.value("end", Json());
      transcript.lang_id = language;
      const Json text = segment.value("text", Json(""));
      // A segment whose text is missing or not a string is kept with empty text, so its times are
      // not lost.
      transcript.text = text.is_string() ? std::string(base::strip_space(text.get<std::string>())) : "";
      out.push_back(std::move(transcript));
    }
    return out;
  }
  if (!answer.contains("text") || !answer["text"].is_string())
    throw ValueError("The transcription service answered without a transcript");
  AudioTranscript whole;
  whole.start_time = 0.0;
  // Without a duration in the answer the end time stays null.
  whole.end_time = answer.value("duration", Json());
  whole.lang_id = language;
  whole.text = std::string(base::strip_space(answer["text"].get<std::string>()));
  out.push_back(std::move(whole));
  return out;
}

YouTubeTranscriptAudioToText::YouTubeTranscriptAudioToText() : YouTubeTranscriptAudioToText(Options{}) {}

YouTubeTranscriptAudioToText::YouTubeTranscriptAudioToText(Options options,
                                                           std::shared_ptr<const http::HttpClient> client)
    : options_(std::move(options)), client_(std::move(client)) {}

std::string YouTubeTranscriptAudioToText::video_id_of(const std::string& source) {
  // The id is exactly 11 characters and must be followed by the end of the text or one of ? & # /,
  // so a longer run is refused. "youtu.be/abcdefghijk?t=5" gives "abcdefghijk". In a watch link
  // other parameters may come before v.
  static const std::regex link(
      R"(^(?:https?://)?(?:www\.|m\.)?(?:youtube\.com/(?:watch\?(?:[^#]*&)?v=|shorts/|embed/|live/)|youtu\.be/)([A-Za-z0-9_-]{11})(?:[?&#/].*)?$)");
  std::smatch match;
  if (std::regex_match(source, match, link)) return match[1].str();
  return {};
}

std::vector<AudioTranscript> YouTubeTranscriptAudioToText::convert(const std::string& source) {
  const std::string id = video_id_of(source);
  if (id.empty()) throw ValueError("Not a video link: " + source);
  http::Request request;
  // The pattern limits the id to characters that need no escaping in a URL; lang is inserted as it
  // is and must already be fit for one.
  request.url = base_url_or(options_.base_url, "SORVANE_YOUTUBE_BASE_URL", "https://www.youtube.com") +
                "/api/timedtext?v=" + id + "&lang=" + options_.lang + "&fmt=json3";
  request.timeout_seconds = options_.timeout_seconds;
  request.max_body_bytes = 32u << 20;
  const http::Response response = client_->send(request);
  http::raise_for_status(response);
  // Tested before parsing, so that an empty body is reported as a missing transcript and not as
  // invalid JSON.
  if (response.body.empty()) throw ValueError("No transcript available for video " + id);
  const Json answer = parse_json_body(response, "The transcript service");
  if (!answer.is_object() || !answer.contains("events") || !answer["events"].is_array())
    throw ValueError("No transcript available for video " + id);
  std::vector<AudioTranscript> out;
  for (const auto& event : answer["events"]) {
    if (!event.is_object() || !event.contains("segs") || !event["segs"].is_array()) continue;
    std::string text;
    for (const auto& piece : event["segs"])
      if (piece.is_object() && piece.contains("utf8") && piece["utf8"].is_string()) text += piece["utf8"].get<std::string>();
    // A view into text, which must stay unchanged until the copy into the transcript below.
    const std::string_view stripped = base::strip_space(text);
    if (stripped.empty()) continue;
    // The service counts in milliseconds: a start of 1500 and a duration of 2500 give 1.5 and 4.0
    // seconds. Missing numbers count as 0.
    const double start = event.value("tStartMs", 0.0) / 1000.0;
    const double duration = event.value("dDurationMs", 0.0) / 1000.0;
    AudioTranscript transcript;
    transcript.start_time = start;
    transcript.end_time = start + duration;
    // This is the language that was asked for, not one read from the answer.
    transcript.lang_id = options_.lang;
    transcript.text = std::string(stripped);
    out.push_back(std::move(transcript));
  }
  return out;
}

}  // namespace sorvane::platform::multimodal
