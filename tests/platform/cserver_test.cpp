// The CServer component through the built deliverable, as the platform
// drives it: lookups, property values, the road of one call and of a
// failure, and what loading does with the optional-log switch file.
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/addin_library.h"
#include "tests/platform/connection_double.h"
#include "tests/platform/host_values.h"
#include "tests/platform/log_home.h"
#include "tests/platform/memory_manager_double.h"
#include "tests/support/case_name.h"
#include "tests/support/skip_reasons.h"
#include "tests/support/temp_folder.h"

namespace platform {
namespace {

// The expected prefix of every WriteLog answer. Its fourth unit is U+0421, not the Latin C it
// resembles, which one test checks on its own.
constexpr char16_t kWriteLogAnswerPrefix[] = u"<<1С:Предприятия>> ";

// A home folder of the test's own, so loading never touches the user's; the
// old HOME comes back at the end (a later load must not make the removed
// folder again).
class TempHome {
 public:
  TempHome() {
    // HOME may be unset; the optional records that, so the destructor unsets it again rather than
    // setting it to an empty string.
    if (const char* old = std::getenv("HOME")) saved_ = old;
    setenv("HOME", folder_.path().c_str(), 1);
  }
  ~TempHome() {
    if (saved_) {
      setenv("HOME", saved_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  // The folder where loading looks for the optional-log switch file.
  std::string LogFolder() const { return folder_.path() + "/.dovra/protection/log"; }
  const std::string& path() const { return folder_.path(); }

 private:
  testing_support::ScopedTempDir folder_;
  std::optional<std::string> saved_;
};

std::vector<std::string> FolderEntries(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return names;
  // Entries come back in directory order, so the comparison at 1138 depends on there being exactly
  // one entry.
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

// Every line of every file below `path`.
std::string AllFileText(const std::string& path) {
  std::string text;
  for (const std::string& name : FolderEntries(path)) {
    const std::string full = path + "/" + name;
    // An entry that vanished or cannot be examined is skipped.
    struct stat st {};
    if (stat(full.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      text += AllFileText(full);
    } else {
      std::ifstream in(full, std::ios::binary);
      std::ostringstream out;
      out << in.rdbuf();
      text += out.str();
    }
  }
  return text;
}

class CServerTest : public ::testing::Test {
 protected:
  // Any failed assertion stops SetUp, and gtest then skips the test body, so no test runs against
  // a component that did not initialise.
  void SetUp() override {
    ASSERT_TRUE(server_) << "GetClassObject(\"CServer\") answered " << server_.answer();
    ASSERT_TRUE(server_->Init(&connection_));
    ASSERT_TRUE(server_->setMemManager(&memory_));
  }

  // Property `number` as the platform reads it; the block goes back.
  std::u16string PropertyText(long number) {
    // Cleared before the call so the checks see only what GetPropValue wrote.
    TVariant value;
    ClearValue(value);
    EXPECT_TRUE(server_->GetPropValue(number, &value));
    EXPECT_EQ(value.vt, VTYPE_PWSTR);
    const std::u16string text = GetText(value);
    ReleaseValue(memory_, value);
    return text;
  }

  // Members are built in declaration order. home_ comes first so the library loads under the
  // temporary HOME. memory_ comes before connection_, which keeps a pointer to it. server_ comes
  // after library_, so it is destroyed first, while the export it calls is still loaded.
  TempHome home_;
  AddInLibrary library_{QUENXA_DELIVERABLE};
  MemoryManagerDouble memory_;
  ConnectionDouble connection_{&memory_};
  CreatedComponent server_{library_, u"CServer"};
};

TEST_F(CServerTest, OffersOneClassNamedCServer) {
  EXPECT_EQ(library_.ClassNames(), u"CServer");
  char16_t* name = nullptr;
  EXPECT_TRUE(server_->RegisterExtensionAs(&name));
  EXPECT_EQ(TakeAnsweredText(memory_, name), u"CServer");
  // The text from RegisterExtensionAs sits in platform memory, and TakeAnsweredText returns its
  // block.
  EXPECT_EQ(server_->GetInfo(), 2000);
}

struct LookupCase {
  const char* name;
  bool method;
  std::u16string member;
  long expected;
};
void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

class CServerLookupTest : public CServerTest, public ::testing::WithParamInterface<LookupCase> {};

// Either the English or the Russian name finds a member, in any letter case. A near miss such as
// "WriteLogs" answers -1.
TEST_P(CServerLookupTest, FindsMembersByEitherNameInAnyCase) {
  const LookupCase& c = GetParam();
  const long found = c.method ? server_->FindMethod(c.member.c_str()) : server_->FindProp(c.member.c_str());
  EXPECT_EQ(found, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Names, CServerLookupTest,
                         ::testing::Values(LookupCase{"VersionInCapitals", false, u"VERSION", 3},
                                           LookupCase{"ErrorCodeRussian", false, u"КодОшибки", 2},
                                           LookupCase{"ErrorDescriptionRussianCapitals", false, u"ОПИСАНИЕОШИБКИ", 1},
                                           LookupCase{"LastErrorEnglishSmall", false, u"lasterrordescription", 0},
                                           LookupCase{"LastErrorRussian", false, u"ОписаниеПоследнейОшибки", 0},
                                           LookupCase{"UnknownProperty", false, u"Nothing", -1},
                                           LookupCase{"WriteLogSmall", true, u"writelog", 0},
                                           LookupCase{"WriteLogRussianSmall", true, u"записатьлог", 0},
                                           LookupCase{"UnknownMethod", true, u"WriteLogs", -1}),
                         testing_support::CaseName());

// The second argument of GetPropName and GetMethodName picks which name is answered. Property 0
// answers its Russian name even when that argument is 0.
TEST_F(CServerTest, MembersAsThePlatformCountsAndNamesThem) {
  EXPECT_EQ(server_->GetNProps(), 4);
  EXPECT_EQ(server_->GetNMethods(), 1);
  EXPECT_EQ(server_->GetNParams(0), 2);
  EXPECT_TRUE(server_->HasRetVal(0));
  EXPECT_EQ(TakeAnsweredText(memory_, server_->GetPropName(1, 0)), u"ErrorDescription");
  EXPECT_EQ(TakeAnsweredText(memory_, server_->GetPropName(0, 0)), u"ОписаниеПоследнейОшибки");
  EXPECT_EQ(TakeAnsweredText(memory_, server_->GetPropName(2, 1)), u"КодОшибки");
  EXPECT_EQ(TakeAnsweredText(memory_, server_->GetMethodName(0, 1)), u"ЗаписатьЛог");
  for (long number = 0; number < 4; ++number) EXPECT_FALSE(server_->IsPropWritable(number)) << number;
  // After all the name blocks are taken back, the memory double should have recorded no faults.
  EXPECT_EQ(memory_.Faults(), "");
}

TEST_F(CServerTest, VersionIsANineUnitTextInATwentyByteBlock) {
  TVariant value;
  ClearValue(value);
  ASSERT_TRUE(server_->GetPropValue(3, &value));
  EXPECT_EQ(value.vt, VTYPE_PWSTR);
  EXPECT_EQ(GetLength(value), 9u);
  EXPECT_EQ(GetText(value), u"8.2.1.796");
  // Nine char16_t units plus a terminator: (9 + 1) × 2 = 20 bytes.
  EXPECT_EQ(memory_.BlockSize(GetPointer(value)), 20u);
  ReleaseValue(memory_, value);
  EXPECT_EQ(memory_.Faults(), "");
}

TEST_F(CServerTest, ErrorPropertiesOfANewComponentAreEmptyTexts) {
  EXPECT_EQ(PropertyText(1), u"");
  EXPECT_EQ(PropertyText(2), u"");
  EXPECT_EQ(PropertyText(0), u"");
}

TEST_F(CServerTest, WriteLogAnswersThePrefixedTextAndWritesBothParametersBack) {
  {
    ParamArray params(memory_, 2);
    SetText(memory_, params[0], u"abc");
    SetI4(params[1], 5);
    const void* old_text = GetPointer(params[0]);
    TVariant result;
    ClearValue(result);
    ASSERT_TRUE(server_->CallAsFunc(0, &result, params.data(), params.count()));
    EXPECT_EQ(result.vt, VTYPE_PWSTR);
    const std::u16string answer = GetText(result);
    // 19 units of prefix plus "abc" give 22.
    ASSERT_EQ(answer.size(), 22u);
    EXPECT_EQ(answer[3], u'\u0421');
    EXPECT_EQ(answer, std::u16string(kWriteLogAnswerPrefix) + u"abc");
    EXPECT_TRUE(memory_.IsLive(GetPointer(result)));
    // Both written back: the text anew (its old block freed), the number.
    EXPECT_EQ(params[0].vt, VTYPE_PWSTR);
    EXPECT_EQ(GetText(params[0]), u"abc");
    // Passes when the old block was freed, or when the text now lives in another block.
    EXPECT_FALSE(memory_.IsLive(old_text) && GetPointer(params[0]) == old_text);
    EXPECT_EQ(params[1].vt, VTYPE_I4);
    EXPECT_EQ(GetI4(params[1]), 5);
    ReleaseValue(memory_, result);
  }
  EXPECT_TRUE(connection_.Errors().empty());
  EXPECT_EQ(memory_.Faults(), "");
}

struct FailingCallCase {
  const char* name;
  std::function<void(ParamArray&)> fill;
  std::size_t count;
  // An empty message accepts any non-empty description.
  std::u16string message;  // empty: any non-empty message
};
void PrintTo(const FailingCallCase& c, std::ostream* os) { *os << c.name; }

class CServerFailureTest : public CServerTest, public ::testing::WithParamInterface<FailingCallCase> {};

TEST_P(CServerFailureTest, FunctionFailureIsReportedAndKeptInLastErrorDescription) {
  const FailingCallCase& c = GetParam();
  {
    ParamArray params(memory_, c.count);
    c.fill(params);
    TVariant result;
    ClearValue(result);
    EXPECT_FALSE(server_->CallAsFunc(0, &result, params.data(), params.count()));
    EXPECT_EQ(result.vt, VTYPE_EMPTY);
  }
  ASSERT_EQ(connection_.Errors().size(), 1u);
  const AddErrorCall& error = connection_.Errors()[0];
  // A function call's failure goes out with wcode 1006, scode 1000 and an empty source.
  EXPECT_EQ(error.wcode, 1006);
  EXPECT_EQ(error.source.text, u"");
  EXPECT_EQ(error.scode, 1000L);
  EXPECT_FALSE(error.descr.text.empty());
  if (!c.message.empty()) {
    EXPECT_EQ(error.descr.text, c.message);
  }
  // LastErrorDescription holds the reported description with the method's Russian name in front.
  EXPECT_EQ(PropertyText(0), u"AddInLib.Function ЗаписатьЛог - " + error.descr.text);
  // WriteLog stores no failure of its own: ErrorDescription and ErrorCode
  // stay empty texts.
  EXPECT_EQ(PropertyText(1), u"");
  EXPECT_EQ(PropertyText(2), u"");

  // A success afterwards empties LastErrorDescription.
  {
    ParamArray params(memory_, 2);
    SetText(memory_, params[0], u"x");
    TVariant result;
    ClearValue(result);
    EXPECT_TRUE(server_->CallAsFunc(0, &result, params.data(), params.count()));
    ReleaseValue(memory_, result);
  }
  EXPECT_EQ(PropertyText(0), u"");
  EXPECT_EQ(memory_.Faults(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Calls, CServerFailureTest,
    ::testing::Values(FailingCallCase{"UnsupportedValueKind", [](ParamArray& p) { SetTypeOnly(p[0], VTYPE_R4); }, 2,
                                      u"Неподдерживаемый тип данных"},
                      FailingCallCase{"NumberDoesNotAddToText", [](ParamArray& p) { SetI4(p[0], 5); }, 2, u""},
                      FailingCallCase{"NoParameters", [](ParamArray&) {}, 0, u""}),
    testing_support::CaseName());

// The platform's memory manager refuses a block of a WriteLog call (or every
// block from one on): the false answer leaves an empty result, both texts as
// passed, and no block of the call behind.
struct RefusedBlockCase {
  const char* name;
  int granted;  // blocks given before the refusals
  int refused;  // blocks refused after them
  bool answer;
};
void PrintTo(const RefusedBlockCase& c, std::ostream* os) { *os << c.name; }

class CServerRefusedBlockTest : public CServerTest, public ::testing::WithParamInterface<RefusedBlockCase> {};

TEST_P(CServerRefusedBlockTest, FalseAnswerLeavesAnEmptyResultAndTheParametersAsPassed) {
  const RefusedBlockCase& c = GetParam();
  {
    ParamArray params(memory_, 2);
    SetText(memory_, params[0], u"abc");
    SetText(memory_, params[1], u"def");
    const void* passed[] = {GetPointer(params[0]), GetPointer(params[1])};
    TVariant result;
    ClearValue(result);
    // The first `granted` blocks are given and the next `refused` are refused. The case table
    // counts from the result's block.
    memory_.FailAllocations(c.granted, c.refused);
    EXPECT_EQ(server_->CallAsFunc(0, &result, params.data(), params.count()), c.answer);
    // Refusals end before ReleaseValue and PropertyText, which need blocks of their own.
    memory_.FailNextAllocations(0);
    if (c.answer) {
      EXPECT_EQ(GetText(result), std::u16string(kWriteLogAnswerPrefix) + u"abc");
      ReleaseValue(memory_, result);
    } else {
      EXPECT_EQ(result.vt, VTYPE_EMPTY);
      // A refused call leaves every byte of the result zero, not only the type.
      EXPECT_TRUE(AllBytesZero(result));
      for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(GetPointer(params[i]), passed[i]) << i;
        EXPECT_TRUE(memory_.IsLive(passed[i])) << i;
      }
      // The platform's two texts are the only blocks left.
      EXPECT_EQ(memory_.LiveCount(), 2u);
    }
    EXPECT_EQ(GetText(params[0]), u"abc");
    EXPECT_EQ(GetText(params[1]), u"def");
  }
  EXPECT_EQ(memory_.Faults(), "");
}

// WriteLog asks for the result's block, then one per text parameter written
// back; its failure report asks for two more.
INSTANTIATE_TEST_SUITE_P(Blocks, CServerRefusedBlockTest,
                         ::testing::Values(RefusedBlockCase{"ResultRefused", 0, 1, false},
                                           RefusedBlockCase{"FirstParameterRefused", 1, 1, false},
                                           RefusedBlockCase{"SecondParameterRefused", 2, 1, false},
                                           RefusedBlockCase{"EveryBlockFromTheSecondRefused", 1, 100, false},
                                           RefusedBlockCase{"NoFourthBlockNeeded", 3, 1, true}),
                         testing_support::CaseName());

TEST_F(CServerTest, ProcedureFailureIsReportedWithTheMethodsFirstName) {
  {
    ParamArray params(memory_, 2);
    SetText(memory_, params[0], u"ok");
    TVariant result;
    ClearValue(result);
    ParamArray bad(memory_, 2);
    SetTypeOnly(bad[0], VTYPE_R4);
    // A failed function call first, so LastErrorDescription holds a text.
    EXPECT_FALSE(server_->CallAsFunc(0, &result, bad.data(), bad.count()));
    // Drops the function failure's report, so only the procedure's remains.
    connection_.Clear();
    EXPECT_FALSE(server_->CallAsProc(0, bad.data(), bad.count()));
    EXPECT_TRUE(server_->CallAsProc(0, params.data(), params.count()));
  }
  ASSERT_EQ(connection_.Errors().size(), 1u);
  const AddErrorCall& error = connection_.Errors()[0];
  EXPECT_EQ(error.wcode, 1006);
  // A procedure failure names the method by its English name and uses scode 1 rather than 1000.
  EXPECT_EQ(error.source.text, u"WriteLog");
  EXPECT_EQ(error.descr.text, u"Неподдерживаемый тип данных");
  EXPECT_EQ(error.scode, 1L);
  // CallAsProc leaves LastErrorDescription alone.
  EXPECT_EQ(PropertyText(0), u"AddInLib.Function ЗаписатьЛог - Неподдерживаемый тип данных");
  EXPECT_EQ(memory_.Faults(), "");
}

// ---- loading and the optional-log switch ----

// Runs `check` in a child process that loads the library with a fresh HOME:
// the library's load-time state must not come from an earlier load.
void InFreshProcess(const std::function<bool()>& check) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // The threadsafe style runs the check in a freshly started copy of the test program. std::_Exit
  // ends that copy without exit handlers, and exit code 0 passes only when `check` answers true.
  EXPECT_EXIT(std::_Exit(check() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST(CServerLoading, WithoutSwitchFileCreatesItEmptyAndLogsNothing) {
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  InFreshProcess([] {
    TempHome home;
    if (!LoadAndCallWriteLog(QUENXA_DELIVERABLE, u"abc")) return false;
    struct stat st {};
    const std::string switch_file = home.LogFolder() + "/LogOptional.ini";
    // The file must exist and be empty; nothing else in the folder is expected.
    if (stat(switch_file.c_str(), &st) != 0 || st.st_size != 0) {
      std::fprintf(stderr, "no empty %s\n", switch_file.c_str());
      return false;
    }
    const std::vector<std::string> entries = FolderEntries(home.LogFolder());
    if (entries != std::vector<std::string>{"LogOptional.ini"}) {
      std::fprintf(stderr, "the log folder holds %zu entries\n", entries.size());
      return false;
    }
    return true;
  });
}

TEST(CServerLoading, SwitchFileOnLogsTheRoadOfACall) {
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  InFreshProcess([] {
    TempHome home;
    // The log folder may not exist yet, and mkdir -p also creates the missing parents.
    std::system(("mkdir -p '" + home.LogFolder() + "'").c_str());
    // Switches the optional log on before the load that reads it.
    std::ofstream(home.LogFolder() + "/LogOptional.ini") << "DovraAddIn=1\n";
    if (!LoadAndCallWriteLog(QUENXA_DELIVERABLE, u"abc")) return false;
    const std::string logged = AllFileText(home.LogFolder());
    for (const char* expected : {"DEFINES: ", "RegisterNativeComponentClass", "AddInLib.TCServer.Create",
                                 "AddInLib.__Call>>", "ЗаписатьЛог - Ok"}) {
      if (logged.find(expected) == std::string::npos) {
        std::fprintf(stderr, "not logged: %s\n", expected);
        return false;
      }
    }
    return true;
  });
}

// Every failing call is an exception thrown and caught inside the library;
// the unwinder must find its tables from many threads at once.
TEST(CServerThreads, FailingCallsFromManyThreadsAreEachReportedOnce) {
  constexpr int kThreads = 8;
  constexpr int kCallsPerThread = 100;
  AddInLibrary library(QUENXA_DELIVERABLE);
  std::atomic<int> wrong_answers{0};
  std::vector<std::size_t> errors(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread uses its own memory double, connection and component, while all of them share
    // the one loaded library.
    threads.emplace_back([&, t] {
      MemoryManagerDouble memory;
      ConnectionDouble connection(&memory);
      CreatedComponent server(library, u"CServer");
      if (!server || !server->Init(&connection) || !server->setMemManager(&memory)) {
        ++wrong_answers;
        return;
      }
      for (int i = 0; i < kCallsPerThread; ++i) {
        ParamArray params(memory, 2);
        SetTypeOnly(params[0], VTYPE_R4);
        TVariant result;
        ClearValue(result);
        // Every call gets an R4 parameter and must fail, so a true answer counts as wrong.
        if (server->CallAsFunc(0, &result, params.data(), params.count())) ++wrong_answers;
      }
      // Each slot is written by its own thread only and read after the joins, so no lock is
      // needed.
      errors[t] = connection.Errors().size();
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong_answers.load(), 0);
  // Every thread should have received exactly one report per call: 100 each.
  EXPECT_EQ(errors, std::vector<std::size_t>(kThreads, kCallsPerThread));
}

}  // namespace
}  // namespace platform
