#include "base/os/sync_objects.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>

#include "rtl/env.h"
#include "rtl/format.h"

namespace base {

namespace {

constexpr mode_t kPrivateMode = 0600;

// Where glibc keeps named semaphores.
std::string SemaphorePath(const std::string& name) {
  std::size_t start = 0;
  while (start < name.size() && name[start] == '/') ++start;
  return "/dev/shm/sem." + name.substr(start);
}

// sem_open maps an existing object without looking at it; a file of
// another user (mode 0666) or one shorter than a semaphore would fault on
// first use and take the process down.
bool ExistingSemaphoreIsUsable(const std::string& name) {
  struct stat st{};
  if (lstat(SemaphorePath(name).c_str(), &st) != 0) return true;  // let sem_open decide
  return S_ISREG(st.st_mode) && st.st_uid == rtl::CurrentEnv().EffectiveUserId() &&
         st.st_size >= static_cast<off_t>(sizeof(sem_t));
}

const char* BoolText(bool value) { return value ? "True" : "False"; }

}  // namespace

// ---------------------------------------------------------------- TMutex

TMutex::TMutex(std::string name) : name_(std::move(name)) {
  handle_ = sem_open(name_.c_str(), O_CREAT | O_EXCL, kPrivateMode, 0u);
  owner_ = handle_ != SEM_FAILED;
  if (owner_) return;
  already_exists_ = true;
  if (ExistingSemaphoreIsUsable(name_)) handle_ = sem_open(name_.c_str(), 0);
}

TMutex::~TMutex() {
  if (handle_ == SEM_FAILED) return;
  sem_close(handle_);
  if (owner_) sem_unlink(name_.c_str());
}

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
  std::condition_variable cv;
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
    : name_(std::move(name)), size_(size) {
  if (!name_.empty() && name_[0] != '/') name_.insert(0, "/");
  if (name_.empty()) return;  // shm_open refuses it; spare the calls
  handle_ = shm_open(name_.c_str(), O_RDWR, kPrivateMode);
  if (handle_ != -1) return;
  handle_ = shm_open(name_.c_str(), O_RDWR | O_CREAT | O_EXCL, kPrivateMode);
  if (handle_ == -1 && errno == EEXIST) {
    // Somebody created it between the two opens: theirs, they size it.
    handle_ = shm_open(name_.c_str(), O_RDWR, kPrivateMode);
    return;
  }
  owner_ = handle_ != -1;
  if (owner_) (void)ftruncate(handle_, size_);
}

TSharedMemory::~TSharedMemory() {
  if (handle_ != -1) close(handle_);
  if (owner_) shm_unlink(name_.c_str());
}

void* TSharedMemory::Map() {
  if (handle_ == -1 || size_ == 0) return nullptr;
  struct stat st{};
  // Touching a page beyond the end of the object would raise SIGBUS.
  if (fstat(handle_, &st) != 0 || st.st_size < static_cast<off_t>(size_)) return nullptr;
  void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, handle_, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void TSharedMemory::Unmap(void* p) {
  if (p != nullptr) munmap(p, size_);
}

std::string TSharedMemory::ToString() const {
  return rtl::Format("%s %.8x %s", {name_, static_cast<unsigned>(handle_), owner_ ? "-1" : "0"});
}

}  // namespace base
