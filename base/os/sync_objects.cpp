#include "base/os/sync_objects.h"

#include <chrono>

#include "base/os/posix_ipc.h"
#include "rtl/format.h"
#include "rtl/monotonic_condition.h"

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
  return "Mutex: [" + name_ + "] Owner: " + BoolText(owner_) +
         " AlreadyExists: " + BoolText(already_exists_);
}

// ---------------------------------------------------------------- TEvent

struct TEvent::State {
  std::mutex mu;
  rtl::MonotonicCondition cv;
  bool manual_reset = false;
  bool signaled = false;   // GUARDED_BY(mu)
  bool destroyed = false;  // GUARDED_BY(mu)
};

TEvent::TEvent(const void* /*attributes*/, bool manual_reset, bool initial_state,
               const std::string& /*name*/)
    : handle_(std::make_shared<State>()) {
  handle_->manual_reset = manual_reset;
  handle_->signaled = initial_state;
}

TEvent::~TEvent() {
  {
    std::lock_guard<std::mutex> lock(handle_->mu);
    handle_->destroyed = true;
  }
  handle_->cv.notify_all();
  handle_.reset();
}

void TEvent::SetEvent() {
  {
    std::lock_guard<std::mutex> lock(handle_->mu);
    handle_->signaled = true;
  }
  if (handle_->manual_reset) {
    handle_->cv.notify_all();
  } else {
    handle_->cv.notify_one();
  }
}

void TEvent::ResetEvent() {
  std::lock_guard<std::mutex> lock(handle_->mu);
  handle_->signaled = false;
}

TEventWaitResult TEvent::WaitFor(std::uint32_t timeout_ms) {
  // The waiter's own reference keeps the state alive if the event is
  // destroyed meanwhile.
  std::shared_ptr<State> state = handle_;
  if (!state) return wrError;
  std::unique_lock<std::mutex> lock(state->mu);
  auto ready = [&] { return state->signaled || state->destroyed; };
  if (timeout_ms == kInfinite) {
    state->cv.wait(lock, ready);
  } else if (!state->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready)) {
    return wrTimeout;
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
