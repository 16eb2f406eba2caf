/*
 * Checks how the browser download path limits its open pages and picks its requests. The slot
 * tests fill a one-page set, then use a second thread to block on it, free it or be woken by
 * shut_down. The last test asks a handler built from default settings which request options it
 * accepts.
 */
#include "platform/crawler/browser_download_handler.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace crawler = sorvane::platform::crawler;

TEST(BrowserPageSlots, AWaiterGetsTheSlotAPageFreesAndShutDownWakesTheRest) {
  crawler::PageSlots slots(1);
  slots.acquire();
  std::atomic<int> state{0};
  std::thread waiter([&] {
    slots.acquire();
    state = 1;
  });
  // The pause gives the waiter time to reach acquire(); state still being 0 afterwards shows that
  // it is blocked there.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(state.load(), 0);
  slots.release();
  waiter.join();
  EXPECT_EQ(state.load(), 1);

  std::atomic<bool> refused{false};
  std::thread late([&] {
    try {
      slots.acquire();
    } catch (const sorvane::platform::browser::PlaywrightError&) {
      refused = true;
    }
  });
  // The first waiter took the freed slot and never released it, so this thread blocks until
  // shut_down() makes its acquire() throw.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  slots.shut_down();
  late.join();
  EXPECT_TRUE(refused.load());
}

TEST(BrowserPageSlots, BoundedWaitFailsWithATimeoutWhenNoPageComesFree) {
  crawler::PageSlots slots(1);
  slots.acquire();
  try {
    slots.acquire(50);
    ADD_FAILURE() << "a full set of pages must not grant another";
  } catch (const sorvane::platform::http::RequestError& error) {
    EXPECT_EQ(error.kind(), sorvane::platform::http::RequestError::Kind::Timeout);
    EXPECT_NE(std::string(error.what()).find("PLAYWRIGHT_MAX_PAGES_PER_CONTEXT"), std::string::npos) << error.what();
  }
  // A slot freed within the bound is granted; a huge bound is no bound but must not misbehave.
  for (const double bound : {5000.0, 1e300}) {
    // Each pass starts with the one slot taken, first by the acquire above and then by the
    // previous pass, so each release has a holder to match.
    std::thread freer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      slots.release();
    });
    EXPECT_NO_THROW(slots.acquire(bound));
    freer.join();
  }
}

TEST(BrowserDownloadHandler, TakesOnlyRequestsThatAskForTheBrowser) {
  const crawler::Settings settings = crawler::Settings::with_defaults();
  crawler::BrowserDownloadHandler handler(settings);
  crawler::CrawlRequest request;
  // Only the JSON boolean true selects the browser; a string such as "yes" does not count.
  for (const auto& [options, expected] :
       std::vector<std::pair<sorvane::Json, bool>>{{{{"playwright", true}}, true},
                                                   {{{"playwright", false}}, false},
                                                   {{{"playwright", "yes"}}, false},
                                                   {sorvane::Json::object(), false}}) {
    request.options = options;
    EXPECT_EQ(handler.accepts(request), expected) << options.dump();
  }
}
