/*
 * Holds one element list as owned JSON, as a pointer to the caller's JSON or as the host's own
 * object. Reading prefers the host's form, then the view, then the owned JSON. Conversions happen
 * only when a caller asks for the other form.
 */
#include "sorvane/model/element_list.hpp"

#include <utility>

#include "base/errors.hpp"
#include "base/json_values.hpp"

namespace sorvane::model {

ElementList::ElementList() : own_(Json::array()) {}

ElementList::ElementList(Json elements) : own_(std::move(elements)) {}

ElementList::ElementList(std::unique_ptr<HostElementList> elements) : host_(std::move(elements)) {
  if (!host_) throw TypeError("an element list of the host needs a list, not null");
}

ElementList ElementList::view(const Json& elements) {
  ElementList out(Json{});
  out.view_ = &elements;
  return out;
}

ElementList::ElementList(ElementList&& other) noexcept
    : own_(std::move(other.own_)), view_(std::exchange(other.view_, nullptr)), host_(std::move(other.host_)) {}

ElementList& ElementList::operator=(ElementList&& other) noexcept {
  if (this != &other) {
    release();
    own_ = std::move(other.own_);
    view_ = std::exchange(other.view_, nullptr);
    host_ = std::move(other.host_);
  }
  return *this;
}

ElementList::~ElementList() { release(); }

void ElementList::release() noexcept {
  release_json(own_);
  view_ = nullptr;
  host_.reset();
}

const Json& ElementList::json() {
  if (host_) {
    // The host's list is let go only after read() has returned, so it is still held if read()
    // throws.
    own_ = host_->read();
    host_.reset();
  }
  return view_ ? *view_ : own_;
}

Json ElementList::take_json() {
  // Called for its effect: a host's list is now in own_.
  json();
  if (view_) {
    Json copy = *view_;
    view_ = nullptr;
    return copy;
  }
  // Leaves null behind, not an empty array.
  return std::exchange(own_, Json{});
}

const HostElementList& ElementList::to_host(HostElementSink& sink) {
  if (!host_) host_ = sink.take(take_json());
  return *host_;
}

std::unique_ptr<HostElementList> ElementList::take_host() {
  if (!host_) throw TypeError("the element list is not in the host's form");
  return std::move(host_);
}

}  // namespace sorvane::model
