#pragma once
// An HTTP server on 127.0.0.1 for tests: register handlers on `server`, then start(); the
// destructor stops it. `base` is "http://127.0.0.1:<port>".

#include <httplib.h>

#include <stdexcept>
#include <string>
#include <thread>

namespace sorvane::testing {

class LoopbackServer {
 public:
  httplib::Server server;
  std::string base;

  void start() {
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) throw std::runtime_error("no loopback port");
    base = "http://127.0.0.1:" + std::to_string(port);
    thread_ = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();
  }

  ~LoopbackServer() {
    server.stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

}  // namespace sorvane::testing
