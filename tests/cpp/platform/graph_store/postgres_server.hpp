#pragma once
// A throw-away PostgreSQL server for tests: initdb into a temporary folder, started with
// pg_ctl on a free loopback port (as "nobody" when the tests run as root, since the server
// refuses root), stopped and removed by the destructor.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace sorvane::testing {

class PostgresServer {
 public:
  PostgresServer() {
    bin_ = find_bin();
    port_ = free_port();
    as_user_ = geteuid() == 0 ? "runuser -u nobody -- " : "";
    char pattern[] = "/tmp/sorvane-pg-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("no temporary folder");
    dir_ = pattern;
    // From here on the folder exists: any failure removes it before the error leaves.
    try {
      if (geteuid() == 0) run("chown nobody " + dir_);
      run(as_user_ + bin_ + "/initdb -D " + dir_ + "/data -U postgres --auth=trust -E UTF8 --no-sync >/dev/null 2>&1");
      run(as_user_ + bin_ + "/pg_ctl -D " + dir_ + "/data -w -l " + dir_ + "/log -o \"-p " + std::to_string(port_) +
          " -k " + dir_ + " -c listen_addresses=127.0.0.1 -c fsync=off\" start >/dev/null 2>&1");
    } catch (...) {
      cleanup();
      throw;
    }
  }
  ~PostgresServer() { cleanup(); }
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  int port() const { return port_; }

 private:
  static std::string find_bin() {
    for (const char* candidate : {"/usr/lib/postgresql/15/bin", "/usr/lib/postgresql/16/bin", "/usr/lib/postgresql/17/bin"})
      if (std::filesystem::exists(std::string(candidate) + "/pg_ctl")) return candidate;
    throw std::runtime_error("PostgreSQL server binaries not found (Debian package postgresql)");
  }
  static int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("no free port");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                       getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    close(fd);
    if (!bound) throw std::runtime_error("no free port");
    return ntohs(address.sin_port);
  }
  static void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
  }
  void cleanup() {
    if (dir_.empty()) return;
    if (std::filesystem::exists(dir_ + "/data/postmaster.pid"))
      std::system((as_user_ + bin_ + "/pg_ctl -D " + dir_ + "/data -m immediate stop >/dev/null 2>&1").c_str());
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    dir_.clear();
  }

  std::string bin_, dir_, as_user_;
  int port_ = 0;
};

}  // namespace sorvane::testing
