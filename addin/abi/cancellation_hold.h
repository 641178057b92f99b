// A host thread cancelled while inside the library would unwind through
// the entry's noexcept frame at the first cancellation point the library
// reaches (poll, read, write, waitpid, ...): std::terminate, and the host
// aborts. Every entry the host or the loader calls holds cancellation off
// while it runs; a cancel that came meanwhile stays pending and is acted on
// at the host's next cancellation point after the entry returns.
//
// Only the state is held: a thread with asynchronous cancellation may call
// no library at all, this one included.
#pragma once

namespace addin {

// Disables cancellation of the calling thread for its lifetime and gives
// the thread back the state it had. No lock; never waits, so it may run
// under the loader's lock.
class CancellationHold {
 public:
  CancellationHold() noexcept;
  ~CancellationHold();
  CancellationHold(const CancellationHold&) = delete;
  CancellationHold& operator=(const CancellationHold&) = delete;

 private:
  int old_state_;
};

}  // namespace addin
