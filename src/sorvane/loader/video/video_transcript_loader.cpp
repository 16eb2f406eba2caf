/*
 * Turns a video file into transcript elements in a fixed sequence: check the path and the content
 * type, extract the audio track as the bytes of an audio file, base64-encode them, transcribe,
 * then map the transcripts to elements. The last two stages run through call_step instead of
 * direct calls. Converters are tried in chain order, and the first one that does not throw decides
 * the result; their failures are collected and surface only when none succeeds.
 */
#include "sorvane/loader/video/video_transcript_loader.hpp"

#include <cstdlib>
#include <filesystem>

#include "base/errors.hpp"
#include "sorvane/loader/audio/audio_loader.hpp"
#include "sorvane/loader/loader_utils.hpp"
#include "sorvane/loader/video/video_loader_utils.hpp"
#include "base/base64.hpp"

namespace sorvane::loader::video {

using platform::multimodal::AudioTranscript;

namespace {

// Debug text for the log, with the separator put before each entry but the first: no transcripts
// give "[]", two give "[AudioTranscript({...}), AudioTranscript({...})]".
std::string transcripts_text(const std::vector<AudioTranscript>& transcripts) {
  std::string out = "[";
  for (size_t i = 0; i < transcripts.size(); ++i)
    out += (i ? ", " : "") + std::string("AudioTranscript(") + transcripts[i].model_dump().dump() + ")";
  return out + "]";
}

}  // namespace

VideoTranscriptLoader::VideoTranscriptLoader(AudioConverters converters)
    : converters_(converters.empty() ? default_converters() : std::move(converters)) {}

AudioConverters VideoTranscriptLoader::default_converters() {
  const char* key = std::getenv("OPENAI_API_KEY");
  if (!key || !*key) throw ValueError("OPENAI_API_KEY environment variable is required when no converters provided");
  platform::multimodal::OpenAIWhisperAudioToText::Options whisper;
  whisper.api_key = key;
  return {std::make_shared<platform::multimodal::OpenAIWhisperAudioToText>(whisper)};
}

platform::logging::Logger VideoTranscriptLoader::logger() const {
  return platform::logging::LoggerManager().get_logger(type_name());
}

Json VideoTranscriptLoader::load(const std::string& source, const Json&, const Json& options) {
  // A std::string may hold a NUL, but file system calls take C strings that end there: "a.mp4\0x"
  // would be looked up as "a.mp4". This has to come before the first use of the path.
  if (source.find('\0') != std::string::npos) throw ValueError("embedded null byte");
  std::error_code ec;
  // The error_code overload does not throw on a failed lookup but returns false, so a path that
  // cannot be examined is also reported as not found.
  if (!std::filesystem::exists(source, ec)) throw FileNotFoundError("Video file not found: " + source);
  if (!is_supported_video_file(source))
    throw ValueError("VideoLoader only supports video files compatible with GStreamer. Got: " + source);
  const auto log = logger();
  log.info("Starting video processing pipeline for: " + source);
  log.info("Converting video to audio...");
  const std::string audio = convert_video_to_audio_bytes(source);
  const std::string audio_base64 = base::base64_encode(audio);
  log.info("Transcribing audio to text...");
  const auto transcripts = common::call_step<&VideoTranscriptLoader::transcribe_audio>(*this, audio_base64, source);
  log.debug("Transcription completed. Results: " + transcripts_text(transcripts));
  log.info("Converting audio transcripts to elements...");
  Json elements = model::Element::to_list_dict(
      common::call_step<&VideoTranscriptLoader::convert_audio_transcripts_to_elements>(
          *this, transcripts, metadata_source(source, options)));
  log.info("Video processing pipeline completed. Total elements: " + std::to_string(elements.size()));
  return elements;
}

std::vector<AudioTranscript> VideoTranscriptLoader::transcribe_audio(const std::string& audio_base64,
                                                                     const std::string& video_path) const {
  const auto log = logger();
  std::string details;
  for (const auto& converter : audio_to_text_converters()) {
    // Declared outside the try so that the handler can name the converter; it is still empty there
    // if type_name() itself throws.
    std::string name;
    try {
      name = converter->type_name();
      log.debug("Trying converter: " + name);
      auto result = converter->convert(audio_base64);
      log.info("Successfully transcribed audio using " + name);
      // Success means only that convert() did not throw: an empty transcript list is returned too,
      // and later converters are not tried.
      return result;
    } catch (const std::exception& error) {
      // Interruptions are no std::exception and end the chain as they are.
      const std::string line = "Audio to Text Converter: " + name + " failed on " + video_path + ": " + error.what();
      log.debug(line);
      if (!details.empty()) details += "\n";
      details += line;
    }
  }
  // An empty chain, which an override of audio_to_text_converters() can return, also ends here,
  // with nothing after "Details:".
  throw ValueError("All Audio to Text Converters failed to process audio file: " + video_path + "\nDetails:\n" +
                   details);
}

std::vector<model::Element> VideoTranscriptLoader::convert_audio_transcripts_to_elements(
    const std::vector<AudioTranscript>& transcripts, const std::string& source) const {
  return audio::transcript_elements(transcripts, source, std::string(model::VIDEO));
}

}  // namespace sorvane::loader::video
