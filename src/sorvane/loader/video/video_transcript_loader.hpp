#pragma once
// A video file to transcript elements: the audio track is extracted as 16 kHz mono WAV and
// handed, base64-encoded, to a chain of speech-to-text converters until one succeeds; each
// transcript segment becomes one element with its start and end time and language.

#include <memory>
#include <string>
#include <vector>

#include "platform/logging/logger_manager.hpp"
#include "platform/multimodal/audio_to_text.hpp"
#include "sorvane/common/step_table.hpp"
#include "sorvane/loader/base_loader.hpp"
#include "sorvane/model/element.hpp"

namespace sorvane::loader::video {

using AudioConverters = std::vector<std::shared_ptr<platform::multimodal::BaseAudioToText>>;

class VideoTranscriptLoader : public BaseLoader {
 public:
  // An empty chain gets the default one: a Whisper converter with the key from OPENAI_API_KEY;
  // ValueError when that variable is unset or empty.
  explicit VideoTranscriptLoader(AudioConverters converters = {});

  // `source` is a local video file; the option `original_source` (when given) becomes the
  // elements' source. FileNotFoundError for a missing path, ValueError for a file that is no
  // supported video; the extraction's errors pass through unchanged.
  Json load(const std::string& source, const Json& loaded_elements, const Json& options) override;
  std::string type_name() const override { return "VideoTranscriptLoader"; }

  static AudioConverters default_converters();

  // The chain as it stands at call time.
  virtual AudioConverters audio_to_text_converters() const { return converters_; }

  // The first successful converter's transcript of the base64 audio; ValueError listing every
  // failure ("Details:") when all fail. `video_path` names the video in the log and the error.
  // The first step of `load`; the next one makes the elements.
  std::vector<platform::multimodal::AudioTranscript> transcribe_audio(const std::string& audio_base64,
                                                                              const std::string& video_path) const;
  std::vector<model::Element> convert_audio_transcripts_to_elements(
      const std::vector<platform::multimodal::AudioTranscript>& transcripts, const std::string& source) const;

  // Named after the instance's class (a host subclass gets its own name).
  platform::logging::Logger logger() const;

 private:
  AudioConverters converters_;
};

}  // namespace sorvane::loader::video

namespace sorvane::common {

template <>
inline constexpr auto kStepTable<loader::video::VideoTranscriptLoader> = step_table(
    step<&loader::video::VideoTranscriptLoader::transcribe_audio>("_transcribe_audio", {"audio_base64", "source"}),
    step<&loader::video::VideoTranscriptLoader::convert_audio_transcripts_to_elements>(
        "_convert_audio_transcripts_to_elements", {"audio_transcripts", "source"}));

}  // namespace sorvane::common
