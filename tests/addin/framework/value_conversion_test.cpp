// Conversion between the platform's tagged values and Variants, both ways,
// and the texts and blocks handed across.
#include "addin/framework/value_conversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include "tests/addin/framework/test_component.h"

namespace addin_testing {
namespace {

using runtime::Variant;

// Returns the class name and message of an rtl::Exception the action raises, or a fixed text when
// nothing is raised; other exception types pass through.
std::string FailureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const rtl::Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message();
  }
  return "(nothing raised)";
}

// Casts away const only to match the conversion's parameter type.
Variant In(const platform::TVariant& value) {
  return addin::HostValueToVariant(*AsLibraryValue(const_cast<platform::TVariant*>(&value)));
}

TEST(HostValueToVariant, EveryTypeTaken) {
  platform::MemoryManagerDouble memory;
  const char16_t text[] = u"текст";
  struct Case {
    const char* name;
    std::function<void(platform::TVariant&)> build;
    runtime::TVarType type;
    std::string text;
  };
  // TM fields follow struct tm, so year 124 is 2024 and month 1 is February. A PWSTR stops at its
  // length (2 gives "те") or at the first zero unit, whichever comes first. A null pointer gives
  // an empty text whatever its length.
  const Case cases[] = {
      {"empty", [](auto& v) { platform::ClearValue(v); }, runtime::varEmpty, ""},
      {"I4", [](auto& v) { platform::SetI4(v, -5); }, runtime::varInteger, "-5"},
      {"R8", [](auto& v) { platform::SetR8(v, 0.5); }, runtime::varDouble, "0.5"},
      {"BOOL true", [](auto& v) { platform::SetBool(v, true); }, runtime::varBoolean, "True"},
      {"BOOL false", [](auto& v) { platform::SetBool(v, false); }, runtime::varBoolean, "False"},
      {"PWSTR", [&](auto& v) { platform::SetTextPointer(v, text, 5); }, runtime::varOleStr, "текст"},
      {"PWSTR stops at its length", [&](auto& v) { platform::SetTextPointer(v, text, 2); }, runtime::varOleStr, "те"},
      {"PWSTR stops at a zero unit", [&](auto& v) { platform::SetTextPointer(v, u"ab\0cd", 5); }, runtime::varOleStr,
       "ab"},
      {"PWSTR null", [](auto& v) { platform::SetTextPointer(v, nullptr, 4); }, runtime::varOleStr, ""},
      {"TM", [](auto& v) { platform::SetTm(v, 124, 1, 29, 13, 45, 10); }, runtime::varDate, "2024-02-29 13:45:10"},
  };
  for (const Case& c : cases) {
    platform::TVariant value;
    c.build(value);
    const Variant result = In(value);
    EXPECT_EQ(result.VarType(), c.type) << c.name;
    EXPECT_EQ(result.AsString(), c.text) << c.name;
  }
}

// Texts of every length around the eight units read at once, with and
// without a zero unit; the units lie in a block of exactly their length, so
// a read past the length shows under the address sanitizer.
TEST(HostValueToVariant, TextEndsAtItsLengthOrFirstZeroUnit) {
  const struct {
    const char* name;
    std::u16string units;
    std::u16string text;
  } cases[] = {
      {"one unit", u"я", u"я"},
      {"seven units", u"abcdefg", u"abcdefg"},
      {"eight units", u"abcdefgh", u"abcdefgh"},
      {"nine units", u"abcdefghi", u"abcdefghi"},
      {"fifteen units", u"первый параметр", u"первый параметр"},
      {"sixteen units", u"second parameter", u"second parameter"},
      {"seventeen units", u"абвгдеёжзийклмноп", u"абвгдеёжзийклмноп"},
      {"zero first", std::u16string(u"\0abcdefghij", 11), u""},
      {"zero at 7", std::u16string(u"abcdefg\0ijk", 11), u"abcdefg"},
      {"zero at 8", std::u16string(u"abcdefgh\0jk", 11), u"abcdefgh"},
      {"zero in the last eight", std::u16string(u"abcdefghij\0", 11), u"abcdefghij"},
      {"zero in a short text", std::u16string(u"ab\0d", 4), u"ab"},
  };
  for (const auto& c : cases) {
    const auto block = std::make_unique<char16_t[]>(c.units.size());
    std::copy(c.units.begin(), c.units.end(), block.get());
    platform::TVariant value;
    platform::SetTextPointer(value, block.get(), static_cast<std::uint32_t>(c.units.size()));
    EXPECT_EQ(In(value), Variant::OleStr(c.text)) << c.name;
    // The overload that writes into an existing Variant must give the same result and drop the
    // longer text held before.
    Variant into = Variant(u"a longer text held before the conversion");
    addin::HostValueToVariant(*AsLibraryValue(&value), into);
    EXPECT_EQ(into, Variant::OleStr(c.text)) << c.name;
    // HostStringToUnicode with an explicit length obeys the same two limits.
    EXPECT_EQ(addin::HostStringToUnicode(block.get(), c.units.size()), c.text) << c.name;
  }
}

// A text whose zero unit is the last unit before memory that cannot be read,
// with a length field larger than the text: nothing past the zero unit may
// be read, whatever the text's start is aligned to.
TEST(HostValueToVariant, AZeroEndedTextLongerThanItsMemoryIsNotReadPastItsZero) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* pages = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  const std::unique_ptr<void, std::function<void(void*)>> unmap(pages, [&](void* p) { munmap(p, 2 * page); });
  // The second page is made unreadable, so the last unit before it is the last readable memory.
  ASSERT_EQ(mprotect(static_cast<char*>(pages) + page, page, PROT_NONE), 0);
  auto* const end = reinterpret_cast<char16_t*>(static_cast<char*>(pages) + page);
  const struct {
    const char* name;
    std::u16string text;
  } cases[] = {
      {"empty", u""},
      {"three units", u"abc"},
      {"seven units", u"abcdefg"},
      {"eight units", u"abcdefgh"},
      {"eleven units", u"абвгдеёжзий"},
      {"twenty units", u"первый параметр, два"},
  };
  for (const auto& c : cases) {
    // Both a length of 0xFFFFFFFF and one 100 units too long point past the readable page; only
    // the zero unit ends the text.
    for (const std::uint32_t length : {0xFFFFFFFFu, static_cast<std::uint32_t>(c.text.size() + 100)}) {
      // Each text is placed so its zero unit is the last unit of the readable page, so texts of
      // different lengths start at different alignments.
      char16_t* const start = end - c.text.size() - 1;
      std::copy(c.text.begin(), c.text.end(), start);
      end[-1] = 0;
      platform::TVariant value;
      platform::SetTextPointer(value, start, length);
      EXPECT_EQ(In(value), Variant::OleStr(c.text)) << c.name;
      EXPECT_EQ(addin::HostStringToUnicode(start, length), c.text) << c.name;
    }
  }
}

// Held values of every kind, a by-reference one included, are replaced outright by the converted
// text or number.
TEST(HostValueToVariant, IntoAValueReplacesWhateverItHeld) {
  platform::MemoryManagerDouble memory;
  platform::TVariant text;
  platform::SetText(memory, text, u"текст");
  platform::TVariant number;
  platform::SetI4(number, 9);
  Variant reference_target = Variant(u"target");
  for (Variant held : {Variant(), Variant(1), Variant(u"старый текст"), Variant::UString(u"u"),
                       Variant::CreateArray({{0, 3}}, runtime::varByte), Variant::ByRef(reference_target)}) {
    Variant into_text = held;
    addin::HostValueToVariant(*AsLibraryValue(&text), into_text);
    EXPECT_EQ(into_text, Variant::OleStr(u"текст")) << runtime::VarTypeAsText(held.VarType());
    Variant into_number = held;
    addin::HostValueToVariant(*AsLibraryValue(&number), into_number);
    EXPECT_EQ(into_number, Variant::Integer(9)) << runtime::VarTypeAsText(held.VarType());
  }
  // Writing through the by-reference held value would have changed reference_target; it stays as
  // it was.
  EXPECT_EQ(reference_target, Variant(u"target"));

  platform::TVariant unsupported;
  platform::SetTypeOnly(unsupported, platform::VTYPE_NULL);
  Variant kept = Variant(u"kept");
  // A type with no conversion raises and leaves the target Variant as it was.
  EXPECT_EQ(FailureOf([&] { addin::HostValueToVariant(*AsLibraryValue(&unsupported), kept); }),
            "Exception: Неподдерживаемый тип данных");
  EXPECT_EQ(kept, Variant(u"kept"));
  platform::ReleaseValue(memory, text);
  EXPECT_EQ(memory.Faults(), "");
}

TEST(HostValueToVariant, Dates) {
  struct Case {
    int year, mon, mday, hour, min, sec;
    double expected;
  };
  // Day counts run from 1899-12-30: year -1, month 11, day 30 gives 0.0. 2024-02-29 13:45:10 is
  // day 45351 plus 49510 of 86400 seconds, since 13*3600 + 45*60 + 10 = 49510. 1999-12-31 23:59:59
  // is day 36525 plus 86399 seconds.
  const Case cases[] = {{-1, 11, 30, 0, 0, 0, 0.0},
                        {124, 1, 29, 13, 45, 10, 45351 + 49510.0 / 86400},
                        {99, 11, 31, 23, 59, 59, 36525 + 86399.0 / 86400}};
  for (const Case& c : cases) {
    platform::TVariant value;
    platform::SetTm(value, c.year, c.mon, c.mday, c.hour, c.min, c.sec);
    EXPECT_NEAR(In(value).AsDouble(), c.expected, 1e-9) << c.year;
  }
  // Pins the decimal value of the second case's expectation.
  EXPECT_NEAR(45351 + 49510.0 / 86400, 45351.57303240741, 1e-9);
}

TEST(HostValueToVariant, InvalidDatesRaise) {
  struct Case {
    int year, mon, mday, hour, min, sec;
    std::string failure;
  };
  // February 30 and second 60 both raise EConvertError; the message shows the year plus 1900 and
  // the month plus 1, unpadded.
  const Case cases[] = {
      {123, 1, 30, 0, 0, 0, "EConvertError: '2023-2-30 0:0:0.0' is not a valid date and time"},
      {123, 0, 1, 0, 0, 60, "EConvertError: '2023-1-1 0:0:60.0' is not a valid date and time"},
  };
  for (const Case& c : cases) {
    platform::TVariant value;
    platform::SetTm(value, c.year, c.mon, c.mday, c.hour, c.min, c.sec);
    EXPECT_EQ(FailureOf([&] { In(value); }), c.failure);
  }
}

TEST(HostValueToVariant, UnsupportedTypesRaise) {
  // Each of these tags raises the same error, VTYPE_DATE and VTYPE_I8 included, though
  // VariantToHostValue writes both.
  for (std::uint16_t vt :
       {platform::VTYPE_DATE, platform::VTYPE_NULL, platform::VTYPE_I2, platform::VTYPE_R4, platform::VTYPE_PSTR,
        platform::VTYPE_I8, platform::VTYPE_UI1, platform::VTYPE_CLSID, platform::VTYPE_ILLEGAL}) {
    platform::TVariant value;
    platform::SetTypeOnly(value, vt);
    EXPECT_EQ(FailureOf([&] { In(value); }), "Exception: Неподдерживаемый тип данных") << vt;
  }
}

TEST(HostValueToVariant, BlocksBecomeByteArrays) {
  platform::MemoryManagerDouble memory;
  platform::TVariant value;
  // Three bytes become a zero-based byte array with bounds 0 to 2; an empty block below gives high
  // bound -1.
  platform::SetBlob(memory, value, {7, 8, 9});
  const Variant three = In(value);
  EXPECT_EQ(three.ElementKind(), runtime::varByte);
  EXPECT_EQ(three.LowBound(1), 0);
  EXPECT_EQ(three.HighBound(1), 2);
  EXPECT_EQ(three.GetElement({2}).AsInt32(), 9);
  platform::ReleaseValue(memory, value);

  platform::SetBlob(memory, value, {});
  const Variant none = In(value);
  EXPECT_EQ(none.HighBound(1), -1);
  EXPECT_EQ(memory.Faults(), "");
}

TEST(HostValueToVariant, InterfaceGivesTheLowWordAsDateBits) {
  platform::TVariant value;
  platform::SetI4(value, -1);
  value.vt = platform::VTYPE_INTERFACE;
  const Variant result = In(value);
  // The tag is changed after SetI4(-1), and the conversion yields a date whose 64-bit pattern is
  // the four set bytes, 0xFFFFFFFF, with the upper half zero.
  EXPECT_EQ(result.VarType(), runtime::varDate);
  const double days = result.AsDate();
  std::uint64_t bits;
  std::memcpy(&bits, &days, sizeof bits);
  EXPECT_EQ(bits, 0xFFFFFFFFull);
}

// ---- out ---------------------------------------------------------------------

class VariantToHostValue : public ::testing::Test {
 protected:
  // Releases whatever the last Out left in target_ and only then checks the double for faults, so
  // every test ends with its platform memory given back.
  ~VariantToHostValue() override {
    platform::ReleaseValue(memory_, target_);
    EXPECT_EQ(memory_.Faults(), "");
  }
  void Out(const Variant& value) {
    addin::VariantToHostValue(AsLibraryManager(memory_), value, AsLibraryValue(&target_));
  }

  platform::MemoryManagerDouble memory_;
  platform::TVariant target_{};
};

TEST_F(VariantToHostValue, Numbers) {
  struct Case {
    const char* name;
    Variant value;
    std::uint16_t vt;
    std::int64_t expected;
  };
  // 2147483646 still fits VTYPE_I4, while 2147483647 and -2147483647 already go out as VTYPE_I8.
  // Small Int64, byte and smallint values go as I4, and 2^40 goes as I8.
  const Case cases[] = {
      {"2147483646", Variant::Integer(2147483646), platform::VTYPE_I4, 2147483646},
      {"2147483647", Variant::Integer(2147483647), platform::VTYPE_I8, 2147483647},
      {"-2147483647", Variant::Integer(-2147483647), platform::VTYPE_I8, -2147483647},
      {"-2147483648", Variant::Int64(-2147483648LL), platform::VTYPE_I8, -2147483648LL},
      {"int64 5", Variant::Int64(5), platform::VTYPE_I4, 5},
      {"byte 200", Variant::Byte(200), platform::VTYPE_I4, 200},
      {"smallint -3", Variant::SmallInt(-3), platform::VTYPE_I4, -3},
      {"uint64 2^40", Variant::UInt64(std::uint64_t{1} << 40), platform::VTYPE_I8, std::int64_t{1} << 40},
  };
  for (const Case& c : cases) {
    Out(c.value);
    EXPECT_EQ(target_.vt, c.vt) << c.name;
    // Each Out writes over target_ as the previous case left it.
    EXPECT_EQ(c.vt == platform::VTYPE_I4 ? platform::GetI4(target_) : platform::GetI8(target_), c.expected) << c.name;
  }
}

TEST_F(VariantToHostValue, RealsDatesBooleans) {
  struct Case {
    const char* name;
    Variant value;
    std::uint16_t vt;
    double expected;
  };
  // Currency and single become VTYPE_R8 doubles; a date keeps VTYPE_DATE with the same day count.
  const Case cases[] = {
      {"currency", Variant::Currency(1.25), platform::VTYPE_R8, 1.25},
      {"double", Variant::Double(0.5), platform::VTYPE_R8, 0.5},
      {"single", Variant::Single(1.5f), platform::VTYPE_R8, 1.5},
      {"date", Variant::Date(45351.5), platform::VTYPE_DATE, 45351.5},
  };
  for (const Case& c : cases) {
    Out(c.value);
    EXPECT_EQ(target_.vt, c.vt) << c.name;
    EXPECT_EQ(platform::GetR8(target_), c.expected) << c.name;
  }
  Out(Variant(true));
  EXPECT_EQ(target_.vt, platform::VTYPE_BOOL);
  // True is stored as the byte 1 followed by 0 in the value bytes.
  EXPECT_EQ(target_.value[0], 1);
  EXPECT_EQ(target_.value[1], 0);
  Out(Variant(false));
  EXPECT_EQ(target_.vt, platform::VTYPE_BOOL);
  EXPECT_EQ(target_.value[0], 0);
}

TEST_F(VariantToHostValue, TextsInPlatformMemory) {
  struct Case {
    const char* name;
    Variant value;
    std::u16string expected;
  };
  // UTF-8 narrow text and UString are converted to the same PWSTR form as OleStr.
  const Case cases[] = {
      {"OleStr", Variant::OleStr(u"Привет"), u"Привет"},
      {"UTF-8", Variant(std::string("Ёж")), u"Ёж"},
      {"UString", Variant::UString(u"x"), u"x"},
      {"empty", Variant(u""), u""},
  };
  for (const Case& c : cases) {
    Out(c.value);
    EXPECT_EQ(target_.vt, platform::VTYPE_PWSTR) << c.name;
    EXPECT_EQ(platform::GetText(target_), c.expected) << c.name;
    const auto* block = static_cast<const char16_t*>(platform::GetPointer(target_));
    // The block is two bytes per unit plus a terminator: "Привет" has 6 units, so 14 bytes, and
    // the empty text still takes 2.
    EXPECT_EQ(memory_.BlockSize(block), 2 * c.expected.size() + 2) << c.name;
    EXPECT_EQ(block[c.expected.size()], u'\0') << c.name;
  }
}

TEST_F(VariantToHostValue, NothingLeavesAZeroRecord) {
  // Empty, Null and Error values all clear the target to zero bytes and free the text it held.
  for (const Variant& value : {Variant(), Variant::Null(), Variant::Error(3)}) {
    platform::SetText(memory_, target_, u"held text is freed");
    const void* held = platform::GetPointer(target_);
    Out(value);
    EXPECT_TRUE(platform::AllBytesZero(target_));
    EXPECT_FALSE(memory_.IsLive(held));
  }
}

TEST_F(VariantToHostValue, ByteArraysBecomeBlocks) {
  Variant bytes = Variant::CreateArray({runtime::ArrayBound{1, 3}}, runtime::varByte);
  for (std::int32_t i = 1; i <= 3; ++i) bytes.PutElement({i}, Variant::Byte(static_cast<std::uint8_t>(10 * i)));
  // The target holds a one-byte block before, which the conversion replaces.
  platform::SetBlob(memory_, target_, {1});
  Out(bytes);
  EXPECT_EQ(target_.vt, platform::VTYPE_BLOB);
  EXPECT_EQ(platform::GetBlob(target_), (std::vector<std::uint8_t>{10, 20, 30}));

  const int allocations = memory_.AllocCount();
  // An array with bounds 0 to -1 gives a blob with a null pointer and length 0, and allocates
  // nothing.
  Out(Variant::CreateArray({runtime::ArrayBound{0, -1}}, runtime::varByte));
  EXPECT_EQ(target_.vt, platform::VTYPE_BLOB);
  EXPECT_EQ(platform::GetPointer(target_), nullptr);
  EXPECT_EQ(platform::GetLength(target_), 0u);
  EXPECT_EQ(memory_.AllocCount(), allocations);
}

TEST_F(VariantToHostValue, OtherArraysRaiseAndLeaveEmpty) {
  const Variant doubles = runtime::VarArrayOf({Variant(1.5), Variant(2.5)});
  platform::SetText(memory_, target_, u"held");
  // An array of doubles raises, and the text held before is gone: the target is left VTYPE_EMPTY.
  EXPECT_EQ(FailureOf([&] { Out(doubles); }), "Exception: Неподдерживаемый тип массива.");
  EXPECT_EQ(target_.vt, platform::VTYPE_EMPTY);
}

TEST_F(VariantToHostValue, RefusedAllocationRaises) {
  // The refused allocation raises and leaves the target VTYPE_EMPTY.
  memory_.FailNextAllocations(1);
  EXPECT_EQ(FailureOf([&] { Out(Variant(u"text")); }), "Exception: Платформа не выделила память");
  EXPECT_EQ(target_.vt, platform::VTYPE_EMPTY);
}

TEST_F(VariantToHostValue, NullTargetRaises) {
  // A null target raises rather than being skipped.
  EXPECT_EQ(FailureOf([&] { addin::VariantToHostValue(AsLibraryManager(memory_), Variant(1), nullptr); }),
            "Exception: Не задано значение платформы");
}

// Without a manager, texts and blocks come from the library's heap and a
// value written over them gives them back there: the heap stays flat over
// many writes (and the leak checker of the sanitizer build sees nothing).
TEST(VariantToHostValueWithoutManager, WhatTheTargetHeldIsFreedOnTheLibraryHeap) {
  // One MiB; the text below has half as many UTF-16 units, so each write of either case needs a
  // block of about this size.
  constexpr std::size_t kBlock = std::size_t{1} << 20;
  Variant big_bytes =
      Variant::CreateArray({runtime::ArrayBound{0, static_cast<std::int32_t>(kBlock) - 1}}, runtime::varByte);
  const struct {
    const char* name;
    Variant value;
  } cases[] = {
      {"text", Variant(std::u16string(kBlock / 2, u'x'))},
      {"bytes", big_bytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::TVariant target{};
    addin::VariantToHostValue(nullptr, c.value, AsLibraryValue(&target));
    const struct mallinfo2 before = mallinfo2();
    // 64 writes over one target; if the old blocks stayed, the heap would grow by about 64 MiB.
    for (int i = 0; i < 64; ++i) addin::VariantToHostValue(nullptr, c.value, AsLibraryValue(&target));
    const struct mallinfo2 after = mallinfo2();
    // hblkhd counts mmap'd bytes and uordblks bytes in use, and their growth must stay under 8
    // MiB.
    EXPECT_LT(after.hblkhd + after.uordblks, before.hblkhd + before.uordblks + 8 * kBlock);
    // A number written last frees the final block, leaving nothing for the leak checker.
    addin::VariantToHostValue(nullptr, Variant(1), AsLibraryValue(&target));
    EXPECT_EQ(target.vt, platform::VTYPE_I4);
  }
}

// ---- texts ---------------------------------------------------------------------

TEST(HostTexts, CopiesAndFrees) {
  platform::MemoryManagerDouble memory;
  // An empty text gets a 2-byte block holding only the zero unit.
  char16_t* copy = addin::UnicodeToHostString(AsLibraryManager(memory), u"");
  EXPECT_EQ(memory.BlockSize(copy), 2u);
  EXPECT_EQ(copy[0], u'\0');
  // FreeHostMemory nulls the pointer, so the second call gets null and does nothing.
  addin::FreeHostMemory(AsLibraryManager(memory), copy);
  EXPECT_EQ(copy, nullptr);
  addin::FreeHostMemory(AsLibraryManager(memory), copy);  // null: nothing

  copy = addin::AnsiToHostString(AsLibraryManager(memory), "Ёлка");
  EXPECT_EQ(std::u16string(copy), u"Ёлка");
  // Four UTF-16 units plus the terminator, at 2 bytes each, give 10 bytes.
  EXPECT_EQ(memory.AllocSizes().back(), 10ul);
  addin::FreeHostMemory(AsLibraryManager(memory), copy);

  // With no manager the copy comes from the library heap, not the double, and is freed with a null
  // manager too.
  copy = addin::UnicodeToHostString(nullptr, u"heap");
  EXPECT_FALSE(memory.IsLive(copy));
  EXPECT_EQ(std::u16string(copy), u"heap");
  addin::FreeHostMemory(nullptr, copy);
  EXPECT_EQ(memory.Faults(), "");

  EXPECT_EQ(addin::HostStringToUnicode(nullptr), u"");
  EXPECT_EQ(addin::HostStringToUnicode(u"abc"), u"abc");
  EXPECT_EQ(addin::HostStringToAnsi(u"abc"), "abc");
}

TEST(ExceptionMessage, OfTheExceptionBeingHandled) {
  // Outside any handler there is no exception to describe, so the message is empty.
  EXPECT_EQ(addin::GetExceptionMessage(), "");
  struct Case {
    const char* name;
    std::function<void()> raise;
    std::string expected;
  };
  const Case cases[] = {
      {"rtl", [] { throw rtl::EConvertError("bad"); }, "bad"},
      {"std", [] { throw std::runtime_error("std failure"); }, "std failure"},
      {"other", [] { throw 42; }, ""},
  };
  for (const Case& c : cases) {
    try {
      c.raise();
    } catch (...) {
      // An int carries no message, so the "other" case expects an empty text.
      EXPECT_EQ(addin::GetExceptionMessage(), c.expected) << c.name;
    }
  }
}

}  // namespace
}  // namespace addin_testing
