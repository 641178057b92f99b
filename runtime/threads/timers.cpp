/*
 * Keeps a lock-guarded list of protect timers, at most one per timer class, all reading ticks from
 * the ITimeProvider resolved when the list is built. CheckTimers takes a snapshot of the list. For
 * each timer that is elapsed and still listed, it calls the single on_timer_ handler and then
 * restarts the timer. Timers removed during a pass wait in a graveyard until the outermost pass
 * ends and are destroyed only after the lock is left, so snapshot pointers stay valid while
 * handlers add or remove timers.
 */
#include "runtime/threads/timers.h"

#include <utility>

#include "rtl/thread_annotations.h"

namespace runtime {

// ---------------------------------------------------------- TProtectTimer

std::int64_t TProtectTimer::CurrentTick() { return time_provider_ ? time_provider_->GetTickCount() : 0; }

bool TProtectTimer::IsElapsed() {
  // A zero or negative interval disables the timer.
  if (interval_ <= 0) return false;
  const std::int64_t now = CurrentTick();
  // Fires once the deadline lies after the start and the clock has passed it, or when the clock
  // reads below the start. For example, start 1000 and interval 500 give next 1500: tick 1501
  // fires, tick 1500 does not. If start + interval wrapped, next is below start, and only the now
  // < start test can fire.
  return (start_tick_ < next_tick_ && next_tick_ < now) || now < start_tick_;
}

void TProtectTimer::SetInterval(std::int64_t interval) {
  interval_ = interval;
  // Setting the interval also restarts the timer from the current tick.
  Restart();
}

void TProtectTimer::Restart() {
  const std::int64_t now = CurrentTick();
  start_tick_ = now;
  // Signed overflow is undefined; the clock's users expect the wrap.
  next_tick_ = static_cast<std::int64_t>(static_cast<std::uint64_t>(now) + static_cast<std::uint64_t>(interval_));
}

// --------------------------------------------------------- TProtectTimers

TProtectTimers::TProtectTimers() : time_provider_(base::ResolveInterfaceAs<ITimeProvider>()) {}

TProtectTimers::~TProtectTimers() = default;

TProtectTimer* TProtectTimers::AddTimer(const TProtectTimerClass& timer_class, std::int64_t interval) {
  // The lock is recursive, so FindTimer can take it again inside.
  rtl::ScopedLock<TCriticalSection> lock(lock_);
  TProtectTimer* timer = FindTimer(timer_class);
  if (timer == nullptr) {
    // A class not yet listed gets a new timer bound to the list's provider. An existing timer
    // keeps its object and only gets the new interval and a restart.
    std::unique_ptr<TProtectTimer> fresh = timer_class.NewTimer();
    fresh->SetTimeProvider(time_provider_);
    items_.push_back(std::move(fresh));
    timer = items_.back().get();
  }
  timer->SetInterval(interval);
  return timer;
}

TProtectTimer* TProtectTimers::FindTimer(const TProtectTimerClass& timer_class) {
  rtl::ScopedLock<TCriticalSection> lock(lock_);
  for (const auto& timer : items_) {
    if (timer_class.IsClassOf(*timer)) return timer.get();
  }
  return nullptr;
}

void TProtectTimers::Discard(std::size_t index) {
  // Called with the lock held. removed_ tells a running pass to skip the timer. Outside a pass the
  // unique_ptr destroys it on return; inside one it waits in the graveyard so snapshot pointers
  // stay valid.
  std::unique_ptr<TProtectTimer> timer = std::move(items_[index]);
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
  timer->removed_ = true;
  if (pass_depth_ > 0) graveyard_.push_back(std::move(timer));
}

void TProtectTimers::RemoveTimer(const TProtectTimerClass& timer_class) {
  rtl::ScopedLock<TCriticalSection> lock(lock_);
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (timer_class.IsClassOf(*items_[i])) {
      Discard(i);
      return;
    }
  }
}

void TProtectTimers::ClearTimers() {
  rtl::ScopedLock<TCriticalSection> lock(lock_);
  while (!items_.empty()) Discard(items_.size() - 1);
}

std::size_t TProtectTimers::Count() {
  rtl::ScopedLock<TCriticalSection> lock(lock_);
  return items_.size();
}

void TProtectTimers::CheckTimers() {
  // Declared before the lock, so its destructor destroys the graveyard timers only after the lock
  // is released.
  std::vector<std::unique_ptr<TProtectTimer>> freed;  // destroyed after the lock is left
  rtl::ScopedLock<TCriticalSection> lock(lock_);
  if (items_.empty()) return;
  struct PassScope {
    TProtectTimers& list;
    std::vector<std::unique_ptr<TProtectTimer>>& freed;
    explicit PassScope(TProtectTimers& l, std::vector<std::unique_ptr<TProtectTimer>>& f) REQUIRES(l.lock_)
        : list(l), freed(f) {
      ++list.pass_depth_;
    }
    // Runs before `lock` is left (declared after it); the checker cannot
    // name the list's lock through the member reference.
    ~PassScope() NO_THREAD_SAFETY_ANALYSIS {
      // Only the outermost pass takes over the graveyard. A nested CheckTimers started from a
      // handler leaves the graveyard for the outer pass.
      if (--list.pass_depth_ == 0) freed.swap(list.graveyard_);
    }
  } scope(*this, freed);
  // A snapshot is needed because handlers may add or remove timers, which would invalidate
  // iteration over items_.
  std::vector<TProtectTimer*> snapshot;
  snapshot.reserve(items_.size());
  for (const auto& timer : items_) snapshot.push_back(timer.get());
  for (TProtectTimer* timer : snapshot) {
    // Skips timers discarded by an earlier handler in the same pass. Timers added during the pass
    // are not in the snapshot and wait for the next pass.
    if (timer->removed_ || !timer->IsElapsed()) continue;
    try {
      DoTimer(*timer);
    } catch (...) {
      // A handler's failure stops neither its timer nor the others.
    }
    // A timer its handler removed is not restarted. Any other timer restarts even if its handler
    // threw.
    if (!timer->removed_) timer->Restart();
  }
}

void TProtectTimers::DoTimer(TProtectTimer& timer) {
  rtl::ScopedLock<TCriticalSection> lock(lock_);
  // A copy: the handler may replace itself.
  const TTimerEvent handler = on_timer_;
  // With no handler set, a firing does nothing, but CheckTimers still restarts the timer.
  if (handler) handler(timer);
}

void TProtectTimers::SetOnTimer(TTimerEvent on_timer) {
  rtl::ScopedLock<TCriticalSection> lock(lock_);
  on_timer_ = std::move(on_timer);
}

}  // namespace runtime
