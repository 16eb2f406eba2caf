/*
 * Carries DevTools commands and their answers over the two sockets, each frame ended by a NUL
 * byte. One reader thread splits the incoming bytes into messages; an answer is matched by id to
 * the caller waiting for it, while an event goes to the listeners of its session. Listeners run on
 * that reader thread, so one that waits in call() would block the very thread that has to deliver
 * its answer. The first disconnect, from either side, wakes all waiting callers and tells the
 * listeners once.
 */
#include "platform/browser/devtools_connection.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/browser/browser_errors.hpp"

namespace sorvane::platform::browser {

DevToolsConnection::DevToolsConnection(int command_fd, int message_fd)
    : command_fd_(command_fd), message_fd_(message_fd) {
  // Started in the body, when every member is already constructed, because the thread uses them at
  // once.
  reader_ = std::thread([this] { read_loop(); });
}

// The order matters: the shutdown in close() wakes the reader from recv, the join waits for it,
// and only then are the descriptors closed. Closed earlier, their numbers could be reused while
// the reader still reads from them.
DevToolsConnection::~DevToolsConnection() {
  close();
  if (reader_.joinable()) reader_.join();
  ::close(command_fd_);
  ::close(message_fd_);
}

void DevToolsConnection::close() {
  ::shutdown(message_fd_, SHUT_RDWR);
  ::shutdown(command_fd_, SHUT_RDWR);
  disconnect("Browser has been closed");
}

bool DevToolsConnection::connected() const {
  std::lock_guard lock(mutex_);
  return connected_;
}

std::string DevToolsConnection::close_reason() const {
  std::lock_guard lock(mutex_);
  return close_reason_;
}

void DevToolsConnection::read_loop() {
  // Lives across reads, because one recv can end in the middle of a message or bring several.
  MessageFramer framer(kMaxMessageBytes);
  std::vector<char> buffer(1 << 16);
  std::string reason = "Browser closed the connection";
  try {
    for (;;) {
      const ssize_t got = ::recv(message_fd_, buffer.data(), buffer.size(), 0);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        reason = std::string("Reading from the browser failed: ") + std::strerror(errno);
        break;
      }
      // End of file keeps the default reason set above.
      if (got == 0) break;
      for (const std::string& frame : framer.feed(std::string_view(buffer.data(), static_cast<size_t>(got))))
        dispatch(parse_devtools_message(frame));
    }
  } catch (const std::exception& error) {
    // Framing and parsing errors and exceptions from a listener all end up here and drop the
    // connection; leaving the thread function, they would end the whole program.
    reason = std::string("Browser connection dropped: ") + error.what();
  }
  disconnect(reason);
}

void DevToolsConnection::dispatch(const DevToolsMessage& message) {
  if (message.id) {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(*message.id);
    if (it == pending_.end()) return;  // the caller gave up waiting
    it->second->done = true;
    it->second->answer = message;
    pending_.erase(it);
    answered_.notify_all();
    return;
  }
  // The matching listeners are copied and called without the lock, so a listener may subscribe or
  // unsubscribe. One removed meanwhile can still receive the event being delivered.
  std::vector<std::shared_ptr<Listener>> targets;
  {
    std::lock_guard lock(listeners_mutex_);
    for (const auto& [token, entry] : listeners_)
      if (entry.first == message.session_id) targets.push_back(entry.second);
  }
  for (const auto& listener : targets) (*listener)(message);
}

void DevToolsConnection::disconnect(const std::string& reason) {
  {
    std::lock_guard lock(mutex_);
    // Only the first call gets past this, so its reason is the one kept and listeners hear of the
    // end once.
    if (!connected_) return;
    connected_ = false;
    close_reason_ = reason;
    // Waiting callers hold their own reference to their entry and find it not done when they wake.
    pending_.clear();
    answered_.notify_all();
  }
  std::vector<std::pair<std::string, std::shared_ptr<Listener>>> targets;
  {
    std::lock_guard lock(listeners_mutex_);
    for (const auto& [token, entry] : listeners_) targets.push_back(entry);
  }
  for (const auto& [session, listener] : targets) {
    DevToolsMessage event;
    event.method = kDisconnectedEvent;
    event.session_id = session;
    event.params = Json::object();
    (*listener)(event);
  }
}

// Sends without waiting. No entry is registered for the id, so dispatch drops the answer; true
// means written, not carried out.
bool DevToolsConnection::post(const std::string& method, const Json& params, const std::string& session_id) {
  long long id;
  {
    std::lock_guard lock(mutex_);
    if (!connected_) return false;
    id = ++next_id_;
  }
  return send_command(id, method, params, session_id) == 0;
}

int DevToolsConnection::send_command(long long id, const std::string& method, const Json& params,
                                     const std::string& session_id) {
  std::string frame = devtools_command(id, method, params, session_id);
  frame.push_back('\0');
  // Held for the whole frame, so that commands from different threads do not mix when send takes
  // only part. If 60 of 100 bytes go out, the next round offers the other 40.
  std::lock_guard lock(write_mutex_);
  size_t sent = 0;
  while (sent < frame.size()) {
    // MSG_NOSIGNAL turns a write to a dead browser into an EPIPE error instead of a SIGPIPE that
    // could end this process.
    const ssize_t wrote = ::send(command_fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return errno;
    if (wrote == 0) return EPIPE;  // a stream socket that takes nothing is as good as closed
    sent += static_cast<size_t>(wrote);
  }
  return 0;
}

Json DevToolsConnection::call(const std::string& method, const Json& params, const std::string& session_id,
                              std::optional<Clock::time_point> deadline, const std::string& timeout_text) {
  auto pending = std::make_shared<Pending>();
  long long id;
  {
    std::lock_guard lock(mutex_);
    if (!connected_) throw PlaywrightError("Target page, context or browser has been closed (" + close_reason_ + ")");
    id = ++next_id_;
    // Registered before sending, since the answer can arrive before send_command returns.
    pending_[id] = pending;
  }
  if (const int error = send_command(id, method, params, session_id)) {
    {
      std::lock_guard lock(mutex_);
      pending_.erase(id);
    }
    throw PlaywrightError(std::string("Writing to the browser failed: ") + std::strerror(error));
  }
  std::unique_lock lock(mutex_);
  const auto ready = [&] { return pending->done || !connected_; };
  if (deadline) {
    // wait_until returns the state of the condition, so an answer that is there at the deadline
    // still counts. The deadline limits this wait, not the sending before it.
    if (!answered_.wait_until(lock, *deadline, ready)) {
      pending_.erase(id);
      throw TimeoutError(timeout_text.empty() ? "Timeout exceeded waiting for the browser to answer " + method
                                              : timeout_text);
    }
  } else {
    answered_.wait(lock, ready);
  }
  // done is tested before the connection state, so an answer that came in just before the
  // disconnect is still returned.
  if (!pending->done) throw PlaywrightError("Target page, context or browser has been closed (" + close_reason_ + ")");
  if (pending->answer.failed) throw PlaywrightError(method + ": " + pending->answer.error_message);
  return std::move(pending->answer.result);
}

long long DevToolsConnection::subscribe(const std::string& session_id, Listener listener) {
  std::lock_guard lock(listeners_mutex_);
  const long long token = ++next_token_;
  // Held through a shared_ptr, so that a delivery under way keeps the listener alive after
  // unsubscribe has erased it.
  listeners_[token] = {session_id, std::make_shared<Listener>(std::move(listener))};
  return token;
}

void DevToolsConnection::unsubscribe(long long token) {
  std::lock_guard lock(listeners_mutex_);
  listeners_.erase(token);
}

}  // namespace sorvane::platform::browser
