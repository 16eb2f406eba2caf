#pragma once
// The answer of a step that the host runs as a coroutine (`async def` there). The core waits
// for it like any other answer; the host awaits a replacement's coroutine to its end and offers
// ours to its callers as a coroutine.

namespace sorvane::common {

template <class T>
struct Awaited {
  T value;
};

}  // namespace sorvane::common
