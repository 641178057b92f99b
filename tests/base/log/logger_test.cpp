/*
 * Tests the logger from base::GetLogger with RecordingWriter, which tags each line it gets and
 * appends it to a journal kept by the fixture. The tests cover the logger's level filtering ahead
 * of its writers, SetLevel reaching only the writers already added, writer order and repeats, an
 * exception from a writer, formatting, one logger instance against new writer lists, release and
 * shutdown, and writer lifetime. The fixture starts the interface registry and the logger unit
 * before each test, and ends the logger unit and restarts the registry after it.
 */
#include "base/log/logger.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "rtl/text_encoding.h"

namespace {

using base::InterfaceRef;
using base::llDebug;
using base::llError;
using base::llInfo;
using base::llTrace;
using base::llWarning;

// Records what reaches it, tagged with its own name, into a shared journal.
class RecordingWriter : public base::TBaseLogWriter {
 public:
  RecordingWriter(std::string tag, std::vector<std::string>* journal) : tag_(std::move(tag)), journal_(journal) {}
  void DoWrite(std::u16string_view line) override {
    // A writer tagged "throws" throws before recording, so the journal shows which writers ran
    // before the failure.
    if (tag_ == "throws") throw std::runtime_error("writer failed");
    journal_->push_back(tag_ + ":" + rtl::Utf16ToUtf8(line));
  }

 private:
  std::string tag_;
  // Not owned; points at the fixture's journal_, and the fixture's destructor body runs before
  // journal_ is destroyed.
  std::vector<std::string>* journal_;
};

class LoggerTest : public ::testing::Test {
 protected:
  LoggerTest() {
    base::InterfaceRegistryStart();
    base::LoggerUnitStart();
  }
  ~LoggerTest() override {
    base::DoneLoggerUnit();
    base::InterfaceRegistryStart();
  }

  // Each call makes a new writer, which InterfaceRef holds as ILogWriter.
  InterfaceRef<base::ILogWriter> Writer(const std::string& tag) {
    return InterfaceRef<base::ILogWriter>(static_cast<base::ILogWriter*>(new RecordingWriter(tag, &journal_)));
  }

  std::vector<std::string> journal_;
};

// A new logger is at info and has no writers, so even an error line reaches no journal.
TEST_F(LoggerTest, NewLoggerIsAtInfoWithoutWriters) {
  auto logger = base::GetLogger();
  ASSERT_TRUE(logger);
  EXPECT_EQ(logger->GetLevel(), llInfo);
  logger->Log(u"nobody hears", llError);
  EXPECT_TRUE(journal_.empty());
}

// The writer would take trace lines, but the logger at info stops "debug" before any writer sees
// it.
TEST_F(LoggerTest, LineBelowTheLoggerReachesNoWriter) {
  auto logger = base::GetLogger();
  auto writer = Writer("a");
  writer->SetLevel(llTrace);
  logger->AddWriter(writer);
  logger->Log(u"debug", llDebug);
  logger->Log(u"info", llInfo);
  EXPECT_EQ(journal_, std::vector<std::string>{"a:info"});
}

// SetLevel sets the writers present at that time, so early ends at debug; late, added afterwards,
// keeps error. A debug "x" therefore reaches early only. SetAllLevels then sets the logger and
// every writer.
TEST_F(LoggerTest, SetLevelOverwritesWritersButALaterWriterKeepsItsOwn) {
  auto logger = base::GetLogger();
  auto early = Writer("early");
  logger->AddWriter(early);
  logger->SetLevel(llWarning);
  EXPECT_EQ(early->GetLevel(), llWarning);
  logger->SetLevel(llTrace);
  logger->SetLevel(llDebug);
  auto late = Writer("late");
  late->SetLevel(llError);
  logger->AddWriter(late);
  EXPECT_EQ(late->GetLevel(), llError);
  logger->Log(u"x", llDebug);
  EXPECT_EQ(journal_, std::vector<std::string>{"early:x"});
  logger->SetAllLevels(llInfo);
  EXPECT_EQ(late->GetLevel(), llInfo);
  EXPECT_EQ(logger->GetLevel(), llInfo);
}

// Writers run in the order added, and one added twice runs twice.
TEST_F(LoggerTest, WritersRunInOrderAndTwiceWhenAddedTwice) {
  auto logger = base::GetLogger();
  auto a = Writer("a");
  auto b = Writer("b");
  logger->AddWriter(a);
  logger->AddWriter(b);
  logger->AddWriter(a);
  logger->Log(u"x", llInfo);
  EXPECT_EQ(journal_, (std::vector<std::string>{"a:x", "b:x", "a:x"}));
}

// The exception from the second writer leaves Log, so the third writer never gets the line.
TEST_F(LoggerTest, FailingWriterStopsTheLineForLaterWriters) {
  auto logger = base::GetLogger();
  logger->AddWriter(Writer("a"));
  logger->AddWriter(Writer("throws"));
  logger->AddWriter(Writer("c"));
  EXPECT_THROW(logger->Log(u"x", llInfo), std::runtime_error);
  EXPECT_EQ(journal_, std::vector<std::string>{"a:x"});
}

TEST_F(LoggerTest, LogFmtFormatsThePattern) {
  auto logger = base::GetLogger();
  logger->AddWriter(Writer("a"));
  logger->LogFmt("%s=%d", {"n", 42}, llInfo);
  EXPECT_EQ(journal_, std::vector<std::string>{"a:n=42"});
}

// GetLogger answers the same instance each time, while each resolve of ILogWriters answers a new
// list.
TEST_F(LoggerTest, LoggerIsOneInstanceAndWriterListsAreNew) {
  EXPECT_EQ(base::GetLogger().get(), base::GetLogger().get());
  auto first = base::ResolveInterfaceAs<base::ILogWriters>();
  auto second = base::ResolveInterfaceAs<base::ILogWriters>();
  EXPECT_NE(first.get(), second.get());
}

// After release, GetLogger builds a new logger at info with none of the old writers; after
// DoneLoggerUnit it answers none.
TEST_F(LoggerTest, ReleaseGivesAFreshLoggerAndDoneGivesNone) {
  auto logger = base::GetLogger();
  logger->AddWriter(Writer("a"));
  logger->SetLevel(llError);
  logger.reset();
  base::ReleaseLoggerInstance();
  auto fresh = base::GetLogger();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->GetLevel(), llInfo);
  fresh->Log(u"x", llError);
  EXPECT_TRUE(journal_.empty());
  fresh.reset();
  base::DoneLoggerUnit();
  EXPECT_FALSE(base::GetLogger());
}

// The logger's reference keeps the writer alive after the test's own reference is reset, so the
// raw pointer can still write.
TEST_F(LoggerTest, WriterLivesWhileTheLoggerHoldsIt) {
  auto writer = Writer("a");
  base::ILogWriter* raw = writer.get();
  base::GetLogger()->AddWriter(writer);
  writer.reset();
  raw->Write(u"still alive", llInfo);
  EXPECT_EQ(journal_, std::vector<std::string>{"a:still alive"});
}

}  // namespace
