// Thin synchronisation objects of the runtime library: a named POSIX
// semaphore, a process-local event, a recursive critical section and a
// POSIX shared-memory segment. The base library has a family with the same
// names (base/os/sync_objects.h); the two keep their own classes and share
// the system calls (base/os/posix_ipc), the event and the lock
// (rtl/local_event, rtl/recursive_mutex). Nothing here raises an exception
// of its own; no global state.
#pragma once

#include <semaphore.h>

#include <cstdint>
#include <string>

#include "base/os/posix_ipc.h"
#include "rtl/local_event.h"
#include "rtl/recursive_mutex.h"
#include "rtl/thread_annotations.h"

namespace runtime {

// A named semaphore, created with mode 0600 and count 0. It offers no wait:
// it only creates, opens and (when it created it) removes the name. Every
// construction writes a log line; so does the destruction of an open one.
class TMutex {
 public:
  // Creates the semaphore exclusively (Owner) or, when that fails for any
  // reason, opens the existing one (AlreadyExists, whatever the open
  // answers) as base::OpenNamedSemaphore does: only this user's regular file
  // of a semaphore's size is opened, since mapping anything else would
  // fault at first use. The name goes to the system unchanged.
  explicit TMutex(std::string name);
  // Removes the name when Owner, then closes the semaphore.
  ~TMutex();
  TMutex(const TMutex&) = delete;
  TMutex& operator=(const TMutex&) = delete;

  const std::string& Name() const { return name_; }
  bool Owner() const { return semaphore_.owner; }
  bool AlreadyExists() const { return semaphore_.already_exists; }
  // SEM_FAILED when neither open succeeded.
  sem_t* Handle() const { return semaphore_.handle; }
  // "Mutex: [<name>] Owner: -1 AlreadyExists: 0" (-1 true, 0 false).
  std::string ToString() const;

 private:
  std::string name_;
  base::TNamedSemaphore semaphore_;
};

// TEvent::WaitFor results.
enum TEventWaitResult : std::uint32_t {
  wrSignaled = 0,
  wrTimeout = 1,
  wrAbandoned = 2,  // the event was destroyed while the caller waited
  wrError = 3,
};

// A process-local event with manual or automatic reset (rtl::LocalEvent).
class TEvent {
 public:
  static constexpr std::uint32_t kInfinite = rtl::LocalEvent::kInfinite;

  // `attributes` has no effect. The label is `name` + "_TEvent_" + a GUID
  // text of its own, so no two events of the process share one; it has no
  // effect either.
  TEvent(const void* attributes, bool manual_reset, bool initial_state, const std::string& name);
  // Wakes threads still waiting with wrAbandoned and returns once they have
  // left the event.
  ~TEvent() = default;
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  // A manual-reset event stays signalled until ResetEvent; an
  // automatic-reset one releases one waiter, whose wait clears it.
  void SetEvent();
  void ResetEvent();
  // Waits until signalled or `timeout_ms` have passed (kInfinite: no limit).
  TEventWaitResult WaitFor(std::uint32_t timeout_ms);

  const std::string& Label() const { return label_; }

 private:
  const std::string label_;
  rtl::LocalEvent event_;
};

// A recursive lock inside one process (rtl::RecursiveMutex): the holder may
// enter again, and each Enter needs its own Leave.
class CAPABILITY("mutex") TCriticalSection : public rtl::RecursiveMutex {};

// A POSIX shared-memory segment of at most 65535 bytes, mode 0600. Only the
// party that creates the segment sets its size: resizing a live segment
// would make the other parties' mappings fault.
class TShareMemory {
 public:
  // "/" is put in front of a non-empty name that lacks one. Opens an
  // existing segment, else creates it exclusively (Owner) and sizes it.
  TShareMemory(std::string name, std::uint16_t size);
  // Closes the descriptor and removes the name when Owner; mappings made by
  // Map stay.
  ~TShareMemory();
  TShareMemory(const TShareMemory&) = delete;
  TShareMemory& operator=(const TShareMemory&) = delete;

  // Size bytes mapped read/write and shared; null when nothing is open, the
  // segment is smaller than Size (touching beyond its end would fault), or
  // mmap fails.
  void* Map();
  // munmap of a pointer from Map; null does nothing.
  void Unmap(void* p);

  const std::string& Name() const { return name_; }
  std::uint16_t Size() const { return size_; }
  bool Owner() const { return owner_; }
  // -1 when no open succeeded.
  int Handle() const { return handle_; }
  // "<name> <handle as at least 8 upper-case hex digits> <-1 or 0>"
  std::string ToString() const;

 private:
  std::string name_;
  std::uint16_t size_;
  bool owner_ = false;
  int handle_ = -1;
};

}  // namespace runtime
