/*
 * Single-threaded tests of queue items and of a TCustomThread whose creation fails. Items are run
 * directly with Execute and then read with WaitFor, GetResult and GetParams: WaitFor(0) answers
 * false before the run and true after, and rethrows an exception stored by the run or by Cancel.
 */
#include "runtime/threads/worker_thread.h"

#include <gtest/gtest.h>

#include <string>

#include "rtl/exceptions.h"
#include "runtime/errors/errors.h"

namespace {

using base::InterfaceRef;
using runtime::OleVariant;
using runtime::Variant;

TEST(QueueItem, CustomItemWithoutOverrideFailsTheAssertion) {
  InterfaceRef<runtime::TCustomQueueItem> item(new runtime::TCustomQueueItem);
  // Execute stores the assertion failure; it comes out of the first WaitFor.
  item->Execute();
  try {
    item->WaitFor(0);
    FAIL() << "no exception";
  } catch (const rtl::EAssertionFailed& e) {
    // Only the start of the message is compared, since it ends with a line number.
    EXPECT_EQ(e.Message().rfind("TCustomQueueItem.DoExecute: You have to override this method! "
                                "(worker_thread.cpp, line ",
                                0),
              0u)
        << e.Message();
  }
  EXPECT_TRUE(item->WaitFor(0));  // the exception is handed over once
}

TEST(QueueItem, UnassignedMethodLeavesNullResultAndParams) {
  // A null method: the run leaves the result Null and the parameters as given.
  InterfaceRef<runtime::TQueueItem> item(new runtime::TQueueItem(nullptr, Variant(7), "label"));
  EXPECT_EQ(item->Name(), "label");
  EXPECT_FALSE(item->WaitFor(0));  // not run yet
  item->Execute();
  EXPECT_TRUE(item->WaitFor(0));
  // Starts non-null so the test shows GetResult overwrites it.
  OleVariant result = 1;
  item->GetResult(result);
  EXPECT_TRUE(result.IsNull());
  Variant params;
  item->GetParams(params);
  EXPECT_EQ(params.AsInt32(), 7);
}

TEST(QueueItem, MethodWorksOnTheItemsOwnCopyOfTheParameters) {
  Variant caller_params = Variant(1);
  InterfaceRef<runtime::TQueueItem> item(new runtime::TQueueItem(
      [](Variant& params) {
        params = Variant("changed");
        return OleVariant(42);
      },
      caller_params, ""));
  item->Execute();
  EXPECT_TRUE(item->WaitFor(0));
  // The item works on its own copy, so the caller's variant still holds 1.
  EXPECT_EQ(caller_params.AsInt32(), 1);
  Variant params;
  item->GetParams(params);
  EXPECT_EQ(params.AsString(), "changed");
  OleVariant result;
  item->GetResult(result);
  EXPECT_EQ(result.AsInt32(), 42);
}

TEST(QueueItem, AnsweredThroughItsInterfaces) {
  auto* object = new runtime::TQueueItemIntf([](Variant&) { return InterfaceRef<base::IInterface>(); }, Variant(), "");
  InterfaceRef<base::IInterface> item(static_cast<runtime::IQueueItem*>(object));
  EXPECT_STREQ(object->ClassName(), "TQueueItemIntf");
  EXPECT_TRUE(base::QueryAs<runtime::IQueueItem>(item));
  EXPECT_TRUE(base::QueryAs<runtime::IQueueItemResultInterface>(item));
  // The item answers the interface-result query but not the variant-result one.
  EXPECT_FALSE(base::QueryAs<runtime::IQueueItemResultVariant>(item));
}

TEST(QueueItem, CancelledItemRaisesTheGivenException) {
  InterfaceRef<runtime::TQueueItem> item(new runtime::TQueueItem(nullptr, Variant(), ""));
  item->Cancel(std::make_exception_ptr(runtime::EProtectThreadException(runtime::kThreadFinishedMessage)));
  EXPECT_THROW(item->WaitFor(0), runtime::EProtectThreadException);
}

// Fails while its timers are made, before any worker exists.
class TNoTimersThread : public runtime::TCustomThread {
 public:
  explicit TNoTimersThread(bool* destroyed) : destroyed_(destroyed) {}

 protected:
  ~TNoTimersThread() override { *destroyed_ = true; }
  // Throws while State is still ctsCreated; Create must destroy the object and pass the exception
  // on, which the destroyed flag and EXPECT_THROW show.
  std::unique_ptr<runtime::TProtectTimers> CreateTimers() override {
    EXPECT_EQ(State(), runtime::ctsCreated);
    throw runtime::EProtectException("no timers");
  }

 private:
  bool* destroyed_;
};

TEST(CustomThread, FailureBeforeTheWorkerExistsDestroysTheObjectAndGoesOn) {
  bool destroyed = false;
  EXPECT_THROW(runtime::TCustomThread::Create<TNoTimersThread>(&destroyed), runtime::EProtectException);
  EXPECT_TRUE(destroyed);
}

}  // namespace
