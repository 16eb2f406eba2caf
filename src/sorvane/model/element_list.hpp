#pragma once
// The element list a pipeline hands from member to member, in the core's form or in a host's.
//
// A host that calls a pipeline keeps element lists in its own form (a list of dictionaries,
// say), and a member the host runs itself returns one in that form. Such a list travels on
// unread to the next host member and back to the caller, who gets exactly what the member
// returned; it is read into the core's form only where a native member needs it. The host
// implements both ends: HostElementList, a list of its own the core reads from, and
// HostElementSink, which takes a list in the core's form over into the host's.

#include <memory>

#include "base/json.hpp"

namespace sorvane::model {

class HostElementList {
 public:
  virtual ~HostElementList() = default;
  // The elements in the core's form; the host's list stays as it is.
  virtual Json read() const = 0;
  // A value standing for the list itself, which the host turns back into this very list: for
  // a consumer that hands it on to the host unread (a cache store the host wrote).
  virtual Json reference() const = 0;
};

class HostElementSink {
 public:
  virtual ~HostElementSink() = default;
  // The host's form of a list in the core's form, which is given up.
  virtual std::unique_ptr<HostElementList> take(Json&& elements) = 0;
};

class ElementList {
 public:
  // An empty list in the core's form.
  ElementList();
  explicit ElementList(Json elements);
  explicit ElementList(std::unique_ptr<HostElementList> elements);
  // The caller's list, read where it stands (never changed, never copied): it must outlive
  // this one, and any other form taken.
  static ElementList view(const Json& elements);

  ElementList(ElementList&& other) noexcept;
  ElementList& operator=(ElementList&& other) noexcept;
  ElementList(const ElementList&) = delete;
  ElementList& operator=(const ElementList&) = delete;
  // A large list goes without taking memory (release_json): the failure that drops it may be a
  // lack of it.
  ~ElementList();

  bool in_host_form() const { return host_ != nullptr; }
  // The host's list; only in the host's form.
  const HostElementList& host_list() const { return *host_; }

  // The elements in the core's form. A host's list is read once and let go.
  const Json& json();
  // The core's form, taken out of this list (a viewed list is copied).
  Json take_json();
  // The host's form, taking the core's form over through `sink` first when needed.
  const HostElementList& to_host(HostElementSink& sink);
  // The host's list, taken out of this one; only in the host's form.
  std::unique_ptr<HostElementList> take_host();

 private:
  void release() noexcept;

  Json own_;
  const Json* view_ = nullptr;  // the caller's list when viewed
  std::unique_ptr<HostElementList> host_;
};

}  // namespace sorvane::model
