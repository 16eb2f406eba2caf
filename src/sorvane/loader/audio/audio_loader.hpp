#pragma once
// Audio files and video links to transcript elements, through the first speech-to-text
// converter of a chain that succeeds.

#include <memory>
#include <string>
#include <vector>

#include "platform/logging/logger_manager.hpp"
#include "platform/multimodal/audio_to_text.hpp"
#include "sorvane/loader/base_loader.hpp"
#include "sorvane/model/element.hpp"

namespace sorvane::loader::audio {

using Converters = std::vector<std::shared_ptr<platform::multimodal::BaseAudioToText>>;

class AudioLoader : public BaseLoader {
 public:
  // An empty chain gets the default one: the video-link transcript converter, then the
  // Whisper converter with the key from OPENAI_API_KEY ("" when unset).
  explicit AudioLoader(Converters converters = {});

  Json load(const std::string& source, const Json& loaded_elements, const Json& options) override;
  std::string type_name() const override { return "AudioLoader"; }
  // The logger named after the class of the instance: a subclass (a Python one included) logs
  // under its own name.
  platform::logging::Logger logger() const { return platform::logging::LoggerManager().get_logger(type_name()); }

  static Converters default_converters();

  // The chain as it stands at call time (hosts may change it after construction).
  virtual Converters audio_to_text_converters() const { return converters_; }

  // The two steps of `load`.
  std::vector<platform::multimodal::AudioTranscript> transcribe_audio(const std::string& source);
  std::vector<model::Element> convert_audio_transcripts_to_elements(
      const std::vector<platform::multimodal::AudioTranscript>& transcripts, const std::string& source) const;

 private:
  Converters converters_;
};

// One uncategorized text element per transcript segment, with its start and end time and
// language, on the base metadata of `source` as a source of `source_type`.
std::vector<model::Element> transcript_elements(const std::vector<platform::multimodal::AudioTranscript>& transcripts,
                                                const std::string& source, const std::string& source_type);

}  // namespace sorvane::loader::audio

namespace sorvane::common {

template <>
inline constexpr auto kStepTable<loader::audio::AudioLoader> = step_table(
    step<&loader::audio::AudioLoader::transcribe_audio>("_transcribe_audio", {"source"}),
    step<&loader::audio::AudioLoader::convert_audio_transcripts_to_elements>("_convert_audio_transcripts_to_elements",
                                                                             {"audio_transcripts", "source"}));

}  // namespace sorvane::common
