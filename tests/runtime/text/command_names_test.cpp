/*
 * Table-checks both command name helpers. The short name is the text after the first dot and
 * before a colon, so "x:y.z", whose colon comes first, yields "". The full name is "command." plus
 * the short name, with ":Result" added only when with_result is set, even for empty input.
 */
#include "runtime/text/command_names.h"

#include <gtest/gtest.h>

#include "rtl/text_encoding.h"

namespace runtime {
namespace {

TEST(CommandNames, ShortAndFull) {
  const struct {
    const char16_t* input;
    bool with_result;
    const char16_t* short_name;
    const char16_t* name;
  } cases[] = {
      {u"rpc.Ping:Result", true, u"Ping", u"command.Ping:Result"},
      {u"Ping", false, u"Ping", u"command.Ping"},
      {u"x:y.z", false, u"", u"command."},
      {u"a.b.c", false, u"b.c", u"command.b.c"},
      {u"", true, u"", u"command.:Result"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(rtl::Utf16ToUtf8(c.input));
    EXPECT_EQ(CommandShortName(c.input), c.short_name);
    EXPECT_EQ(CommandName(c.input, c.with_result), c.name);
  }
}

}  // namespace
}  // namespace runtime
