#include "platform/crawler/download_handler.hpp"

#include <map>

namespace sorvane::platform::crawler {

namespace {

std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, HandlerFactory>& registry() {
  static std::map<std::string, HandlerFactory> r;
  return r;
}

}  // namespace

BlockingDownloadHandler::~BlockingDownloadHandler() { BlockingDownloadHandler::close(); }

void BlockingDownloadHandler::fetch(const CrawlRequest& request, std::function<void(HandlerOutcome)> done) {
  std::lock_guard<std::mutex> lock(mutex_);
  threads_.emplace_back([this, request, done = std::move(done)] {
    HandlerOutcome outcome;
    try {
      outcome.response = std::make_shared<CrawlResponse>(download(request));
      outcome.ok = true;
    } catch (const http::RequestError& e) {
      outcome.failure = failure_from_request_error(e);
    } catch (const std::exception& e) {
      outcome.failure = CrawlFailure{"DownloadError", e.what(), false};
    }
    done(std::move(outcome));
  });
}

void BlockingDownloadHandler::close() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    threads.swap(threads_);
  }
  for (auto& t : threads)
    if (t.joinable()) t.join();
}

void register_download_handler(const std::string& name, HandlerFactory factory) {
  std::lock_guard<std::mutex> lock(registry_mutex());
  registry()[name] = std::move(factory);
}

HandlerFactory find_download_handler(const std::string& name) {
  std::lock_guard<std::mutex> lock(registry_mutex());
  auto it = registry().find(name);
  return it == registry().end() ? HandlerFactory() : it->second;
}

CrawlFailure failure_from_request_error(const http::RequestError& error) {
  using Kind = http::RequestError::Kind;
  switch (error.kind()) {
    case Kind::Timeout:
    case Kind::ConnectTimeout:
      return {"TimeoutError", error.what(), true};
    case Kind::Connection:
      return {"ConnectionRefusedError", error.what(), true};
    case Kind::Protocol:
      return {"ConnectionLost", error.what(), true};
    case Kind::BodyTooLarge:
      return {"ResponseTooLarge", error.what(), false};
    case Kind::InvalidUrl:
      return {"NotSupported", error.what(), false};
    default:
      return {"DownloadError", error.what(), false};
  }
}

}  // namespace sorvane::platform::crawler
