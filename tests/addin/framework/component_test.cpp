/*
 * Checks how TNativeComponent's wrappers reach the platform. Each test attaches a connection
 * double and a memory-manager double, cast to the library's interface declarations. It then
 * inspects which connection calls were made, which texts arrived in platform memory and whether
 * every allocation was given back. WrappersTest holds the three objects, and tests that skip
 * Connect see the component with neither attached; the quiet cases check that calls then answer
 * true without touching anything. Platform information is read through interface 1, with
 * PlatformInfoDouble in the place of the platform's object.
 */
#include "addin/framework/component.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/platform/connection_double.h"
#include "tests/platform/memory_manager_double.h"
#include "tests/support/case_name.h"

namespace {

using platform::ConnectionDouble;
using platform::MemoryManagerDouble;

// The library sees the platform's objects through its own declarations of
// the same tables.
addin::IAddInDefBase* AsConnection(platform::IAddInDefBase* connection) {
  // The caller's implicit upcast to platform::IAddInDefBase happens before this cast, so the
  // reinterpreted pointer lands on the interface part of the double, not on the start of
  // ConnectionDouble.
  return reinterpret_cast<addin::IAddInDefBase*>(connection);
}
addin::IMemoryManager* AsManager(platform::IMemoryManager* manager) {
  return reinterpret_cast<addin::IMemoryManager*>(manager);
}

class WrappersTest : public ::testing::Test {
 protected:
  // Attaches the manager and the connection together; the quiet cases attach only the connection,
  // or neither.
  void Connect() {
    component_.MemoryManager = AsManager(&memory_);
    component_.Connection = AsConnection(&connection_);
  }

  // Declared before connection_, which takes its address, because members are built in declaration
  // order.
  MemoryManagerDouble memory_;
  ConnectionDouble connection_{&memory_};
  // Declared last, so it is destroyed first, while the doubles it points at still exist.
  addin::TNativeComponent component_;
};

// ---- without a connection or memory manager ----

struct QuietCase {
  const char* name;
  bool with_connection;  // a connection but no memory manager
  // Returns true only if the wrapper answered true; kReadProfile also demands that its outputs
  // were left untouched.
  std::function<bool(addin::TNativeComponent&)> call;
  std::vector<std::string> expected_calls;
};
// Lets googletest print a case by its name, since the std::function member has no readable form.
void PrintTo(const QuietCase& c, std::ostream* os) { *os << c.name; }

class QuietTest : public WrappersTest, public ::testing::WithParamInterface<QuietCase> {};

TEST_P(QuietTest, AnswersTrueAndCallsOnlyWhatNeedsNoText) {
  const QuietCase& c = GetParam();
  if (c.with_connection) component_.Connection = AsConnection(&connection_);
  EXPECT_TRUE(c.call(component_));
  EXPECT_EQ(connection_.Calls(), c.expected_calls);
  // No case may allocate, whether or not the connection is there.
  EXPECT_EQ(memory_.AllocCount(), 0);
}

const auto kExternalEvent = [](addin::TNativeComponent& c) { return c.ExternalEvent(u"s", u"m", u"d"); };
const auto kSetDepth = [](addin::TNativeComponent& c) { return c.SetEventBufferDepth(7); };
const auto kRegisterProfile = [](addin::TNativeComponent& c) { return c.RegisterProfileAs(u"p"); };
// Seeds the outputs with 5, 9 and "x", so a wrapper that answers true but writes anything to them
// fails the case.
const auto kReadProfile = [](addin::TNativeComponent& c) {
  runtime::Variant value = 5;
  std::uint32_t code = 9;
  std::u16string description = u"x";
  const bool answer = c.ReadProfileValue(u"p", value, code, description);
  return answer && value == runtime::Variant(5) && code == 9 && description == u"x";
};
const auto kWriteProfile = [](addin::TNativeComponent& c) { return c.WriteProfileValue(u"p", runtime::Variant(1)); };
const auto kSetStatus = [](addin::TNativeComponent& c) { return c.SetStatusLine(u"t"); };

// Every call that carries text does nothing without both connection and manager.
// SetEventBufferDepth carries only a number, so with a connection but no manager it still reaches
// the platform, as the last case expects.
INSTANTIATE_TEST_SUITE_P(Cases, QuietTest,
                         ::testing::Values(QuietCase{"EventNoConnection", false, kExternalEvent, {}},
                                           QuietCase{"DepthNoConnection", false, kSetDepth, {}},
                                           QuietCase{"ProfileNoConnection", false, kRegisterProfile, {}},
                                           QuietCase{"ReadNoConnection", false, kReadProfile, {}},
                                           QuietCase{"WriteNoConnection", false, kWriteProfile, {}},
                                           QuietCase{"StatusNoConnection", false, kSetStatus, {}},
                                           QuietCase{"EventNoManager", true, kExternalEvent, {}},
                                           QuietCase{"ProfileNoManager", true, kRegisterProfile, {}},
                                           QuietCase{"ReadNoManager", true, kReadProfile, {}},
                                           QuietCase{"WriteNoManager", true, kWriteProfile, {}},
                                           QuietCase{"StatusNoManager", true, kSetStatus, {}},
                                           QuietCase{"DepthNeedsNoManager", true, kSetDepth, {"SetEventBufferDepth"}}),
                         testing_support::CaseName());

// Without a connection, GetPlatformInfo still overwrites the preset eAppServer, leaving a null
// version and eAppUnknown.
TEST_F(WrappersTest, WithoutConnectionDepthIsZeroAndNothingIsAsked) {
  EXPECT_EQ(component_.GetEventBufferDepth(), 0);
  component_.ResetStatusLine();
  addin::RPlatformInfo info;
  info.AppType = addin::eAppServer;
  component_.GetPlatformInfo(info);
  EXPECT_EQ(info.AppVersion, nullptr);
  EXPECT_EQ(info.AppType, addin::eAppUnknown);
  EXPECT_TRUE(connection_.Calls().empty());
}

// Both conversions answer null when there is no manager to allocate from.
TEST_F(WrappersTest, WithoutManagerNoPlatformStringIsMade) {
  EXPECT_EQ(component_.UnicodeToPlatformString(u"abc"), nullptr);
  EXPECT_EQ(component_.AnsiToPlatformString("abc"), nullptr);
  EXPECT_EQ(memory_.AllocCount(), 0);
}

// ---- with a connection ----

TEST_F(WrappersTest, ExternalEventSetsDepth100ThenPostsThreeCopiesAndFreesThem) {
  // The connection sees SetEventBufferDepth(100) and then ExternalEvent. The three texts, the
  // empty data included, arrive in separate platform blocks: three allocations and three frees.
  Connect();
  EXPECT_TRUE(component_.ExternalEvent(u"Источник", u"msg", u""));
  EXPECT_EQ(connection_.Calls(), (std::vector<std::string>{"SetEventBufferDepth", "ExternalEvent"}));
  EXPECT_EQ(connection_.DepthsSet(), std::vector<long>{100});
  ASSERT_EQ(connection_.Events().size(), 1u);
  const platform::ExternalEventCall& event = connection_.Events()[0];
  EXPECT_EQ(event.source.text, u"Источник");
  EXPECT_EQ(event.message.text, u"msg");
  EXPECT_EQ(event.data.text, u"");
  EXPECT_TRUE(event.source.in_platform_memory && event.message.in_platform_memory && event.data.in_platform_memory);
  EXPECT_EQ(memory_.AllocCount(), 3);
  EXPECT_EQ(memory_.FreeCount(), 3);
  EXPECT_EQ(memory_.Faults(), "");
}

TEST_F(WrappersTest, PlatformStringsAreZeroFilledAndTerminated) {
  Connect();
  // An empty text still gets a block of 2 bytes, holding only the terminating zero unit.
  char16_t* empty = component_.UnicodeToPlatformString(u"");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(memory_.BlockSize(empty), 2u);
  EXPECT_EQ(empty[0], u'\0');
  // The narrow argument is UTF-8 and arrives as the same three UTF-16 units.
  char16_t* text = component_.AnsiToPlatformString("Щит");
  EXPECT_EQ(std::u16string(text), u"Щит");
  // FreePlatformString nulls the caller's pointer, as the check on empty below shows.
  component_.FreePlatformString(empty);
  component_.FreePlatformString(text);
  EXPECT_EQ(empty, nullptr);
  EXPECT_EQ(memory_.Faults(), "");
}

TEST_F(WrappersTest, DepthStatusLineAndProfileReachTheConnection) {
  Connect();
  // A negative depth goes to the connection unchanged, and GetEventBufferDepth gives back -3.
  EXPECT_TRUE(component_.SetEventBufferDepth(-3));
  EXPECT_EQ(component_.GetEventBufferDepth(), -3);
  EXPECT_TRUE(component_.SetStatusLine(u"Работаю"));
  component_.ResetStatusLine();
  EXPECT_TRUE(component_.RegisterProfileAs(u"Профиль"));
  EXPECT_EQ(connection_.DepthsSet(), std::vector<long>{-3});
  ASSERT_EQ(connection_.StatusLines().size(), 1u);
  EXPECT_EQ(connection_.StatusLines()[0].text, u"Работаю");
  // The status text reaches the connection as a copy in platform memory, not as the caller's
  // buffer.
  EXPECT_TRUE(connection_.StatusLines()[0].in_platform_memory);
  EXPECT_EQ(connection_.ResetStatusLineCount(), 1);
  ASSERT_EQ(connection_.Profiles().size(), 1u);
  EXPECT_EQ(connection_.Profiles()[0].text, u"Профиль");
  EXPECT_EQ(memory_.Faults(), "");
}

struct ProfileCase {
  const char* name;
  // The value handed to WriteProfileValue; read is what ReadProfileValue must then give back.
  runtime::Variant written;
  runtime::Variant read;
};
void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.name; }

class ProfileTest : public WrappersTest, public ::testing::WithParamInterface<ProfileCase> {};

TEST_P(ProfileTest, WrittenValueReadsBack) {
  Connect();
  EXPECT_TRUE(component_.WriteProfileValue(u"Ключ", GetParam().written));
  EXPECT_EQ(memory_.LiveCount(), 0u);  // the written value's copy went back
  runtime::Variant value;
  // Seeded with 77 and "old", so the test sees that a successful read resets the code to 0 and
  // clears the description.
  std::uint32_t code = 77;
  std::u16string description = u"old";
  EXPECT_TRUE(component_.ReadProfileValue(u"Ключ", value, code, description));
  EXPECT_EQ(value, GetParam().read);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(description, u"");
  EXPECT_EQ(connection_.Calls(), (std::vector<std::string>{"Write", "Read"}));
}

INSTANTIATE_TEST_SUITE_P(Values, ProfileTest,
                         ::testing::Values(ProfileCase{"Integer", runtime::Variant(42), runtime::Variant(42)},
                                           ProfileCase{"Text", runtime::Variant(std::u16string(u"значение")),
                                                       runtime::Variant(std::u16string(u"значение"))},
                                           ProfileCase{"Boolean", runtime::Variant(true), runtime::Variant(true)}),
                         testing_support::CaseName());

// For a name never written, the double answers code 1. The wrapper still answers true, passes that
// code back and empties the value, and any platform memory used for the read is given back.
TEST_F(WrappersTest, ReadOfAnUnknownValueAnswersThePlatformsErrorCode) {
  Connect();
  runtime::Variant value = 1;
  std::uint32_t code = 0;
  std::u16string description;
  EXPECT_TRUE(component_.ReadProfileValue(u"нет", value, code, description));
  EXPECT_EQ(code, 1u);
  EXPECT_TRUE(value.IsEmpty());
  EXPECT_EQ(memory_.LiveCount(), 0u);
}

// A connection whose status line fails, to see the copies freed all the same.
class FailingStatusConnection : public platform::IAddInDefBase {
 public:
  bool AddError(unsigned short, const char16_t*, const char16_t*, long) override { return true; }
  bool Read(char16_t*, platform::TVariant*, long*, char16_t**) override { return true; }
  bool Write(char16_t*, platform::TVariant*) override { return true; }
  bool RegisterProfileAs(char16_t*) override { return true; }
  bool SetEventBufferDepth(long) override { return true; }
  long GetEventBufferDepth() override { return 0; }
  // The two calls that carry copied texts throw; every other member answers trivially, so nothing
  // else fails.
  bool ExternalEvent(char16_t*, char16_t*, char16_t*) override { throw std::runtime_error("event"); }
  void CleanEventBuffer() override {}
  bool SetStatusLine(char16_t*) override { throw std::runtime_error("status"); }
  void ResetStatusLine() override {}
  void* GetInterface(long) override { return nullptr; }
};

TEST_F(WrappersTest, AFailingPlatformOperationPropagatesAfterTheCopiesAreFreed) {
  FailingStatusConnection failing;
  component_.MemoryManager = AsManager(&memory_);
  component_.Connection = AsConnection(&failing);
  EXPECT_THROW(component_.SetStatusLine(u"x"), std::runtime_error);
  EXPECT_THROW(component_.ExternalEvent(u"a", u"b", u"c"), std::runtime_error);
  // SetStatusLine makes one copy and ExternalEvent three, so four allocations in all. The
  // exceptions leave the wrappers, and Faults staying empty is how the test expects all four to
  // have been given back.
  EXPECT_EQ(memory_.AllocCount(), 4);
  EXPECT_EQ(memory_.Faults(), "");
}

TEST_F(WrappersTest, ACopyThePlatformCannotAllocateFreesTheOnesMade) {
  Connect();
  // The second of three copies fails: the first is freed, nothing is called.
  struct FailSecond : public platform::IMemoryManager {
    explicit FailSecond(MemoryManagerDouble& inner) : inner_(inner) {}
    // Counts every allocation; only the second returns false with a null block, and all others go
    // to memory_.
    bool AllocMemory(void** mem, unsigned long size) override {
      if (++calls_ == 2) {
        *mem = nullptr;
        return false;
      }
      return inner_.AllocMemory(mem, size);
    }
    // Frees go through to memory_, so its bookkeeping sees the first copy returned.
    void FreeMemory(void** mem) override { inner_.FreeMemory(mem); }
    MemoryManagerDouble& inner_;
    int calls_ = 0;
  } fail_second(memory_);
  component_.MemoryManager = AsManager(&fail_second);
  EXPECT_ANY_THROW(component_.ExternalEvent(u"a", u"b", u"c"));
  // Even SetEventBufferDepth is missing, so all three copies are made before any connection call.
  EXPECT_TRUE(connection_.Calls().empty());
  EXPECT_EQ(memory_.Faults(), "");
}

// ---- platform information ----

// The platform's information object as GetInterface(1) hands it over: the
// answer lies one pointer past the object's start.
class PlatformInfoDouble : public addin::IPlatformInfo {
 public:
  explicit PlatformInfoDouble(const void* record) : record_(record) {}
  const void* GetPlatformInfo() override { return record_; }
  void* Answer() { return reinterpret_cast<char*>(this) + sizeof(void*); }

 private:
  const void* record_;
};

struct PlatformInfoCase {
  const char* name;
  int app_type;  // as the platform's enumeration stores it
  addin::TPlatformType expected;
};
void PrintTo(const PlatformInfoCase& c, std::ostream* os) { *os << c.name; }

class PlatformInfoTest : public WrappersTest, public ::testing::WithParamInterface<PlatformInfoCase> {};

TEST_P(PlatformInfoTest, ReadsTheRecordFieldByFieldAtPointerOffsets) {
  Connect();
  const char16_t* version = u"8.3.24.1";
  const char16_t* agent = u"agent";
  // Two pointers and the type, laid out as the platform's C record.
  struct {
    const char16_t* version;
    const char16_t* agent;
    int type;
  } record{version, agent, GetParam().app_type};
  PlatformInfoDouble info_object(&record);
  connection_.SetInterface(1, info_object.Answer());
  addin::RPlatformInfo info;
  component_.GetPlatformInfo(info);
  // The library asks for interface 1 exactly once.
  EXPECT_EQ(connection_.InterfacesAsked(), std::vector<long>{1});
  // Pointers are compared, so version and agent are passed on as the record's own pointers, not
  // copied.
  EXPECT_EQ(info.AppVersion, version);
  EXPECT_EQ(info.UserAgent, agent);
  EXPECT_EQ(info.AppType, GetParam().expected);
}

// The record's type number maps to TPlatformType: 3 gives eAppServer, 0 gives eAppThinClient and
// -1 gives eAppUnknown.
INSTANTIATE_TEST_SUITE_P(Types, PlatformInfoTest,
                         ::testing::Values(PlatformInfoCase{"Server", 3, addin::eAppServer},
                                           PlatformInfoCase{"ThinClient", 0, addin::eAppThinClient},
                                           PlatformInfoCase{"Unknown", -1, addin::eAppUnknown}),
                         testing_support::CaseName());

// Nothing is registered for interface 1 here. The preset eAppServer is still replaced by
// eAppUnknown, and the agent comes back null.
TEST_F(WrappersTest, PlatformWithoutTheInterfaceGivesTheEmptyRecord) {
  Connect();
  addin::RPlatformInfo info;
  info.AppType = addin::eAppServer;
  component_.GetPlatformInfo(info);
  EXPECT_EQ(info.UserAgent, nullptr);
  EXPECT_EQ(info.AppType, addin::eAppUnknown);
}

}  // namespace
