#pragma once
// The DevTools conversation with one browser: commands are written on the command descriptor,
// a reader thread splits the message descriptor's bytes into messages, hands answers to the
// waiting callers and events to the listeners of their session. Thread-safe: any thread may
// send commands and wait for their answers at the same time.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/browser/devtools_message.hpp"
#include "base/json.hpp"

namespace sorvane::platform::browser {

using Clock = std::chrono::steady_clock;

// Event method delivered to every listener once the connection is gone.
inline constexpr const char* kDisconnectedEvent = "sorvane.disconnected";

// The largest message accepted from the browser (a full-page screenshot or a long PDF in
// base64 stays far below).
inline constexpr size_t kMaxMessageBytes = size_t{512} << 20;

class DevToolsConnection {
 public:
  using Listener = std::function<void(const DevToolsMessage&)>;

  // Takes ownership of both descriptors.
  DevToolsConnection(int command_fd, int message_fd);
  ~DevToolsConnection();
  DevToolsConnection(const DevToolsConnection&) = delete;
  DevToolsConnection& operator=(const DevToolsConnection&) = delete;

  // Sends a command and waits for its answer until `deadline` (none: no limit). The result
  // object, or PlaywrightError with the browser's error text; TimeoutError when the deadline
  // passes with `timeout_text` as its message; PlaywrightError when the connection closes.
  Json call(const std::string& method, const Json& params = Json::object(), const std::string& session_id = "",
            std::optional<Clock::time_point> deadline = std::nullopt, const std::string& timeout_text = "");

  // Sends a command without waiting for its answer (which is dropped); usable from a
  // listener. False when it could not be written.
  bool post(const std::string& method, const Json& params, const std::string& session_id);

  // Listeners receive the events of one session ("" for the browser's own), on the reader
  // thread; they must not wait for answers there (`call`), only `post`.
  long long subscribe(const std::string& session_id, Listener listener);
  void unsubscribe(long long token);

  bool connected() const;
  // Why the connection ended ("" while connected).
  std::string close_reason() const;

  // Ends the conversation: wakes the reader, fails every waiting call. Idempotent.
  void close();

 private:
  struct Pending {
    bool done = false;
    DevToolsMessage answer;
  };

  // Writes command `id` whole under the write lock: 0, or the errno of the failed write.
  int send_command(long long id, const std::string& method, const Json& params, const std::string& session_id);
  void read_loop();
  void disconnect(const std::string& reason);
  void dispatch(const DevToolsMessage& message);

  int command_fd_;
  int message_fd_;
  std::thread reader_;

  mutable std::mutex mutex_;
  std::condition_variable answered_;
  std::mutex write_mutex_;
  long long next_id_ = 0;
  std::map<long long, std::shared_ptr<Pending>> pending_;
  bool connected_ = true;
  std::string close_reason_;

  std::mutex listeners_mutex_;
  long long next_token_ = 0;
  std::map<long long, std::pair<std::string, std::shared_ptr<Listener>>> listeners_;
};

}  // namespace sorvane::platform::browser
