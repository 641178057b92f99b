#include "base/os/sync_objects.h"

#include <chrono>

#include "base/os/posix_ipc.h"
#include "rtl/format.h"
#include "rtl/monotonic_condition.h"
#include "rtl/thread_annotations.h"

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

struct TEvent::State {
  State(bool manual, bool initial) : manual_reset(manual), signaled(initial) {}

  rtl::Mutex mu;
  rtl::MonotonicCondition cv;
  const bool manual_reset;
  bool signaled GUARDED_BY(mu);
  bool destroyed GUARDED_BY(mu) = false;
};

TEvent::TEvent(const void* /*attributes*/, bool manual_reset, bool initial_state, const std::string& /*name*/)
    : handle_(std::make_shared<State>(manual_reset, initial_state)) {}

TEvent::~TEvent() {
  {
    rtl::MutexLock lock(handle_->mu);
    handle_->destroyed = true;
  }
  handle_->cv.notify_all();
  handle_.reset();
}

void TEvent::SetEvent() {
  {
    rtl::MutexLock lock(handle_->mu);
    handle_->signaled = true;
  }
  if (handle_->manual_reset) {
    handle_->cv.notify_all();
  } else {
    handle_->cv.notify_one();
  }
}

void TEvent::ResetEvent() {
  rtl::MutexLock lock(handle_->mu);
  handle_->signaled = false;
}

TEventWaitResult TEvent::WaitFor(std::uint32_t timeout_ms) {
  // The waiter's own reference keeps the state alive if the event is
  // destroyed meanwhile.
  std::shared_ptr<State> state = handle_;
  if (!state) return wrError;
  rtl::MutexLock lock(state->mu);
  if (timeout_ms == kInfinite) {
    while (!state->signaled && !state->destroyed) lock.Wait(state->cv);
  } else {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!state->signaled && !state->destroyed) {
      if (!lock.WaitUntil(state->cv, deadline)) return wrTimeout;
    }
  }
  if (state->destroyed) return wrAbandoned;
  if (!state->manual_reset) state->signaled = false;
  return wrSignaled;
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
