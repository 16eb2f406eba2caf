/*
 * Turns an audio source into element dictionaries in two steps: speech to text, then one element
 * per transcript segment. Converters are tried in order, and the first that returns without
 * throwing supplies the transcripts. Both steps are called through the step table, so load runs a
 * host's replacement where there is one.
 */
#include "sorvane/loader/audio/audio_loader.hpp"

#include <cstdlib>

#include "base/errors.hpp"
#include "sorvane/loader/loader_utils.hpp"

namespace sorvane::loader::audio {

using platform::multimodal::AudioTranscript;

AudioLoader::AudioLoader(Converters converters)
    : converters_(converters.empty() ? default_converters() : std::move(converters)) {}

Converters AudioLoader::default_converters() {
  using namespace platform::multimodal;
  const char* key = std::getenv("OPENAI_API_KEY");
  OpenAIWhisperAudioToText::Options whisper;
  // getenv gives null for an unset variable, which must not reach std::string. The key is read
  // when the chain is built, so later changes to the variable do not reach this converter.
  whisper.api_key = key ? key : "";
  return {std::make_shared<YouTubeTranscriptAudioToText>(), std::make_shared<OpenAIWhisperAudioToText>(whisper)};
}

Json AudioLoader::load(const std::string& source, const Json&, const Json& options) {
  // The converters get the source as given; only the metadata uses the one derived from the
  // options.
  const auto transcripts = common::call_step<&AudioLoader::transcribe_audio>(*this, source);
  return model::Element::to_list_dict(common::call_step<&AudioLoader::convert_audio_transcripts_to_elements>(
      *this, transcripts, metadata_source(source, options)));
}

std::vector<AudioTranscript> AudioLoader::transcribe_audio(const std::string& source) {
  std::string details;
  for (const auto& converter : audio_to_text_converters()) {
    try {
      // An empty transcript list counts as success too and ends the chain.
      return converter->convert(source);
    } catch (const std::exception& error) {
      // Interruptions are no std::exception and end the chain as they are.
      const std::string line =
          "Audio to Text Converter: " + converter->type_name() + " failed on " + source + ": " + error.what();
      logger().debug(line);
      if (!details.empty()) details += "\n";
      details += line;
    }
  }
  // Reached when each converter threw, or when the chain is empty, which leaves the details blank.
  throw ValueError("All Audio to Text Converters failed to process audio file: " + source + "\nDetails:\n" + details);
}

std::vector<model::Element> AudioLoader::convert_audio_transcripts_to_elements(
    const std::vector<AudioTranscript>& transcripts, const std::string& source) const {
  return transcript_elements(transcripts, source, std::string(model::AUDIO));
}

std::vector<model::Element> transcript_elements(const std::vector<AudioTranscript>& transcripts,
                                                const std::string& source, const std::string& source_type) {
  const model::ElementMetadata base = create_base_element_metadata(source, source_type);
  std::vector<model::Element> elements;
  elements.reserve(transcripts.size());
  for (const auto& segment : transcripts) {
    // Each segment starts from its own copy, so the shared base stays unchanged.
    model::ElementMetadata metadata = base;
    metadata.set("start_time", segment.start_time);
    metadata.set("end_time", segment.end_time);
    metadata.set("lang_id", segment.lang_id);
    elements.emplace_back(segment.text, std::string(model::UNCATEGORIZED_TEXT), std::move(metadata));
  }
  return elements;
}

}  // namespace sorvane::loader::audio
