#include "platform/graph_store/pg_connection.hpp"

#include <libpq-fe.h>

#include <algorithm>
#include <limits>

#include "base/errors.hpp"
#include "base/utf8.hpp"

namespace sorvane::platform::graph_store {

struct PgConnection::Handle {
  PGconn* conn = nullptr;
  ~Handle() {
    if (conn) PQfinish(conn);
  }
};

namespace {

std::string trimmed(const char* text) {
  std::string out = text ? text : "";
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

}  // namespace

PgConnection::PgConnection(PgSettings settings) : settings_(std::move(settings)), handle_(std::make_unique<Handle>()) {
  if (settings_.port <= 0 || settings_.port > 65535) throw ValueError("port must be between 1 and 65535");
  connect();
}

PgConnection::~PgConnection() = default;

void PgConnection::connect() {
  const std::string port = std::to_string(settings_.port);
  const std::string timeout = std::to_string(std::max(1, settings_.connect_timeout_seconds));
  // Sent with the start-up packet, so it holds for the session and again after a reset.
  const std::string options =
      "-c statement_timeout=" +
      std::to_string(std::clamp<long long>(static_cast<long long>(settings_.statement_timeout_seconds) * 1000, 0,
                                           std::numeric_limits<int>::max()));  // the server's setting is an int of ms
  const char* keys[] = {"host",           "port",    "user",     "password", "dbname", "connect_timeout",
                        "application_name", "options", nullptr};
  const char* values[] = {settings_.host.c_str(),     port.c_str(),    settings_.user.c_str(), settings_.password.c_str(),
                          settings_.database.c_str(), timeout.c_str(), "sorvane",              options.c_str(),
                          nullptr};
  handle_->conn = PQconnectdbParams(keys, values, 0);
  if (!handle_->conn) throw ValueError("Could not allocate a PostgreSQL connection");
  if (PQstatus(handle_->conn) != CONNECTION_OK) {
    // libpq's text names host, port and the server's reason; it never repeats the password.
    std::string reason = trimmed(PQerrorMessage(handle_->conn));
    if (!settings_.password.empty())
      for (size_t at; (at = reason.find(settings_.password)) != std::string::npos;)
        reason.replace(at, settings_.password.size(), "***");
    PQfinish(handle_->conn);
    handle_->conn = nullptr;
    throw ValueError("Could not connect to PostgreSQL at " + settings_.host + ":" + port + " (database '" +
                     settings_.database + "'): " + reason);
  }
  // Notices (such as "relation already exists, skipping") are not errors and stay quiet.
  PQsetNoticeProcessor(handle_->conn, [](void*, const char*) {}, nullptr);
}

void PgConnection::exec_script(const std::string& sql) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(handle_->conn, sql.c_str()), &PQclear);
  const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
    throw ValueError("PostgreSQL error: " + trimmed(result ? PQresultErrorMessage(result.get()) : PQerrorMessage(handle_->conn)));
}

std::vector<PgRow> PgConnection::exec(const std::string& sql, const std::vector<PgParam>& params) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (PQstatus(handle_->conn) != CONNECTION_OK) {
    PQreset(handle_->conn);
    if (PQstatus(handle_->conn) != CONNECTION_OK)
      throw ValueError("Lost the PostgreSQL connection: " + trimmed(PQerrorMessage(handle_->conn)));
  }
  std::vector<const char*> values;
  values.reserve(params.size());
  for (size_t i = 0; i < params.size(); ++i) {
    const PgParam& param = params[i];
    // libpq reads a text parameter up to its first NUL, and PostgreSQL's text type cannot hold
    // one: sent as it is, the rest of the value would be dropped without a word.
    if (param && param->find('\0') != std::string::npos)
      throw ValueError("PostgreSQL text cannot hold the NUL character (statement parameter " + std::to_string(i + 1) +
                       "); the value was not stored");
    // Host text keeps a lone surrogate in a form that is not UTF-8, which the server refuses
    // with a note on bytes; a caller that did not name the value first still gets a plain word.
    if (param && !base::is_utf8(*param))
      throw ValueError("PostgreSQL text cannot hold a lone surrogate (statement parameter " + std::to_string(i + 1) +
                       "); the statement was not run");
    values.push_back(param ? param->c_str() : nullptr);
  }
  PGresult* result = PQexecParams(handle_->conn, sql.c_str(), static_cast<int>(params.size()), nullptr,
                                  values.empty() ? nullptr : values.data(), nullptr, nullptr, 0);
  std::unique_ptr<PGresult, decltype(&PQclear)> owned(result, &PQclear);
  const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    std::string reason = result ? trimmed(PQresultErrorMessage(result)) : "";
    if (reason.empty()) reason = trimmed(PQerrorMessage(handle_->conn));
    throw ValueError("PostgreSQL error: " + reason);
  }
  std::vector<PgRow> rows;
  const int count = PQntuples(result);
  const int fields = PQnfields(result);
  rows.reserve(static_cast<size_t>(count));
  for (int r = 0; r < count; ++r) {
    PgRow row;
    row.reserve(static_cast<size_t>(fields));
    for (int f = 0; f < fields; ++f) {
      if (PQgetisnull(result, r, f))
        row.emplace_back(std::nullopt);
      else
        row.emplace_back(std::string(PQgetvalue(result, r, f), static_cast<size_t>(PQgetlength(result, r, f))));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace sorvane::platform::graph_store
