#pragma once
// Failures of the browser layer. Their texts carry what the browser said, so a navigation
// failure reads "net::ERR_NAME_NOT_RESOLVED at http://...", and callers may sort failures by
// the network error code in the text.

#include "base/errors.hpp"

namespace sorvane::platform::browser {

// Any failure of the browser: navigation errors, a closed page, context or browser, a script
// that threw, a browser that could not be started (Python: sorvane.platform.browser.Error,
// also named PlaywrightError).
class PlaywrightError : public sorvane::Error {
 public:
  using Error::Error;
};

// A time limit elapsed (Python: sorvane.platform.browser.TimeoutError, below Error).
class TimeoutError : public PlaywrightError {
 public:
  using PlaywrightError::PlaywrightError;
};

// The browser's pipe carried bytes that are not a DevTools message; the connection is dropped.
class ProtocolError : public PlaywrightError {
 public:
  using PlaywrightError::PlaywrightError;
};

}  // namespace sorvane::platform::browser
