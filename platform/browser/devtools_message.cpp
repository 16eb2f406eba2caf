/*
 * Turns raw DevTools pipe bytes into typed messages and builds the text of outgoing commands.
 * Bytes first go through a framer that keeps the unfinished tail between calls; a completed frame
 * is then parsed, on its own, into an answer or an event. Only the framer holds state, so it must
 * be fed the stream in order.
 */
#include "platform/browser/devtools_message.hpp"

#include <cstring>

#include "platform/browser/browser_errors.hpp"
#include "base/utf8.hpp"

namespace sorvane::platform::browser {

// With "ab", NUL, "cd" as input, "ab" is returned and "cd" waits in `buffer_` for a later call.
// Two NULs in a row yield an empty frame, which the parser rejects as not JSON.
std::vector<std::string> MessageFramer::feed(std::string_view bytes) {
  std::vector<std::string> frames;
  while (!bytes.empty()) {
    const void* nul = std::memchr(bytes.data(), '\0', bytes.size());
    const size_t take = nul ? static_cast<const char*>(nul) - bytes.data() : bytes.size();
    // Checked before appending, so `buffer_` never exceeds the limit; the NUL is not counted, and
    // a frame of exactly `max_frame_` bytes passes.
    if (buffer_.size() + take > max_frame_)
      throw ProtocolError("DevTools message larger than " + std::to_string(max_frame_) + " bytes");
    buffer_.append(bytes.data(), take);
    if (!nul) break;
    frames.push_back(std::move(buffer_));
    // A moved-from string has an unspecified value, so it is emptied before the next frame starts.
    buffer_.clear();
    bytes.remove_prefix(take + 1);
  }
  return frames;
}

namespace {

std::string text_member(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return "";
  if (!it->is_string()) throw ProtocolError(std::string("DevTools message member \"") + key + "\" is not text");
  return it->get<std::string>();
}

// Null counts as absent here, whereas `text_member` throws on it.
Json object_member(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return Json::object();
  if (!it->is_object()) throw ProtocolError(std::string("DevTools message member \"") + key + "\" is not an object");
  return *it;
}

}  // namespace

std::string replace_lone_surrogates(std::string_view frame) {
  std::string out;
  out.reserve(frame.size());
  bool in_string = false;
  for (size_t pos = 0; pos < frame.size();) {
    const char c = frame[pos];
    if (!in_string) {
      if (c == '"') in_string = true;
      out.push_back(c);
      ++pos;
      continue;
    }
    if (c == '"') {
      in_string = false;
      out.push_back(c);
      ++pos;
      continue;
    }
    if (c != '\\' || pos + 1 >= frame.size()) {
      out.push_back(c);
      ++pos;
      continue;
    }
    const int unit = base::json_escape_unit(frame, pos);
    if (unit < 0) {  // another escape: copy it whole so its second character is not read as a quote
      out.append(frame.substr(pos, 2));
      pos += 2;
      continue;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const int next = base::json_escape_unit(frame, pos + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out.append(frame.substr(pos, 12));
        pos += 12;
        continue;
      }
      out.append("\\ufffd");
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out.append("\\ufffd");
    } else {
      out.append(frame.substr(pos, 6));
    }
    pos += 6;
  }
  return out;
}

DevToolsMessage parse_devtools_message(std::string_view frame) {
  Json value = Json::parse(frame.begin(), frame.end(), nullptr, false);
  if (value.is_discarded()) {
    // Page text may hold unpaired UTF-16 halves, which the browser writes as escapes that a
    // strict JSON reader refuses; they become U+FFFD instead of dropping the connection.
    const std::string mended = replace_lone_surrogates(frame);
    value = Json::parse(mended.begin(), mended.end(), nullptr, false);
  }
  if (value.is_discarded()) throw ProtocolError("DevTools message is not JSON");
  if (!value.is_object()) throw ProtocolError("DevTools message is not a JSON object");
  DevToolsMessage message;
  message.session_id = text_member(value, "sessionId");
  // The presence of "id" alone decides the shape: with it, any "method" is ignored.
  if (auto it = value.find("id"); it != value.end()) {
    if (!it->is_number_integer()) throw ProtocolError("DevTools message id is not an integer");
    message.id = it->get<long long>();
    // An "error" member wins over "result", which is then not read.
    if (auto error = value.find("error"); error != value.end()) {
      if (!error->is_object()) throw ProtocolError("DevTools error is not an object");
      message.failed = true;
      message.error_message = text_member(*error, "message");
      const std::string data = text_member(*error, "data");
      if (!data.empty()) message.error_message += ": " + data;
      if (message.error_message.empty()) message.error_message = "Protocol error";
    } else {
      message.result = object_member(value, "result");
    }
    return message;
  }
  message.method = text_member(value, "method");
  if (message.method.empty()) throw ProtocolError("DevTools message has neither id nor method");
  message.params = object_member(value, "params");
  return message;
}

std::string devtools_command(long long id, std::string_view method, const Json& params, std::string_view session_id) {
  Json command = Json::object();
  command["id"] = id;
  command["method"] = method;
  command["params"] = params.is_object() ? params : Json::object();
  if (!session_id.empty()) command["sessionId"] = session_id;
  // Invalid UTF-8 becomes U+FFFD instead of making `dump` throw. Control characters are escaped,
  // so the text holds no raw NUL that would end the frame early.
  return command.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace sorvane::platform::browser
