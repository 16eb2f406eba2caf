#pragma once
// A stand-in host for pipeline tests: its lists are JSON values it numbers, so a test can tell
// which list reached where and whether the core read it or took a native result over.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sorvane/model/call_options.hpp"
#include "sorvane/model/element_list.hpp"
#include "sorvane/model/pipeline_member.hpp"

namespace sorvane::model::testing {

struct HostLog {
  int lists = 0;                 // lists made, the caller's included: the next one's number
  std::vector<int> reads;        // the number of each list the core read
  std::vector<Json> taken;       // each core-form list taken over, as it was
  std::vector<std::string> calls;  // "name<-number" for each host member called
};

// The host's own values of a call's options: a name the test tells them by.
struct FakeOptions : HostOptions {
  explicit FakeOptions(std::string name) : name(std::move(name)) {}
  std::string name;
};

// The name of the host's values the options carry, or "" without any.
inline std::string host_options_name(const CallOptions& options) {
  const auto* host = dynamic_cast<const FakeOptions*>(options.host());
  return host ? host->name : "";
}

class FakeList : public HostElementList {
 public:
  FakeList(Json value, HostLog& log) : value(std::move(value)), number(log.lists++), log_(log) {}
  Json read() const override {
    log_.reads.push_back(number);
    return value;
  }
  Json reference() const override { return Json::array({"host list", number}); }

  Json value;
  int number;

 private:
  HostLog& log_;
};

inline const FakeList& fake(const HostElementList& list) { return static_cast<const FakeList&>(list); }

class FakeSink : public HostElementSink {
 public:
  explicit FakeSink(HostLog& log) : log_(log) {}
  std::unique_ptr<HostElementList> take(Json&& elements) override {
    log_.taken.push_back(elements);
    return std::make_unique<FakeList>(std::move(elements), log_);
  }

 private:
  HostLog& log_;
};

// A host object's operation: appends its name to the list it gets (or does `act`).
class FakeMember : public HostMember {
 public:
  using Act = std::function<Json(const Json&)>;
  FakeMember(std::string name, HostLog& log, Act act = {}) : name_(std::move(name)), log_(log), act_(std::move(act)) {}
  std::unique_ptr<HostElementList> run(const HostElementList& elements) override {
    const FakeList& in = fake(elements);
    log_.calls.push_back(name_ + "<-" + std::to_string(in.number));
    if (act_) return std::make_unique<FakeList>(act_(in.value), log_);
    Json out = in.value;
    out.push_back(name_);
    return std::make_unique<FakeList>(std::move(out), log_);
  }

 private:
  std::string name_;
  HostLog& log_;
  Act act_;
};

}  // namespace sorvane::model::testing
