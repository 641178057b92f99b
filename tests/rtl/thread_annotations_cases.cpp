// Compiled by clang alone, once per case (tests/CMakeLists.txt): each
// LOCK_CASE breaks one lock rule and must be refused; LOCK_CASE 0 keeps
// every rule and must compile.
#include "rtl/thread_annotations.h"

namespace {

class Counter {
 public:
  void Add(int n) EXCLUDES(mu_) {
    rtl::MutexLock lock(mu_);
    AddLocked(n);
  }
  int Read() EXCLUDES(mu_) {
    rtl::ScopedLock<rtl::Mutex> lock(mu_);
    return value_;
  }
  void AddLocked(int n) REQUIRES(mu_) { value_ += n; }

#if LOCK_CASE == 1
  int ReadWithoutLock() { return value_; }
#elif LOCK_CASE == 2
  void WriteWithoutLock() { value_ = 0; }
#elif LOCK_CASE == 3
  void CallWithoutLock() { AddLocked(1); }
#elif LOCK_CASE == 4
  void TakeAndKeep() { mu_.lock(); }
#elif LOCK_CASE == 5
  void CallWhileHeld() {
    rtl::MutexLock lock(mu_);
    Add(1);
  }
#endif

 private:
  rtl::Mutex mu_;
  int value_ GUARDED_BY(mu_) = 0;
};

}  // namespace

int main() {
  Counter counter;
  counter.Add(2);
  return counter.Read() == 2 ? 0 : 1;
}
