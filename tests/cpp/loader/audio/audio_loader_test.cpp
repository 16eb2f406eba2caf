/*
 * Checks which converters an AudioLoader holds and how transcribe_audio goes through them: in
 * order, past those that throw, up to the first that returns. When none returns, their messages
 * are gathered into one ValueError. FakeConverter plays the converters with a fixed outcome, and
 * SavedKey guards the process-wide environment variable that the first test changes.
 */
#include "sorvane/loader/audio/audio_loader.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/errors.hpp"

namespace sorvane::loader::audio {
namespace {

namespace mm = platform::multimodal;

// Answers its segments, or fails with its message; counts the calls.
class FakeConverter : public mm::BaseAudioToText {
 public:
  FakeConverter(std::string name, std::vector<mm::AudioTranscript> segments, std::string failure = "")
      : name_(std::move(name)), segments_(std::move(segments)), failure_(std::move(failure)) {}
  std::vector<mm::AudioTranscript> convert(const std::string&) override {
    // Counted before the throw, so a failed call counts too; the chain test expects 1 for the
    // converter that is down.
    ++calls;
    // An empty message means success, so a fake cannot be made to fail with an empty text.
    if (!failure_.empty()) throw std::runtime_error(failure_);
    return segments_;
  }
  std::string type_name() const override { return name_; }
  int calls = 0;

 private:
  std::string name_;
  std::vector<mm::AudioTranscript> segments_;
  std::string failure_;
};

// Restores OPENAI_API_KEY as it was.
class SavedKey {
 public:
  SavedKey() {
    // An unset variable gives a null pointer and leaves saved_ without a value, which lets the
    // destructor tell unset from set but empty. The text is copied because setenv may invalidate
    // the pointer.
    if (const char* key = std::getenv("OPENAI_API_KEY")) saved_ = key;
  }
  ~SavedKey() {
    if (saved_) ::setenv("OPENAI_API_KEY", saved_->c_str(), 1);
    else ::unsetenv("OPENAI_API_KEY");
  }

 private:
  std::optional<std::string> saved_;
};

TEST(AudioLoader, NoConvertersGiveTheDefaultChainAGivenChainIsKept) {
  // Being a local object, it also puts the key back when a failing ASSERT leaves the test early.
  const SavedKey saved;
  ::setenv("OPENAI_API_KEY", "key-1", 1);
  const AudioLoader defaults;
  const auto chain = defaults.audio_to_text_converters();
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_NE(dynamic_cast<mm::YouTubeTranscriptAudioToText*>(chain[0].get()), nullptr);
  auto* whisper = dynamic_cast<mm::OpenAIWhisperAudioToText*>(chain[1].get());
  ASSERT_NE(whisper, nullptr);
  EXPECT_EQ(whisper->options().api_key, "key-1");
  ::unsetenv("OPENAI_API_KEY");
  // A new loader is built after the key is removed: a missing variable gives the converter an
  // empty api_key and not an error.
  const auto keyless = AudioLoader().audio_to_text_converters();
  auto* unset = dynamic_cast<mm::OpenAIWhisperAudioToText*>(keyless.at(1).get());
  ASSERT_NE(unset, nullptr);
  EXPECT_EQ(unset->options().api_key, "");

  const Converters given = {std::make_shared<FakeConverter>("A", std::vector<mm::AudioTranscript>{})};
  // Shared pointers compare by address, so this holds only if the loader hands back the same
  // objects in the same order.
  EXPECT_EQ(AudioLoader(given).audio_to_text_converters(), given);
}

TEST(AudioLoader, TheFirstConverterThatSucceedsEndsTheChain) {
  auto failing = std::make_shared<FakeConverter>("Down", std::vector<mm::AudioTranscript>{}, "offline");
  auto empty = std::make_shared<FakeConverter>("Empty", std::vector<mm::AudioTranscript>{});
  auto later = std::make_shared<FakeConverter>("Later", std::vector<mm::AudioTranscript>{{1, 2, "en", "hi"}});
  AudioLoader loader({failing, empty, later});
  // An empty transcript is still a success: the chain goes past the converter that throws, stops
  // at the empty one and never calls the third, whose segment would have made the result
  // non-empty.
  EXPECT_TRUE(loader.transcribe_audio("a.wav").empty());
  EXPECT_EQ(failing->calls, 1);
  EXPECT_EQ(empty->calls, 1);
  EXPECT_EQ(later->calls, 0);
}

TEST(AudioLoader, WhenEveryConverterFailsTheErrorListsThemInOrder) {
  AudioLoader loader({std::make_shared<FakeConverter>("One", std::vector<mm::AudioTranscript>{}, "first down"),
                      std::make_shared<FakeConverter>("Two", std::vector<mm::AudioTranscript>{}, "second down")});
  try {
    loader.transcribe_audio("talk.mp3");
    ADD_FAILURE() << "no error";
  } catch (const ValueError& error) {
    EXPECT_STREQ(error.what(),
                 "All Audio to Text Converters failed to process audio file: talk.mp3\nDetails:\n"
                 "Audio to Text Converter: One failed on talk.mp3: first down\n"
                 "Audio to Text Converter: Two failed on talk.mp3: second down");
  }
}

}  // namespace
}  // namespace sorvane::loader::audio
