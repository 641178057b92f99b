// Long-lived worker threads. A TCustomThread owns one operating-system
// thread that runs the calls other threads queue for it, one at a time and
// in the order they arrived, and after every call and every idle wait
// checks its interval timers. Calls wait for their outcome (ExecMethod) or
// not (PostMethod); the result, the changed parameters and the very
// exception object the call raised come back to the waiting caller.
//
// Construction and destruction have two phases, so that the worker never
// runs before the derived class is complete or after it is gone:
//
//   class TMyThread : public runtime::TCustomThread {
//    public:
//     const char* ClassName() const override { return "TMyThread"; }
//    protected:
//     ~TMyThread() override = default;  // destroyed through Free() only
//   };
//   auto worker = runtime::TCustomThread::Create<TMyThread>();
//
// Create builds the object, then creates its timers, binds their handler,
// starts the worker and waits for its start; when any step raises, the
// object is destroyed and the exception goes on. Destruction (Free, or the
// pointer's deleter) stops the worker, marks the object destroying and
// waits for the worker's end before any destructor runs.
//
// Implemented in worker_thread.cpp.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "base/registry/interface_registry.h"
#include "rtl/monotonic_condition.h"
#include "rtl/thread_annotations.h"
#include "runtime/threads/sync_objects.h"
#include "runtime/threads/timers.h"
#include "runtime/variant/variant.h"

namespace runtime {

enum TCustomThreadState : std::uint8_t {
  ctsCreated = 0,
  ctsStarting = 1,
  ctsStarted = 2,
  ctsStopping = 3,
  ctsStoped = 4,
  ctsDestroying = 5,
};

// The threading model a worker declares; the library does not act on it.
enum TThreadModel : std::uint8_t { thNone = 0, thSTA = 1, thMTA = 2 };

// Limits, in milliseconds; each has a virtual getter a derived class may
// override.
inline constexpr std::uint32_t kThreadStartTimeoutMs = 30000;
inline constexpr std::uint32_t kThreadStopTimeoutMs = 10000;
inline constexpr std::uint32_t kQueuedCallTimeoutMs = 300000;
inline constexpr std::uint32_t kThreadIdleWaitMs = 100;
inline constexpr std::uint32_t kThreadStopPollMs = 10;

inline constexpr char kThreadFinishedMessage[] = "Поток уже завершен.";
inline constexpr char kThreadStopsItselfMessage[] = "Поток не может остановить или уничтожить сам себя.";

// A queued call: a method bound to its object, taking the call's
// parameters by reference.
using TExecuteMethodWithParams = std::function<OleVariant(Variant& params)>;
using TExecuteMethodWithParamsIntf = std::function<base::InterfaceRef<base::IInterface>(Variant& params)>;

class IQueueItem : public virtual base::IInterface {
 public:
  static constexpr base::TGUID kIID = base::GuidLiteral("{630CD9B5-7546-481D-A0BD-0EC8DD582854}");
  // Runs the call on the calling thread and marks it finished; keeps any
  // exception it raises for WaitFor.
  virtual void Execute() noexcept = 0;
  // A copy of the item's parameters.
  virtual void GetParams(Variant& params) = 0;
  // Waits at most `timeout_ms` for the call to finish; true when it has.
  // RAISES: the exception object the call raised (handed over once).
  virtual bool WaitFor(std::uint32_t timeout_ms = kQueuedCallTimeoutMs) = 0;

 protected:
  ~IQueueItem() = default;
};

class IQueueItemResultVariant : public virtual IQueueItem {
 public:
  static constexpr base::TGUID kIID = base::GuidLiteral("{F45C23CF-085D-4900-BFBD-156A5EF2472D}");
  virtual void GetResult(OleVariant& result) = 0;

 protected:
  ~IQueueItemResultVariant() = default;
};

class IQueueItemResultInterface : public virtual IQueueItem {
 public:
  static constexpr base::TGUID kIID = base::GuidLiteral("{9B117289-6401-4625-90DB-23A1214F0174}");
  virtual void GetResult(base::InterfaceRef<base::IInterface>& result) = 0;

 protected:
  ~IQueueItemResultInterface() = default;
};

// A reference-counted call with its own copy of the parameters. The
// parameters, the result and the exception are written only by the thread
// that runs the call, before the done event; the waiter reads them after.
class TCustomQueueItem : public base::TInterfacedObject, public virtual IQueueItem {
 public:
  static const base::TClass kClass;
  const base::TClass& ClassType() const override { return kClass; }

  TCustomQueueItem() : TCustomQueueItem(Variant(), std::string()) {}
  TCustomQueueItem(Variant params, std::string name);

  void Execute() noexcept override;
  void GetParams(Variant& params) override;
  bool WaitFor(std::uint32_t timeout_ms = kQueuedCallTimeoutMs) override;

  // Marks a call that will never run finished: WaitFor raises `failure`.
  // REQUIRES: the call has not run and is not running.
  void Cancel(std::exception_ptr failure) noexcept;
  // The caller's label; nothing reads it.
  const std::string& Name() const { return name_; }

 protected:
  // RAISES: rtl::EAssertionFailed here; derived classes run their method.
  virtual void DoExecute();
  Variant& Params() { return params_; }

 private:
  std::string name_;
  Variant params_;
  std::exception_ptr fatal_exception_;
  TEvent done_event_;
};

// A call answering an OleVariant; Null until the method has run.
class TQueueItem : public TCustomQueueItem, public IQueueItemResultVariant {
 public:
  static const base::TClass kClass;
  const base::TClass& ClassType() const override { return kClass; }

  TQueueItem(TExecuteMethodWithParams method, Variant params, std::string name);
  void GetResult(OleVariant& result) override;

 protected:
  // Runs Method when it is set.
  void DoExecute() override;

 private:
  TExecuteMethodWithParams method_;
  OleVariant result_;
};

// A call answering an interface reference; null until the method has run.
class TQueueItemIntf : public TCustomQueueItem, public IQueueItemResultInterface {
 public:
  static const base::TClass kClass;
  const base::TClass& ClassType() const override { return kClass; }

  TQueueItemIntf(TExecuteMethodWithParamsIntf method, Variant params, std::string name);
  void GetResult(base::InterfaceRef<base::IInterface>& result) override;

 protected:
  void DoExecute() override;

 private:
  TExecuteMethodWithParamsIntf method_;
  base::InterfaceRef<base::IInterface> result_;
};

// The key of a thread's internal timer.
using TCustomThreadInternalTimer = DeclaredTimer<"TCustomThreadInternalTimer">;

// Base class of every long-lived worker thread.
class TCustomThread {
 public:
  // Destroys through Free(). Refused on the object's own worker (logged,
  // the object is left alone): a deleter cannot raise.
  struct Deleter {
    void operator()(TCustomThread* thread) const noexcept;
  };
  template <class T>
  using Ptr = std::unique_ptr<T, Deleter>;

  // A new T built from `args`, its worker started and running.
  // RAISES: EProtectThreadException "Время исполнения истекло. [<class>]"
  // when the start does not come within GetStartTimeout(); the exception
  // object ThreadStarted raised; rtl::EOSError when no thread can be made;
  // whatever T's constructor or CreateTimers raise. The object is
  // destroyed first.
  template <class T, class... Args>
  static Ptr<T> Create(Args&&... args) {
    static_assert(std::is_base_of_v<TCustomThread, T>, "worker classes derive from TCustomThread");
    Ptr<T> thread(new T(std::forward<Args>(args)...));
    static_cast<TCustomThread*>(thread.get())->Start();  // on failure the deleter destroys it
    return thread;
  }

  // StopThread, then state ctsDestroying (final), then waits without limit
  // for the worker's end, then deletes the object.
  // RAISES: EProtectThreadException on the object's own worker, changing
  // nothing.
  void Free();

  // The class name as the system names it: thread name, log lines, messages.
  virtual const char* ClassName() const { return "TCustomThread"; }
  TCustomThreadState State() const { return state_.load(std::memory_order_acquire); }
  TThreadModel ThreadModel() const { return thread_model_; }
  // True on this object's worker.
  bool IsWorkerThread() const;

  // Stops the timers and the loop, completes every queued call with
  // EProtectThreadException "Поток уже завершен." (queueing is refused from
  // here on), waits without limit for a running call, then up to
  // GetStopTimeout() for the worker to stop, and clears the timers again.
  // No timer handler runs after it has returned, unless that wait ran out.
  // RAISES: EProtectThreadException on the object's own worker.
  void StopThread();

  // Starts a timer of `timer_class` or restarts it with `interval`.
  // RAISES: as TProtectTimers::AddTimer.
  void StartTimer(const TProtectTimerClass& timer_class, std::int64_t interval);
  void StopTimer(const TProtectTimerClass& timer_class);
  template <class T>
  void StartTimer(std::int64_t interval) {
    StartTimer(TProtectTimerClass::Of<T>(), interval);
  }
  template <class T>
  void StopTimer() {
    StopTimer(TProtectTimerClass::Of<T>());
  }
  void StartInternalTimer(std::int64_t interval) { StartTimer<TCustomThreadInternalTimer>(interval); }
  void StopAllTimers();
  TProtectTimers& Timers() { return *timers_; }

  // RAISES: EProtectThreadException with `message`, always.
  [[noreturn]] virtual void RaiseThreadError(const std::string& message);

  // Runs `method` on the worker with a copy of `params` and waits for it;
  // on the worker itself it runs at once, ahead of the queued calls. On
  // success `result` and `params` receive the call's. When the call does
  // not finish within GetCallTimeout(), `result` is Null, `params` stay,
  // nothing is raised and the call still runs later; the time-out is
  // logged. Touches no member of this object once the call is queued, so
  // the object may be destroyed meanwhile.
  // RAISES: the exception object the method raised; EProtectThreadException
  // "Поток уже завершен." when the worker has stopped or is stopping, or
  // stops before the call ran.
  void ExecMethod(OleVariant& result, TExecuteMethodWithParams method, Variant& params,
                  const std::string& name = std::string());
  // The same for a method answering an interface; null on time-out.
  void ExecMethodIntf(base::InterfaceRef<base::IInterface>& result, TExecuteMethodWithParamsIntf method,
                      Variant& params, const std::string& name = std::string());
  // Queues `method` with Empty parameters, also on the worker itself. Its
  // result and exception are dropped; so is the call when the worker has
  // stopped or is stopping.
  void PostMethod(TExecuteMethodWithParams method);
  // Queues `method` with a copy of `params`, gives up the processor once.
  // Answers "".
  // RAISES: EProtectThreadException "Поток уже завершен." when the worker
  // has stopped or is stopping.
  std::string PostMethodWithParams(TExecuteMethodWithParams method, const Variant& params);

 protected:
  // Builds the object only; Create starts it (Create<TCustomThread>() makes
  // a bare worker that runs the calls it is given).
  explicit TCustomThread(TThreadModel thread_model = thMTA);
  // Only Free() deletes; derived classes keep their destructors protected.
  virtual ~TCustomThread();
  TCustomThread(const TCustomThread&) = delete;
  TCustomThread& operator=(const TCustomThread&) = delete;

  // The worker's loop: runs queued calls, waits up to GetIdleWaitTimeout()
  // when there are none, checks the timers after each call and each wait;
  // until Terminated().
  virtual void ProcessQueue();
  // First thing on the worker: names the thread and registers it with the
  // log under ClassName().
  virtual void ThreadStarted();
  // On the worker when the loop has ended.
  virtual void ThreadStopped() {}
  virtual std::uint32_t GetStopTimeout() const { return kThreadStopTimeoutMs; }
  virtual std::uint32_t GetStartTimeout() const { return kThreadStartTimeoutMs; }
  virtual std::uint32_t GetCallTimeout() const { return kQueuedCallTimeoutMs; }
  virtual std::uint32_t GetIdleWaitTimeout() const { return kThreadIdleWaitMs; }
  virtual std::uint32_t GetStopPollInterval() const { return kThreadStopPollMs; }
  // The timer list; its handler becomes DoTimer.
  // RAISES: as TProtectTimers's constructor.
  virtual std::unique_ptr<TProtectTimers> CreateTimers();
  // The handler of the thread's timers, on the worker.
  virtual void DoTimer(TProtectTimer& timer) {}
  // The creator's wait for the start.
  // RAISES: as Create.
  virtual void WaitStarted();

  bool Terminated() const { return terminated_.load(std::memory_order_acquire); }
  // RAISES: EProtectThreadException "Поток уже завершен." in state ctsStoped.
  void CheckNotFinished();
  std::size_t QueuedCallCount() EXCLUDES(mu_);

 private:
  static void* ThreadEntry(void* self);
  void Start();
  void Execute() noexcept;
  void SetState(TCustomThreadState next);
  void KeepFatalException(std::exception_ptr failure) EXCLUDES(fatal_mu_);
  std::exception_ptr TakeFatalException() EXCLUDES(fatal_mu_);

  // Appends `item` unless the queue is closed, then wakes the worker.
  bool PushItem(const base::InterfaceRef<TCustomQueueItem>& item) EXCLUDES(mu_);
  // Takes the oldest call and marks it running, in one step; null when the
  // queue is empty or closed.
  base::InterfaceRef<TCustomQueueItem> PopItem() EXCLUDES(mu_);
  // Marks `item` as the running call; null wakes WaitIdle.
  void SetCurrentItem(TCustomQueueItem* item) EXCLUDES(mu_);
  // Runs a call made on the worker itself, restoring the outer running one.
  void ExecuteNested(TCustomQueueItem& item) EXCLUDES(mu_);
  // Runs `item` at once on the worker, else queues it and waits for it.
  // True when it has finished. RAISES: as ExecMethod.
  bool RunOrQueue(const base::InterfaceRef<TCustomQueueItem>& item);
  void CloseQueue() EXCLUDES(mu_);
  void WaitIdle() EXCLUDES(mu_);
  // Completes every queued call with EProtectThreadException.
  void DropQueuedCalls() noexcept EXCLUDES(mu_);

  const TThreadModel thread_model_;
  std::atomic<TCustomThreadState> state_{ctsCreated};
  std::atomic<bool> terminated_{false};
  TEvent event_start_;
  TEvent event_stop_;
  TEvent queue_event_;
  std::unique_ptr<TProtectTimers> timers_;  // set before the worker starts

  rtl::Mutex mu_;  // the queue's lock
  std::deque<base::InterfaceRef<TCustomQueueItem>> queue_ GUARDED_BY(mu_);
  TCustomQueueItem* current_item_ GUARDED_BY(mu_) = nullptr;
  rtl::MonotonicCondition idle_;  // current_item_ became null
  bool closed_ GUARDED_BY(mu_) = false;

  rtl::Mutex fatal_mu_;
  std::exception_ptr fatal_exception_ GUARDED_BY(fatal_mu_);

  pthread_t handle_{};
  bool thread_created_ = false;  // touched by the creating and destroying threads only
};

}  // namespace runtime
