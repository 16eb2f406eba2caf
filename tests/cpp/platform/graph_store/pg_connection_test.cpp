/*
 * Checks PgConnection against a real PostgreSQL server: the statement time-out from the settings
 * must apply to the session, and text that PostgreSQL cannot store must be refused with a readable
 * error. Both tests go on using the same connection after an error to show that it still works.
 */
#include "platform/graph_store/pg_connection.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/graph_store/postgres_server.hpp"
#include "base/errors.hpp"

namespace sorvane::platform::graph_store {
namespace {

TEST(PgConnection, EveryStatementIsBoundedByTheSessionTimeout) {
  testing::PostgresServer server;
  struct Case {
    int seconds;
    const char* shown;  // the server's own rendering of the session setting
  };
  // The server shows the largest unit that fits, so 300 seconds read 5min. Zero means no limit,
  // and a negative value is treated the same. 3,000,000 seconds are 3,000,000,000 ms, above the
  // 32-bit maximum, so the value is capped at 2147483647.
  for (const Case c : {Case{300, "5min"}, Case{2, "2s"}, Case{0, "0"}, Case{-5, "0"}, Case{3'000'000, "2147483647ms"}}) {
    PgSettings settings;
    settings.host = "127.0.0.1";
    settings.port = server.port();
    settings.statement_timeout_seconds = c.seconds;
    PgConnection connection(settings);
    EXPECT_EQ(connection.exec("SHOW statement_timeout").at(0).at(0), std::string(c.shown)) << c.seconds;
  }
  EXPECT_EQ(PgSettings{}.statement_timeout_seconds, 300);

  PgSettings quick;
  quick.host = "127.0.0.1";
  quick.port = server.port();
  quick.statement_timeout_seconds = 1;
  PgConnection connection(quick);
  try {
    // The sleep far exceeds the one-second limit, so the server has to cancel it.
    connection.exec("SELECT pg_sleep(30)");
    FAIL() << "a statement outlived its time-out";
  } catch (const ValueError& error) {
    EXPECT_NE(std::string(error.what()).find("statement timeout"), std::string::npos) << error.what();
  }
  // The session survives the cancelled statement.
  EXPECT_EQ(connection.exec("SELECT 1").at(0).at(0), "1");
}

TEST(PgConnection, TextWithNulOrALoneSurrogateIsRefusedInPlainWords) {
  testing::PostgresServer server;
  PgSettings settings;
  settings.host = "127.0.0.1";
  settings.port = server.port();
  PgConnection connection(settings);
  connection.exec_script("CREATE TABLE notes (body text)");
  struct Case {
    std::string value;
    const char* named;
  };
  // The length 12 (6 + 1 + 5) keeps the part after the NUL, where a plain literal would stop at
  // "before". The second literal is split because the a of "after" is a hex digit and would be
  // read into the escape.
  for (const Case& c : {Case{std::string("before\0after", 12), "NUL"},
                        Case{"before\xED\xA0\x80" "after", "lone surrogate (statement parameter 1)"}}) {
    try {
      connection.exec("INSERT INTO notes VALUES ($1)", {c.value});
      FAIL() << "a value with " << c.named << " was accepted";
    } catch (const ValueError& error) {
      EXPECT_NE(std::string(error.what()).find(c.named), std::string::npos) << error.what();
    }
  }
  // Neither refused value left a row behind.
  EXPECT_EQ(connection.exec("SELECT count(*) FROM notes").at(0).at(0), "0");
  connection.exec("INSERT INTO notes VALUES ($1)", {std::string("before after")});
  EXPECT_EQ(connection.exec("SELECT body FROM notes").at(0).at(0), "before after");
}

}  // namespace
}  // namespace sorvane::platform::graph_store
