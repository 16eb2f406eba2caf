#pragma once
// A retryable exception class that stands for some kinds of failed HTTP exchange (connection
// lost, time-out, ...), under the name the host's HTTP library gives that class. Error statuses
// never match: whether a status is retried is decided apart.

#include <algorithm>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/retry_config.hpp"
#include "platform/http/http_client.hpp"

namespace sorvane::downloader {

class RequestErrorKinds : public platform::core::ExceptionClass {
 public:
  RequestErrorKinds(std::string label, std::vector<platform::http::RequestError::Kind> kinds)
      : label_(std::move(label)), kinds_(std::move(kinds)) {}

  std::string name() const override { return label_; }

  bool matches(const std::exception_ptr& error) const override {
    try {
      std::rethrow_exception(error);
    } catch (const platform::http::HTTPError&) {
      return false;
    } catch (const platform::http::RequestError& e) {
      return std::find(kinds_.begin(), kinds_.end(), e.kind()) != kinds_.end();
    } catch (...) {
      return false;
    }
  }

 private:
  std::string label_;
  std::vector<platform::http::RequestError::Kind> kinds_;
};

}  // namespace sorvane::downloader
