// Polled interval timers. A TProtectTimers list owns at most one timer per
// timer class and hands every due timer to its OnTimer handler during a
// check pass, which its owner runs whenever it likes; nothing fires by
// itself. Ticks are milliseconds of the registered ITimeProvider.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

#include "base/registry/interface_registry.h"
#include "rtl/exceptions.h"
#include "rtl/thread_annotations.h"
#include "runtime/threads/clock_interfaces.h"
#include "runtime/threads/sync_objects.h"

namespace runtime {

// One timer. Timers are told apart by their class: derive a class for each
// timer (DeclaredTimer below) and name it by TProtectTimerClass.
class TProtectTimer {
 public:
  static constexpr const char* kClassName = "TProtectTimer";

  TProtectTimer() = default;
  virtual ~TProtectTimer() = default;
  TProtectTimer(const TProtectTimer&) = delete;
  TProtectTimer& operator=(const TProtectTimer&) = delete;

  // The class name as the system names it.
  virtual const char* ClassName() const { return kClassName; }

  // The period; 0 or less never falls due.
  std::int64_t Interval() const { return interval_; }
  // The tick of the last restart.
  std::int64_t StartTick() const { return start_tick_; }
  // StartTick + Interval, wrapping as unsigned 64-bit numbers do.
  std::int64_t NextTick() const { return next_tick_; }
  const base::InterfaceRef<ITimeProvider>& TimeProvider() const { return time_provider_; }
  void SetTimeProvider(base::InterfaceRef<ITimeProvider> provider) { time_provider_ = std::move(provider); }

  // The provider's tick; 0 without a provider.
  // RAISES: whatever the provider raises.
  std::int64_t CurrentTick();
  // Due when StartTick < NextTick < now, or when the clock has gone back
  // below StartTick. A NextTick that wrapped past the largest value is due
  // only once the clock goes back.
  // RAISES: as CurrentTick.
  bool IsElapsed();
  // Interval := interval, then Restart. RAISES: as CurrentTick.
  void SetInterval(std::int64_t interval);
  // StartTick := now; NextTick := now + Interval. RAISES: as CurrentTick.
  void Restart();

 private:
  friend class TProtectTimers;

  std::int64_t interval_ = 0;
  std::int64_t start_tick_ = 0;
  std::int64_t next_tick_ = 0;
  base::InterfaceRef<ITimeProvider> time_provider_;
  bool removed_ = false;  // read and written under the owning list's Lock()
};

// A timer class named `Name`, derived from `Base`:
//   using TMyTimer = runtime::DeclaredTimer<"TMyTimer">;
template <rtl::ClassNameLiteral Name, class Base = TProtectTimer>
class DeclaredTimer : public Base {
 public:
  static constexpr const char* kClassName = Name.name;
  const char* ClassName() const override { return kClassName; }
};

// A class reference of a timer class: its name, its constructor and the
// instance test that matches the class and every class derived from it.
class TProtectTimerClass {
 public:
  template <class T>
  static constexpr TProtectTimerClass Of() {
    static_assert(std::is_base_of_v<TProtectTimer, T>, "timer classes derive from TProtectTimer");
    return TProtectTimerClass(T::kClassName, &NewTimerOf<T>, &IsInstanceOf<T>);
  }

  const char* Name() const { return name_; }
  std::unique_ptr<TProtectTimer> NewTimer() const { return new_timer_(); }
  bool IsClassOf(const TProtectTimer& timer) const { return is_instance_(timer); }

 private:
  using NewFunction = std::unique_ptr<TProtectTimer> (*)();
  using IsFunction = bool (*)(const TProtectTimer&);
  constexpr TProtectTimerClass(const char* name, NewFunction new_timer, IsFunction is_instance)
      : name_(name), new_timer_(new_timer), is_instance_(is_instance) {}

  template <class T>
  static std::unique_ptr<TProtectTimer> NewTimerOf() {
    return std::make_unique<T>();
  }
  template <class T>
  static bool IsInstanceOf(const TProtectTimer& timer) {
    return dynamic_cast<const T*>(&timer) != nullptr;
  }

  const char* name_;
  NewFunction new_timer_;
  IsFunction is_instance_;
};

// A list of timers, one per class, guarded by one recursive lock that every
// operation holds, a whole check pass included (handlers too). A handler on
// the passing thread may add, restart or remove timers of the same list;
// other threads wait until the pass is over.
class TProtectTimers {
 public:
  // The handler of due timers: a method bound to its object.
  using TTimerEvent = std::function<void(TProtectTimer& timer)>;

  // Resolves the registered ITimeProvider, which every timer of the list
  // gets a reference to.
  // RAISES: base::ENoInterfaceForClass when no clock is registered;
  // rtl::EInvalidCast when the registered class is no clock.
  TProtectTimers();
  // Frees the timers. No pass may be running.
  virtual ~TProtectTimers();
  TProtectTimers(const TProtectTimers&) = delete;
  TProtectTimers& operator=(const TProtectTimers&) = delete;

  // Restarts the timer of `timer_class` (or of a class derived from it)
  // with `interval`, or appends a new timer of that class first. Answers
  // the timer, which stays valid while it is in the list; from a thread
  // other than the passing one, use it under Lock() only.
  // RAISES: as ITimeProvider::GetTickCount.
  TProtectTimer* AddTimer(const TProtectTimerClass& timer_class, std::int64_t interval);
  // The first timer, in list order, of `timer_class` or a derived class.
  TProtectTimer* FindTimer(const TProtectTimerClass& timer_class);
  // Removes and frees the timer FindTimer answers; nothing when none. A
  // timer removed during a pass is freed when the pass ends.
  void RemoveTimer(const TProtectTimerClass& timer_class);
  // Removes and frees every timer. Returns after a pass in progress on
  // another thread has ended; no handler runs afterwards.
  void ClearTimers();
  std::size_t Count();

  // One pass over the timers present when it starts: each due timer goes
  // to DoTimer (any exception it raises is dropped) and is then restarted,
  // so its next period counts from the handler's end. Timers removed
  // during the pass are not touched again; timers added wait for the next.
  // RAISES: whatever the clock raises (the lock is left).
  virtual void CheckTimers();
  // Calls OnTimer when one is set.
  void DoTimer(TProtectTimer& timer);
  void SetOnTimer(TTimerEvent on_timer);

  TCriticalSection& Lock() RETURN_CAPABILITY(lock_) { return lock_; }

 private:
  // Keeps removed timers alive until the outermost pass has ended.
  void Discard(std::size_t index) REQUIRES(lock_);

  TCriticalSection lock_;
  base::InterfaceRef<ITimeProvider> time_provider_;
  TTimerEvent on_timer_ GUARDED_BY(lock_);
  std::vector<std::unique_ptr<TProtectTimer>> items_ GUARDED_BY(lock_);
  std::vector<std::unique_ptr<TProtectTimer>> graveyard_ GUARDED_BY(lock_);
  int pass_depth_ GUARDED_BY(lock_) = 0;
};

// A list whose pass only runs the inherited one.
class TProcessMessagesProtectTimers : public TProtectTimers {
 public:
  void CheckTimers() override { TProtectTimers::CheckTimers(); }
};

}  // namespace runtime
