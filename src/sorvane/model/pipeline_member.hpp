#pragma once
// A member of a pipeline (a loader or parser chain) and the run of a chain over one element
// list: a member is one of ours, run natively, or an object of the host, which the host calls.

#include <memory>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "sorvane/model/element_list.hpp"

namespace sorvane::model {

// A host object's operation (its `load` or `parse`), called with the elements in the host's
// form; the host binds the call's own arguments (the source, the options) to it.
class HostMember {
 public:
  virtual ~HostMember() = default;
  // What the operation returned, in the host's form, whatever it is.
  virtual std::unique_ptr<HostElementList> run(const HostElementList& elements) = 0;
};

template <class Native>
struct PipelineMember {
  // The member as one of ours; null for a host object of no native kind.
  std::shared_ptr<Native> native;
  // The member's own operation as the host calls it; null where no host takes part.
  std::shared_ptr<HostMember> host;
  // The host's class of the member replaces the native operation with one of its own.
  bool host_replaces_native = false;
};

// Runs `members` in order, each given the previous result, and returns the last result
// (`elements` when there is no member). A native member for which `runs_natively` holds gets the
// core's form through `native_step(member, elements) -> Json`; a run of such members passes the core's
// form on without the host seeing it. Any other member is called through the host with the
// host's form (taken over through `sink` where the previous result is in the core's form). An
// error of a member ends the run: the later members do not run. Each result is let go once the
// next exists.
template <class Native, class RunsNatively, class NativeStep>
ElementList run_members(const std::vector<PipelineMember<Native>>& members, ElementList elements,
                        HostElementSink* sink, RunsNatively&& runs_natively, NativeStep&& native_step) {
  for (const PipelineMember<Native>& member : members) {
    if (member.native && runs_natively(member)) {
      Json next = native_step(*member.native, elements.json());
      elements = ElementList(std::move(next));
      continue;
    }
    if (!member.host || !sink) throw TypeError("a pipeline member that is no native member needs its host to run it");
    std::unique_ptr<HostElementList> next = member.host->run(elements.to_host(*sink));
    elements = ElementList(std::move(next));
  }
  return elements;
}

}  // namespace sorvane::model
