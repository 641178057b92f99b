// Thin synchronisation objects of the base library: a named POSIX semaphore
// shared by every party that opens the same name, a process-local event, a
// recursive critical section and a POSIX shared-memory segment. The system
// calls (base/os/posix_ipc), the event and the lock (rtl/local_event,
// rtl/recursive_mutex) are shared with the runtime's family. Nothing here
// raises an exception of its own; no global state.
#pragma once

#include <semaphore.h>

#include <cstdint>
#include <string>

#include "base/os/posix_ipc.h"
#include "rtl/local_event.h"
#include "rtl/recursive_mutex.h"
#include "rtl/thread_annotations.h"

namespace base {

// A named semaphore. It gives no mutual exclusion by itself: Acquire goes
// on without a unit when it reads none, and Release adds one whether or not
// Acquire took one, so holders overlap; a caller waits only when another
// took the unit it read (see Acquire). Created with mode 0600 and count 0.
class TMutex {
 public:
  // Creates the semaphore exclusively (Owner) or opens the existing one
  // (AlreadyExists) as OpenNamedSemaphore does: only this user's regular
  // file of a semaphore's size is opened, since mapping anything else would
  // fault at first use. The name is handed to the system unchanged.
  explicit TMutex(std::string name);
  ~TMutex();
  TMutex(const TMutex&) = delete;
  TMutex& operator=(const TMutex&) = delete;

  // Reads the count: at 0 it returns at once, without a unit; above 0 it
  // takes one, and waits for one when others took the units it read
  // between its read and its take (two callers that both read 1: one of
  // them waits until a Release adds a unit). Does nothing when the
  // semaphore could not be opened.
  void Acquire();
  // Adds one unit, whether or not Acquire took one. Does nothing when the
  // semaphore could not be opened.
  void Release();

  const std::string& Name() const { return name_; }
  bool Owner() const { return semaphore_.owner; }
  bool AlreadyExists() const { return semaphore_.already_exists; }
  bool IsOpen() const { return semaphore_.handle != SEM_FAILED; }
  // "Mutex: [<name>] Owner: True AlreadyExists: False"
  std::string ToString() const;

 private:
  std::string name_;
  TNamedSemaphore semaphore_;
};

// TEvent::WaitFor results.
enum TEventWaitResult : std::int32_t {
  wrSignaled = 0,
  wrTimeout = 1,
  wrAbandoned = 2,  // the event was destroyed while the caller waited
  wrError = 3,
};

// A process-local event with manual or automatic reset (rtl::LocalEvent).
// Destroying it while threads wait wakes them with wrAbandoned; the
// destruction returns once they have left the event.
class TEvent {
 public:
  static constexpr std::uint32_t kInfinite = rtl::LocalEvent::kInfinite;

  // `attributes` and `name` are accepted for the callers' sake and have no
  // effect: the event is local to the process.
  TEvent(const void* attributes, bool manual_reset, bool initial_state, const std::string& name);
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  // A manual-reset event stays signalled until ResetEvent; an
  // automatic-reset one releases one waiter, whose wait clears it.
  void SetEvent();
  void ResetEvent();
  // `timeout_ms` kInfinite waits without limit.
  TEventWaitResult WaitFor(std::uint32_t timeout_ms);

 private:
  rtl::LocalEvent event_;
};

// A recursive lock inside one process (rtl::RecursiveMutex): the holder may
// enter again and each Enter needs its own Leave.
class CAPABILITY("mutex") TCriticalSection : public rtl::RecursiveMutex {};

// A POSIX shared-memory segment of at most 65535 bytes, mode 0600. Only the
// party that creates the segment sets its size: a second opener resizing a
// live segment would make the first one fault.
class TSharedMemory {
 public:
  // "/" is put in front of a name that does not begin with one; an empty
  // name stays empty and nothing opens.
  TSharedMemory(std::string name, std::uint16_t size);
  // Closes the descriptor and removes the name when this object created it;
  // mappings made by Map stay.
  ~TSharedMemory();
  TSharedMemory(const TSharedMemory&) = delete;
  TSharedMemory& operator=(const TSharedMemory&) = delete;

  // Maps Size bytes read/write, shared. Answers null when nothing is open,
  // the segment is smaller than Size, or mmap fails.
  void* Map();
  // Unmaps a pointer from Map; null does nothing.
  void Unmap(void* p);

  const std::string& Name() const { return name_; }
  std::uint16_t Size() const { return size_; }
  bool Owner() const { return owner_; }
  int Handle() const { return handle_; }
  // "<name> <handle as 8+ hex digits> <-1 when owner, else 0>"
  std::string ToString() const;

 private:
  std::string name_;
  std::uint16_t size_ = 0;
  bool owner_ = false;
  int handle_ = -1;
};

}  // namespace base
