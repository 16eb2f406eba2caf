#pragma once
// A connection to a PostgreSQL server over libpq. Every value travels as a text parameter of a
// prepared statement, never spliced into SQL. Calls on one connection are serialised.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sorvane::platform::graph_store {

struct PgSettings {
  std::string host = "localhost";
  int port = 5432;
  std::string user = "postgres";
  std::string password;
  std::string database = "postgres";
  int connect_timeout_seconds = 10;
  // Bound on every statement, so a stuck server cannot hold the caller for ever; 0 or less
  // turns the bound off.
  int statement_timeout_seconds = 300;
};

using PgRow = std::vector<std::optional<std::string>>;
using PgParam = std::optional<std::string>;  // nullopt: SQL NULL

class PgConnection {
 public:
  // Connects at once; a refused or failed connection raises ValueError naming host, port and
  // database (never the password).
  explicit PgConnection(PgSettings settings);
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  // Runs one statement and answers its rows (none for a command). A server error raises
  // ValueError with the server's message; so does a parameter holding NUL or a lone surrogate
  // (text that is not UTF-8), which text columns cannot store.
  std::vector<PgRow> exec(const std::string& sql, const std::vector<PgParam>& params = {});

  // Runs several statements of fixed text (no parameters), such as a schema.
  void exec_script(const std::string& sql);

  // Runs `work` inside BEGIN/COMMIT; any error rolls the transaction back and is rethrown.
  template <class Work>
  void transaction(Work&& work) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    exec("BEGIN");
    try {
      work();
      exec("COMMIT");
    } catch (...) {
      try {
        exec("ROLLBACK");
      } catch (...) {
      }
      throw;
    }
  }

 private:
  void connect();
  PgSettings settings_;
  struct Handle;
  std::unique_ptr<Handle> handle_;
  std::recursive_mutex mutex_;
};

}  // namespace sorvane::platform::graph_store
