#pragma once
// Speech-to-text converters: a contract and two services spoken to over HTTP.

#include <memory>
#include <string>
#include <vector>

#include "base/step_names.hpp"
#include "platform/http/http_client.hpp"
#include "platform/multimodal/schema.hpp"

namespace sorvane::platform::multimodal {

// The steps of a speech-to-text converter that a host's subclass gives: the loaders call it.
enum class AudioToTextStep { kConvert, kCount };
constexpr common::StepNames<AudioToTextStep> step_names(AudioToTextStep) {
  return {{AudioToTextStep::kConvert, "convert"}};
}

class BaseAudioToText {
 public:
  virtual ~BaseAudioToText() = default;
  // The transcript of `source` in playback order; raises when the source cannot be served.
  virtual std::vector<AudioTranscript> convert(const std::string& source) = 0;
  // The class name, for messages.
  virtual std::string type_name() const = 0;
};

// Uploads a local audio file, or audio given as its base64 text, to a Whisper transcription service
// (POST {base_url}/v1/audio/transcriptions, multipart, bearer key).
class OpenAIWhisperAudioToText : public BaseAudioToText {
 public:
  struct Options {
    std::string api_key;
    std::string base_url;  // empty: OPENAI_BASE_URL from the environment, else the public service
    std::string model = "whisper-1";
    double timeout_seconds = 600;
  };
  explicit OpenAIWhisperAudioToText(Options options,
                                    std::shared_ptr<const http::HttpClient> client = http::default_client());

  std::vector<AudioTranscript> convert(const std::string& source) override;
  std::string type_name() const override { return "OpenAIWhisperAudioToText"; }
  const Options& options() const { return options_; }

 private:
  Options options_;
  std::shared_ptr<const http::HttpClient> client_;
};

// Fetches the timed text of a video link (GET {base_url}/api/timedtext?v=<id>&lang=<lang>&fmt=json3).
// Sources that are not video links raise ValueError, so that a chain moves on.
class YouTubeTranscriptAudioToText : public BaseAudioToText {
 public:
  struct Options {
    std::string base_url;  // empty: SORVANE_YOUTUBE_BASE_URL from the environment, else the public site
    std::string lang = "en";
    double timeout_seconds = 60;
  };
  YouTubeTranscriptAudioToText();
  explicit YouTubeTranscriptAudioToText(Options options,
                                        std::shared_ptr<const http::HttpClient> client = http::default_client());

  std::vector<AudioTranscript> convert(const std::string& source) override;
  std::string type_name() const override { return "YouTubeTranscriptAudioToText"; }
  const Options& options() const { return options_; }

  // The video id of a watch, short, embed or youtu.be link; empty when `source` is none.
  static std::string video_id_of(const std::string& source);

 private:
  Options options_;
  std::shared_ptr<const http::HttpClient> client_;
};

}  // namespace sorvane::platform::multimodal
