/*
 * Implements the base library's synchronisation objects on top of shared helpers. TMutex uses the
 * named semaphore calls in posix_ipc, TEvent wraps rtl::LocalEvent, and TSharedMemory uses the
 * shared-memory segment calls. Each constructor opens its object. Each destructor closes it and
 * removes the name only when this party created it.
 */
#include "base/os/sync_objects.h"

#include <cerrno>

#include "base/os/posix_ipc.h"
#include "rtl/format.h"

namespace base {

namespace {

// Spelled as ToString prints them.
const char* BoolText(bool value) { return value ? "True" : "False"; }

}  // namespace

// ---------------------------------------------------------------- TMutex

TMutex::TMutex(std::string name) : name_(std::move(name)), semaphore_(OpenNamedSemaphore(name_)) {}

// Unlinks the name only when this object created the semaphore; openers of an existing one leave
// it in place.
TMutex::~TMutex() { CloseNamedSemaphore(semaphore_, name_); }

void TMutex::Acquire() {
  if (semaphore_.handle == SEM_FAILED) return;
  int value = 0;
  // A failed read or a zero count returns at once without taking a unit.
  if (sem_getvalue(semaphore_.handle, &value) != 0 || value == 0) return;
  // Waits again only after a signal interruption; any other error gives up.
  while (sem_wait(semaphore_.handle) != 0 && errno == EINTR) {
  }
}

void TMutex::Release() {
  if (semaphore_.handle == SEM_FAILED) return;
  sem_post(semaphore_.handle);
}

std::string TMutex::ToString() const {
  return "Mutex: [" + name_ + "] Owner: " + BoolText(semaphore_.owner) +
         " AlreadyExists: " + BoolText(semaphore_.already_exists);
}

// ---------------------------------------------------------------- TEvent

static_assert(wrSignaled == static_cast<std::int32_t>(rtl::EventWaitResult::kSignaled) &&
              wrTimeout == static_cast<std::int32_t>(rtl::EventWaitResult::kTimeout) &&
              wrAbandoned == static_cast<std::int32_t>(rtl::EventWaitResult::kAbandoned));

TEvent::TEvent(const void* /*attributes*/, bool manual_reset, bool initial_state, const std::string& /*name*/)
    : event_(manual_reset, initial_state) {}

void TEvent::SetEvent() { event_.Set(); }

void TEvent::ResetEvent() { event_.Reset(); }

TEventWaitResult TEvent::WaitFor(std::uint32_t timeout_ms) {
  // The cast holds because the static_assert above pins each result to the same number.
  return static_cast<TEventWaitResult>(event_.Wait(timeout_ms));
}

// --------------------------------------------------------- TSharedMemory

TSharedMemory::TSharedMemory(std::string name, std::uint16_t size)
    : name_(SharedMemoryName(std::move(name))), size_(size) {
  const TSharedMemorySegment segment = OpenSharedMemory(name_, size_);
  handle_ = segment.handle;
  owner_ = segment.owner;
}

// Rebuilds the segment from the two kept fields so the close sees the ownership recorded at
// construction.
TSharedMemory::~TSharedMemory() { CloseSharedMemory({handle_, owner_}, name_); }

void* TSharedMemory::Map() { return MapSharedMemory(handle_, size_); }

void TSharedMemory::Unmap(void* p) { UnmapSharedMemory(p, size_); }

std::string TSharedMemory::ToString() const {
  // A handle of 5 prints as 00000005 and -1 as ffffffff; the owner prints "-1", others "0".
  return rtl::Format("%s %.8x %s", {name_, static_cast<unsigned>(handle_), owner_ ? "-1" : "0"});
}

}  // namespace base
