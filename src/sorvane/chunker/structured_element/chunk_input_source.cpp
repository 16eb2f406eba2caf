/*
 * Runs a pass on a thread of its own while the caller waits, and hands its exception back.
 */
#include "sorvane/chunker/structured_element/chunk_input_source.hpp"

#include <exception>
#include <system_error>
#include <thread>

namespace sorvane::chunker::structured_element {

void ChunkInputSource::run_on_own_thread(const std::function<void()>& pass) {
  std::exception_ptr failure;
  std::thread thread;
  try {
    thread = std::thread([&] {
      try {
        pass();
      } catch (...) {
        // An exception leaving a thread's function would terminate the program, so it is stored
        // and rethrown after the join.
        failure = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    pass();  // the system starts no thread: only slower here
    return;
  }
  thread.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace sorvane::chunker::structured_element
