#include "base/os/sync_objects.h"

#include <cerrno>

#include "base/os/posix_ipc.h"
#include "rtl/format.h"

namespace base {

namespace {

const char* BoolText(bool value) { return value ? "True" : "False"; }

}  // namespace

// ---------------------------------------------------------------- TMutex

TMutex::TMutex(std::string name) : name_(std::move(name)) {
  const TNamedSemaphore semaphore = OpenNamedSemaphore(name_);
  handle_ = semaphore.handle;
  owner_ = semaphore.owner;
  already_exists_ = semaphore.already_exists;
}

TMutex::~TMutex() { CloseNamedSemaphore({handle_, owner_, already_exists_}, name_); }

void TMutex::Acquire() {
  if (handle_ == SEM_FAILED) return;
  int value = 0;
  if (sem_getvalue(handle_, &value) != 0 || value == 0) return;
  while (sem_wait(handle_) != 0 && errno == EINTR) {
  }
}

void TMutex::Release() {
  if (handle_ == SEM_FAILED) return;
  sem_post(handle_);
}

std::string TMutex::ToString() const {
  return "Mutex: [" + name_ + "] Owner: " + BoolText(owner_) + " AlreadyExists: " + BoolText(already_exists_);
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
  return static_cast<TEventWaitResult>(event_.Wait(timeout_ms));
}

// --------------------------------------------------------- TSharedMemory

TSharedMemory::TSharedMemory(std::string name, std::uint16_t size)
    : name_(SharedMemoryName(std::move(name))), size_(size) {
  const TSharedMemorySegment segment = OpenSharedMemory(name_, size_);
  handle_ = segment.handle;
  owner_ = segment.owner;
}

TSharedMemory::~TSharedMemory() { CloseSharedMemory({handle_, owner_}, name_); }

void* TSharedMemory::Map() { return MapSharedMemory(handle_, size_); }

void TSharedMemory::Unmap(void* p) { UnmapSharedMemory(p, size_); }

std::string TSharedMemory::ToString() const {
  return rtl::Format("%s %.8x %s", {name_, static_cast<unsigned>(handle_), owner_ ? "-1" : "0"});
}

}  // namespace base
