/*
 * Implements the runtime's named semaphore, local event and shared-memory wrappers by delegating
 * to base/os/posix_ipc and rtl::LocalEvent, adding debug log lines and text forms. TMutex opens
 * its semaphore in its member initialiser and then logs. Its destructor closes and logs only when
 * a handle was obtained. TEvent labels come from a process-wide atomic counter shaped into GUID
 * text, so building one costs no system call. TShareMemory normalises its name, then keeps the
 * descriptor and owner flag that its destructor hands back to base::CloseSharedMemory.
 */
#include "runtime/threads/sync_objects.h"

#include <atomic>

#include "base/log/log_front.h"
#include "base/os/posix_ipc.h"
#include "rtl/format.h"
#include "rtl/guid.h"

namespace runtime {

namespace {

// The construction line; %p shows the handle as upper-case hexadecimal of
// pointer width.
constexpr char kMutexCreatePattern[] =
    "u_psV2_SyncObjects TMutex.Create sem_open: mutex=%s FOwner=%d Handle=0x%p FAlreadyExists=%d";
constexpr char kMutexDestroyText[] = "TMutex.Destroy ";
constexpr char kEventLabelInfix[] = "_TEvent_";

// Flags print as "-1" for true and "0" for false, the convention of the log and ToString texts.
const char* FlagText(bool value) { return value ? "-1" : "0"; }

// Labels only need to differ inside the process: a counter, spread over
// the GUID's bits by a bijective mix, gives that without a system call per
// event (one event is made for every queued call).
std::atomic<std::uint64_t> g_event_serial{0};

std::uint64_t Mix(std::uint64_t x) {
  // Each step (add, xor-shift, multiply by an odd constant) is invertible modulo 2^64, so distinct
  // serials give distinct outputs.
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

std::string NewLabelGuidText() {
  // Relaxed ordering is enough because only the uniqueness of each serial matters, not its
  // ordering against other memory.
  const std::uint64_t serial = g_event_serial.fetch_add(1, std::memory_order_relaxed);
  // hi is mixed from a different input than lo, so the two halves of the GUID differ.
  const std::uint64_t hi = Mix(serial ^ 0x5A17C0DEull);
  const std::uint64_t lo = Mix(serial);
  rtl::TGUID guid;
  guid.D1 = static_cast<std::uint32_t>(hi >> 32);
  guid.D2 = static_cast<std::uint16_t>(hi >> 16);
  guid.D3 = static_cast<std::uint16_t>(hi);
  // D4 is filled from lo's most significant byte down.
  for (int i = 0; i < 8; ++i) guid.D4[i] = static_cast<std::uint8_t>(lo >> (56 - 8 * i));
  const std::string text = rtl::GuidToString(guid);
  // Drops the braces that GuidToString adds.
  return text.substr(1, text.size() - 2);
}

}  // namespace

// ---------------------------------------------------------------- TMutex

TMutex::TMutex(std::string name) : name_(std::move(name)), semaphore_(base::OpenNamedSemaphore(name_)) {
  // Returns early so no line is formatted when debug logging is off.
  if (!base::LogWouldWrite(base::llDebug)) return;
  // Any exception from formatting or writing the log is swallowed, so logging cannot make
  // construction fail.
  try {
    base::LogWriteIndent(
        rtl::Format(kMutexCreatePattern, {name_, semaphore_.owner ? 1 : 0, static_cast<const void*>(semaphore_.handle),
                                          semaphore_.already_exists ? 1 : 0}),
        0, base::llDebug);
  } catch (...) {
  }
}

TMutex::~TMutex() {
  // With no handle there is nothing to close, and no destroy line is written.
  if (semaphore_.handle == SEM_FAILED) return;
  base::CloseNamedSemaphore(semaphore_, name_);
  if (!base::LogWouldWrite(base::llDebug)) return;
  // The destructor must not throw, so the log call is wrapped the same way as in the constructor.
  try {
    base::LogWriteIndent(kMutexDestroyText + std::string(FlagText(semaphore_.owner)) + " " + name_, 0, base::llDebug);
  } catch (...) {
  }
}

std::string TMutex::ToString() const {
  return "Mutex: [" + name_ + "] Owner: " + FlagText(semaphore_.owner) +
         " AlreadyExists: " + FlagText(semaphore_.already_exists);
}

// ---------------------------------------------------------------- TEvent

static_assert(wrSignaled == static_cast<std::uint32_t>(rtl::EventWaitResult::kSignaled) &&
              wrTimeout == static_cast<std::uint32_t>(rtl::EventWaitResult::kTimeout) &&
              wrAbandoned == static_cast<std::uint32_t>(rtl::EventWaitResult::kAbandoned));

TEvent::TEvent(const void* /*attributes*/, bool manual_reset, bool initial_state, const std::string& name)
    : label_(name + kEventLabelInfix + NewLabelGuidText()), event_(manual_reset, initial_state) {}

void TEvent::SetEvent() { event_.Set(); }

void TEvent::ResetEvent() { event_.Reset(); }

TEventWaitResult TEvent::WaitFor(std::uint32_t timeout_ms) {
  // The static_assert above keeps the two enums' values equal, so a plain cast maps the result.
  return static_cast<TEventWaitResult>(event_.Wait(timeout_ms));
}

// ---------------------------------------------------------- TShareMemory

TShareMemory::TShareMemory(std::string name, std::uint16_t size)
    : name_(base::SharedMemoryName(std::move(name))), size_(size) {
  // The segment is kept as two fields, and the destructor rebuilds it from handle_ and owner_.
  const base::TSharedMemorySegment segment = base::OpenSharedMemory(name_, size_);
  handle_ = segment.handle;
  owner_ = segment.owner;
}

TShareMemory::~TShareMemory() { base::CloseSharedMemory({handle_, owner_}, name_); }

// Each call makes a new mapping of size_ bytes. Unmap uses the same size_, so it pairs with
// pointers from this object.
void* TShareMemory::Map() { return base::MapSharedMemory(handle_, size_); }

void TShareMemory::Unmap(void* p) { base::UnmapSharedMemory(p, size_); }

std::string TShareMemory::ToString() const {
  // The descriptor is cast to unsigned before hex formatting, so -1 appears with all 32 bits set.
  return rtl::Format("%s %.8x %s", {name_, static_cast<unsigned>(handle_), FlagText(owner_)});
}

}  // namespace runtime
