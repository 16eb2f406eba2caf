/*
 * Checks the two layers that turn a byte stream from the browser into messages, and the writer for
 * the other direction. `MessageFramer` cuts the stream at NUL bytes and holds back an unfinished
 * tail; `parse_devtools_message` then reads one frame as an answer, an error or an event, throwing
 * `ProtocolError` for anything else. Commands are checked by parsing them back. No browser is
 * needed.
 */
#include "platform/browser/devtools_message.hpp"

#include <gtest/gtest.h>

#include "platform/browser/browser_errors.hpp"

namespace sorvane::platform::browser {
namespace {

TEST(MessageFramer, SplitsNulEndedFramesWhateverTheChunking) {
  // The NULs are appended as characters because one inside a literal would end its conversion to a
  // string. Two in a row enclose an empty frame.
  const std::string stream = std::string("{\"id\":1}") + '\0' + "{\"method\":\"A.b\"}" + '\0' + '\0' + "{\"id\":";
  // A piece of 1 splits each frame, while the full size delivers three frames in a single feed.
  for (size_t piece : {size_t{1}, size_t{3}, size_t{7}, stream.size()}) {
    MessageFramer framer(1024);
    std::vector<std::string> frames;
    for (size_t pos = 0; pos < stream.size(); pos += piece)
      for (auto& frame : framer.feed(std::string_view(stream).substr(pos, piece))) frames.push_back(frame);
    // The framer hands on the empty frame as it is; refusing it is left to the parser.
    EXPECT_EQ(frames, (std::vector<std::string>{"{\"id\":1}", "{\"method\":\"A.b\"}", ""})) << piece;
    EXPECT_EQ(framer.pending(), 6u) << piece;  // the unfinished tail waits for its NUL
  }
}

TEST(MessageFramer, RefusesAFrameAboveItsBoundEvenWhenItArrivesInPieces) {
  MessageFramer framer(8);
  EXPECT_NO_THROW(framer.feed("12345"));
  // 5 + 4 = 9 bytes exceed the bound of 8 although no NUL has arrived, so the buffer cannot grow
  // without limit. A frame of exactly 8 passes, as its NUL is not counted.
  EXPECT_THROW(framer.feed("6789"), ProtocolError);
  MessageFramer exact(8);
  EXPECT_EQ(exact.feed(std::string("12345678") + '\0').size(), 1u);
}

TEST(ParseDevToolsMessage, ReadsAnswersErrorsAndEvents) {
  const auto answer = parse_devtools_message(R"({"id":4,"result":{"frameId":"F"},"sessionId":"S"})");
  ASSERT_TRUE(answer.id);
  EXPECT_EQ(*answer.id, 4);
  EXPECT_FALSE(answer.failed);
  EXPECT_EQ(answer.result["frameId"], "F");
  EXPECT_EQ(answer.session_id, "S");

  const auto failed = parse_devtools_message(R"({"id":5,"error":{"code":-32000,"message":"No target","data":"x"}})");
  EXPECT_TRUE(failed.failed);
  // The error's `data` is appended to its message after a colon.
  EXPECT_EQ(failed.error_message, "No target: x");

  const auto event = parse_devtools_message(R"({"method":"Page.lifecycleEvent","params":{"name":"load"}})");
  EXPECT_FALSE(event.id);
  EXPECT_EQ(event.method, "Page.lifecycleEvent");
  EXPECT_EQ(event.params["name"], "load");
  EXPECT_TRUE(event.session_id.empty());
}

TEST(ParseDevToolsMessage, RefusesWhatIsNotAMessage) {
  // An id must be an integer, a method and a session id strings, and params and error objects;
  // `{}` has neither id nor method.
  for (const char* frame : {"", "not json", "[1,2]", "{}", R"({"id":"1"})", R"({"id":1.5})", R"({"method":7})",
                            R"({"method":"A.b","params":[1]})", R"({"id":1,"error":"x"})", R"({"id":1,"sessionId":3})"})
    EXPECT_THROW(parse_devtools_message(frame), ProtocolError) << frame;
}

TEST(ParseDevToolsMessage, UnpairedSurrogatesInPageTextBecomeReplacementCharacters) {
  // Pairs stay; halves alone (and an escaped backslash before "u") are handled as text.
  const auto message = parse_devtools_message(
      R"({"id":1,"result":{"value":"a\ud800b\udc00c\ud83d\ude00d\\ud800"}})");
  // Each lone half becomes U+FFFD (EF BF BD), and the pair d83d/de00 becomes one four-byte
  // character. The literals are split because a hex escape would otherwise swallow the following
  // letter.
  EXPECT_EQ(message.result["value"], "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xF0\x9F\x98\x80" "d\\ud800");
}

TEST(DevToolsCommand, WritesIdMethodParamsAndSession) {
  const auto back = parse_devtools_message(devtools_command(9, "Page.navigate", {{"url", "http://x/\xC3\xA9"}}, "S1"));
  ASSERT_TRUE(back.id);
  EXPECT_EQ(*back.id, 9);
  EXPECT_EQ(back.session_id, "S1");
  // Null params are written as an empty object, and an empty session id is left out.
  EXPECT_EQ(Json::parse(devtools_command(1, "A.b", Json(), "")), Json::parse(R"({"id":1,"method":"A.b","params":{}})"));
}

}  // namespace
}  // namespace sorvane::platform::browser
