/*
 * Implements the worker thread and its queued calls. A caller wraps a method in a
 * reference-counted queue item. PushItem appends the item under mu_, the worker's ProcessQueue
 * pops and runs it, and the item's done event wakes the caller, whose WaitFor reads the result or
 * rethrows the stored exception. Start creates the timers and the pthread, then blocks on
 * event_start_, which Execute sets through SetState whether ThreadStarted succeeded or failed.
 * StopThread and Execute both close the queue and cancel the queued calls that someone waits for,
 * and Free joins the thread before deleting the object.
 */
#include <sched.h>

#include <cerrno>
#include <chrono>

#include "base/log/log_front.h"
#include "base/os/thread_name.h"
#include "base/process/spawn.h"
#include "rtl/env.h"
#include "rtl/format.h"
#include "rtl/text_encoding.h"
#include "rtl/thread_annotations.h"
#include "runtime/errors/errors.h"
#include "runtime/threads/worker_thread.h"

namespace runtime {

namespace {

// Stack size in bytes that Start asks pthread_create to give the worker.
constexpr std::size_t kThreadStackSize = 4194304;
// Filled with the class name (start) or the call's name (a call's wait).
constexpr char kThreadTimeoutPattern[] = "Время исполнения истекло. [%s]";
constexpr char kThreadAbandonedMessage[] = "Abandoned";
// Appended to ClassName() in the assertion raised by the base DoExecute.
constexpr char kDoExecuteNotOverridden[] = ".DoExecute: You have to override this method!";

// The object whose worker the calling thread is; null elsewhere.
thread_local const TCustomThread* t_running_worker = nullptr;

// Builds the exception without throwing it. If building it throws, that exception is answered
// instead, so the function can stay noexcept.
std::exception_ptr ThreadFinishedException() noexcept {
  try {
    return std::make_exception_ptr(EProtectThreadException(kThreadFinishedMessage));
  } catch (...) {
    return std::current_exception();
  }
}

// Rethrows the captured exception only to pick the text by its type. A non-standard exception is
// logged with empty text.
void LogFailure(const std::string& text, std::exception_ptr failure) noexcept {
  try {
    std::rethrow_exception(failure);
  } catch (const rtl::Exception& e) {
    base::LogWrite(text, rtl::ExceptionText(e), 0, base::llError);
  } catch (const std::exception& e) {
    base::LogWrite(text, std::string_view(e.what()), 0, base::llError);
  } catch (...) {
    base::LogWrite(text, std::string_view(), 0, base::llError);
  }
}

}  // namespace

// ------------------------------------------------------- TCustomQueueItem

constinit const base::TClass TCustomQueueItem::kClass =
    base::DescribeClass<TCustomQueueItem, base::TInterfacedObject, IQueueItem>("TCustomQueueItem");
constinit const base::TClass TQueueItem::kClass =
    base::DescribeClass<TQueueItem, TCustomQueueItem, IQueueItemResultVariant>("TQueueItem");
constinit const base::TClass TQueueItemIntf::kClass =
    base::DescribeClass<TQueueItemIntf, TCustomQueueItem, IQueueItemResultInterface>("TQueueItemIntf");

// The params are this item's own copy. GetParams hands them back after the call may have changed
// them.
TCustomQueueItem::TCustomQueueItem(Variant params, std::string name)
    : name_(std::move(name)), params_(std::move(params)), done_event_(nullptr, true, false, "TQueueItem") {}

// Clears any exception from an earlier run. The exception is stored before the done event is set,
// so a waiter woken by the event sees it.
void TCustomQueueItem::Execute() noexcept {
  fatal_exception_ = nullptr;
  try {
    DoExecute();
  } catch (...) {
    fatal_exception_ = std::current_exception();
  }
  done_event_.SetEvent();
}

void TCustomQueueItem::GetParams(Variant& params) { params = params_; }

// A time-out answers false and raises nothing. The stored exception is moved out before
// rethrowing, so only the first successful WaitFor raises it and later ones answer true.
bool TCustomQueueItem::WaitFor(std::uint32_t timeout_ms) {
  if (done_event_.WaitFor(timeout_ms) != wrSignaled) return false;
  if (fatal_exception_) {
    std::exception_ptr failure = std::move(fatal_exception_);
    fatal_exception_ = nullptr;
    std::rethrow_exception(failure);
  }
  return true;
}

// Sets the done event without running the method, so a caller blocked in WaitFor wakes and
// receives `failure`.
void TCustomQueueItem::Cancel(std::exception_ptr failure) noexcept {
  fatal_exception_ = std::move(failure);
  done_event_.SetEvent();
}

void TCustomQueueItem::DoExecute() {
  rtl::RaiseAssertion(std::string(ClassName()) + kDoExecuteNotOverridden, __FILE_NAME__, __LINE__);
}

TQueueItem::TQueueItem(TExecuteMethodWithParams method, Variant params, std::string name)
    : TCustomQueueItem(std::move(params), std::move(name)), method_(std::move(method)), result_(Variant::Null()) {}

void TQueueItem::GetResult(OleVariant& result) { result = result_; }

// With an empty method_ the result stays Null and the call still counts as finished.
void TQueueItem::DoExecute() {
  if (method_) result_ = method_(Params());
}

TQueueItemIntf::TQueueItemIntf(TExecuteMethodWithParamsIntf method, Variant params, std::string name)
    : TCustomQueueItem(std::move(params), std::move(name)), method_(std::move(method)) {}

void TQueueItemIntf::GetResult(base::InterfaceRef<base::IInterface>& result) { result = result_; }

void TQueueItemIntf::DoExecute() {
  if (method_) result_ = method_(Params());
}

// ---------------------------------------------------------- TCustomThread

TCustomThread::TCustomThread(TThreadModel thread_model)
    : thread_model_(thread_model),
      event_start_(nullptr, true, false, "EventStart"),
      event_stop_(nullptr, true, false, "EventStop"),
      queue_event_(nullptr, true, false, "QueueEvent") {}

TCustomThread::~TCustomThread() = default;

// Free raises only on the object's own worker, before it has changed anything, so dropping the
// exception leaves the object intact.
void TCustomThread::Deleter::operator()(TCustomThread* thread) const noexcept {
  try {
    thread->Free();
  } catch (...) {
    // Only the worker itself is refused, and it cannot wait for its own end.
  }
}

// timers_ is created and bound before the thread exists, so the worker reads it without a lock. If
// pthread_create fails, thread_created_ stays false and Free skips the join.
void TCustomThread::Start() {
  timers_ = CreateTimers();
  // Bound now that the object is complete: a derived DoTimer is the one run.
  timers_->SetOnTimer([this](TProtectTimer& timer) { DoTimer(timer); });
  pthread_attr_t attributes;
  int rc = pthread_attr_init(&attributes);
  if (rc == 0) {
    rc = pthread_attr_setstacksize(&attributes, kThreadStackSize);
    if (rc == 0) rc = pthread_create(&handle_, &attributes, &ThreadEntry, this);
    pthread_attr_destroy(&attributes);
  }
  if (rc != 0) throw rtl::EOSError(base::OSErrorText(rc));
  thread_created_ = true;
  WaitStarted();
}

// The pthread entry point; `self` is the object Start passed.
void* TCustomThread::ThreadEntry(void* self) {
  static_cast<TCustomThread*>(self)->Execute();
  return nullptr;
}

// ctsDestroying is final, so SetState calls the worker still makes become no-ops. The join then
// waits without limit, even when StopThread's wait ran out.
void TCustomThread::Free() {
  if (IsWorkerThread()) RaiseThreadError(kThreadStopsItselfMessage);
  StopThread();
  SetState(ctsDestroying);
  if (thread_created_) pthread_join(handle_, nullptr);
  delete this;
}

// t_running_worker is thread-local and set only by Execute, so this holds only on this object's
// worker.
bool TCustomThread::IsWorkerThread() const { return t_running_worker == this; }

std::unique_ptr<TProtectTimers> TCustomThread::CreateTimers() { return std::make_unique<TProtectTimers>(); }

// Execute sets event_start_ on success and on failure. After a wake the fatal exception is
// checked, so a failed ThreadStarted reaches the creator.
void TCustomThread::WaitStarted() {
  sched_yield();
  const TEventWaitResult started = event_start_.WaitFor(GetStartTimeout());
  if (started == wrTimeout) RaiseThreadError(rtl::Format(kThreadTimeoutPattern, {ClassName()}));
  if (started == wrAbandoned) RaiseThreadError(kThreadAbandonedMessage);
  if (started == wrError) throw rtl::EOSError(base::OSErrorText(errno));
  if (std::exception_ptr failure = TakeFatalException()) std::rethrow_exception(failure);
}

// Compare-and-swap loop. Once ctsDestroying is set nothing changes, and repeating the current
// state sets no event again. Reaching ctsStoped also sets event_start_, so a start waiter never
// sleeps past the worker's end.
void TCustomThread::SetState(TCustomThreadState next) {
  TCustomThreadState current = state_.load(std::memory_order_acquire);
  do {
    if (current == ctsDestroying || current == next) return;
  } while (!state_.compare_exchange_weak(current, next, std::memory_order_acq_rel));
  if (next == ctsStarted) {
    event_start_.SetEvent();
  } else if (next == ctsStoped) {
    event_start_.SetEvent();
    event_stop_.SetEvent();
  }
}

void TCustomThread::KeepFatalException(std::exception_ptr failure) {
  rtl::MutexLock lock(fatal_mu_);
  fatal_exception_ = std::move(failure);
}

// Clears the slot while taking it, so the exception is raised at most once.
std::exception_ptr TCustomThread::TakeFatalException() {
  rtl::MutexLock lock(fatal_mu_);
  std::exception_ptr failure = std::move(fatal_exception_);
  fatal_exception_ = nullptr;
  return failure;
}

// Exceptions from ThreadStarted are not logged here, because WaitStarted rethrows them to the
// creator. ThreadStopped runs only after a successful start, and its exception is kept only when
// no earlier one was. Example: if ThreadStarted raises, the state goes from ctsStarting to
// ctsStarted, which wakes WaitStarted, and then to ctsStoped.
void TCustomThread::Execute() noexcept {
  t_running_worker = this;
  const std::int64_t thread_id = rtl::CurrentEnv().ThreadId();
  KeepFatalException(nullptr);
  SetState(ctsStarting);
  std::exception_ptr failure;
  bool started = false;
  try {
    ThreadStarted();
    started = true;
    SetState(ctsStarted);
    ProcessQueue();
    SetState(ctsStopping);
  } catch (...) {
    failure = std::current_exception();
  }
  if (started) {
    try {
      ThreadStopped();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  // The queue is closed before the end state, so a caller queueing afterwards is refused instead
  // of waiting forever.
  CloseQueue();
  DropQueuedCalls();
  if (failure) {
    if (started) LogFailure(std::string(ClassName()) + ".Execute", failure);
    KeepFatalException(failure);
    // A creator still in WaitStarted wakes up and raises it.
    SetState(ctsStarted);
  }
  SetState(ctsStoped);
  base::UnregisterLogThread(thread_id);
  t_running_worker = nullptr;
}

void TCustomThread::ThreadStarted() {
  base::SetCurrentThreadName(ClassName());
  base::RegisterLogThread(rtl::CurrentEnv().ThreadId(), rtl::Utf8ToUtf16(ClassName()), std::u16string_view());
}

// The idle wait is read once per loop. Any exception from CheckTimers leaves the loop and becomes
// the worker's failure in Execute.
void TCustomThread::ProcessQueue() {
  const std::uint32_t idle_wait = GetIdleWaitTimeout();
  while (!Terminated()) {
    if (base::InterfaceRef<TCustomQueueItem> item = PopItem()) {
      item->Execute();
      SetCurrentItem(nullptr);
    } else {
      // The queue, not the event, tells whether there is work: a call
      // queued around the reset is taken in the next round.
      queue_event_.WaitFor(idle_wait);
      queue_event_.ResetEvent();
    }
    timers_->CheckTimers();
  }
}

// closed_ is tested under the same lock that DropQueuedCalls uses to swap the queue out, so no
// call can slip in after the drop and be left unrun.
bool TCustomThread::PushItem(const base::InterfaceRef<TCustomQueueItem>& item) {
  {
    rtl::MutexLock lock(mu_);
    if (closed_) return false;
    queue_.push_back(item);
  }
  queue_event_.SetEvent();
  return true;
}

// Popping and marking the call running happen in one locked step, so WaitIdle never sees a gap
// between them. Once closed, calls still in the deque are not taken.
base::InterfaceRef<TCustomQueueItem> TCustomThread::PopItem() {
  rtl::MutexLock lock(mu_);
  if (closed_ || queue_.empty()) return nullptr;
  base::InterfaceRef<TCustomQueueItem> item = std::move(queue_.front());
  queue_.pop_front();
  current_item_ = item.get();
  return item;
}

// A call made from inside a running call becomes current_item_ for its duration. The outer call is
// then restored, so WaitIdle keeps waiting for it.
void TCustomThread::ExecuteNested(TCustomQueueItem& item) {
  TCustomQueueItem* outer;
  {
    rtl::MutexLock lock(mu_);
    outer = current_item_;
    current_item_ = &item;
  }
  item.Execute();
  SetCurrentItem(outer);
}

void TCustomThread::SetCurrentItem(TCustomQueueItem* item) {
  {
    rtl::MutexLock lock(mu_);
    current_item_ = item;
  }
  if (item == nullptr) idle_.notify_all();
}

std::size_t TCustomThread::QueuedCallCount() {
  rtl::MutexLock lock(mu_);
  return queue_.size();
}

// Also sets terminated_, so ProcessQueue ends its loop after the current round.
void TCustomThread::CloseQueue() {
  rtl::MutexLock lock(mu_);
  closed_ = true;
  terminated_.store(true, std::memory_order_release);
}

void TCustomThread::WaitIdle() {
  const auto poll = std::chrono::milliseconds(GetStopPollInterval());
  rtl::MutexLock lock(mu_);
  // Woken when the call ends; the poll only bounds a missed wake-up.
  while (current_item_ != nullptr) lock.WaitFor(idle_, poll);
}

// The items are cancelled outside mu_, after the swap. A refcount above one means a caller such as
// ExecMethod still holds the item and waits on it.
void TCustomThread::DropQueuedCalls() noexcept {
  std::deque<base::InterfaceRef<TCustomQueueItem>> dropped;
  {
    rtl::MutexLock lock(mu_);
    dropped.swap(queue_);
  }
  for (const auto& item : dropped) {
    // Held by the queue alone: nobody waits for it.
    if (item->RefCount() > 1) item->Cancel(ThreadFinishedException());
  }
}

// Timers are cleared first. ClearTimers waits for a pass in progress, so no handler runs during
// the rest of the stop.
void TCustomThread::StopThread() {
  if (IsWorkerThread()) RaiseThreadError(kThreadStopsItselfMessage);
  base::LogWrite(std::string_view(ClassName()), std::string_view("StopThread"), 0, base::llDebug);
  StopAllTimers();
  // Closed, nothing more can be taken: the waiting callers of the queued
  // calls need not wait for the running one.
  CloseQueue();
  DropQueuedCalls();
  WaitIdle();
  // Wakes the worker from its idle wait so that it sees Terminated() at once.
  queue_event_.SetEvent();
  // In ctsCreated no worker ever started, so nothing would set event_stop_.
  if (State() != ctsCreated) event_stop_.WaitFor(GetStopTimeout());
  // A call that ran before the stop may have started a timer.
  StopAllTimers();
}

void TCustomThread::StartTimer(const TProtectTimerClass& timer_class, std::int64_t interval) {
  base::LogWrite(std::string(ClassName()) + ".StartTimer", std::string_view(timer_class.Name()), 0, base::llDebug);
  timers_->AddTimer(timer_class, interval);
}

void TCustomThread::StopTimer(const TProtectTimerClass& timer_class) {
  base::LogWrite(std::string_view(ClassName()), std::string_view("StopTimer"), 0, base::llDebug);
  timers_->RemoveTimer(timer_class);
}

// timers_ can be null when Create destroys an object whose CreateTimers raised.
void TCustomThread::StopAllTimers() {
  if (timers_) timers_->ClearTimers();
}

void TCustomThread::RaiseThreadError(const std::string& message) { throw EProtectThreadException(message); }

void TCustomThread::CheckNotFinished() {
  if (State() == ctsStoped) RaiseThreadError(kThreadFinishedMessage);
}

// On the worker itself a queued call would wait for its own thread, so it runs at once. WaitFor(0)
// then answers true or rethrows its exception.
bool TCustomThread::RunOrQueue(const base::InterfaceRef<TCustomQueueItem>& item) {
  if (IsWorkerThread()) {
    CheckNotFinished();
    ExecuteNested(*item.get());
    return item->WaitFor(0);
  }
  // The time-out and class name are read before queueing, because the object may be gone during
  // the wait.
  const std::uint32_t timeout = GetCallTimeout();
  const char* class_name = ClassName();
  if (!PushItem(item)) RaiseThreadError(kThreadFinishedMessage);
  // No member from here on: StopThread completes the call before the
  // object can be destroyed, so the wait may outlive it.
  if (item->WaitFor(timeout)) return true;
  base::LogWrite(std::string(class_name) + ".ExecMethod", rtl::Format(kThreadTimeoutPattern, {item->Name()}), 0,
                 base::llError);
  return false;
}

// The item takes a copy of params. On a time-out, result is set to Null and params keep their old
// values.
void TCustomThread::ExecMethod(OleVariant& result, TExecuteMethodWithParams method, Variant& params,
                               const std::string& name) {
  base::InterfaceRef<TQueueItem> item(new TQueueItem(std::move(method), params, name));
  if (!RunOrQueue(item)) {
    result = Variant::Null();
    return;
  }
  item->GetResult(result);
  item->GetParams(params);
}

void TCustomThread::ExecMethodIntf(base::InterfaceRef<base::IInterface>& result, TExecuteMethodWithParamsIntf method,
                                   Variant& params, const std::string& name) {
  base::InterfaceRef<TQueueItemIntf> item(new TQueueItemIntf(std::move(method), params, name));
  if (!RunOrQueue(item)) {
    result = nullptr;
    return;
  }
  item->GetResult(result);
  item->GetParams(params);
}

// PushItem's false is ignored, so a call posted to a closed queue is dropped silently.
void TCustomThread::PostMethod(TExecuteMethodWithParams method) {
  base::InterfaceRef<TCustomQueueItem> item(new TQueueItem(std::move(method), Variant(), std::string()));
  PushItem(item);
}

std::string TCustomThread::PostMethodWithParams(TExecuteMethodWithParams method, const Variant& params) {
  base::InterfaceRef<TCustomQueueItem> item(new TQueueItem(std::move(method), params, std::string()));
  if (!PushItem(item)) RaiseThreadError(kThreadFinishedMessage);
  // Gives the worker a chance to pick the call up before the caller goes on.
  sched_yield();
  return std::string();
}

}  // namespace runtime
