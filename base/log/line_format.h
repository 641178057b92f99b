// The text of one log line: a time stamp, fixed-width columns that say where
// the line comes from, the indented message and its value. Widths count
// UTF-16 code units and are minimums: a longer value is never cut.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/log/logger_interfaces.h"
#include "rtl/date_time.h"

namespace base {

// Column widths of the fixed form.
inline constexpr int kModuleHandleWidth = 10;
inline constexpr int kThreadIdWidth = 18;
inline constexpr int kThreadNameWidth = 20;
inline constexpr int kModuleWidth = 20;
inline constexpr int kTextWidth = 50;

// `s` followed by blanks until it is at least `width` code units long.
std::u16string PadRight(std::u16string_view s, int width);

// "DD HH:MM:SS.ZZZ" of `parts`.
std::u16string LogStamp(const rtl::DateTimeParts& parts);

// Upper-case hexadecimal with at least six digits, no prefix.
std::u16string LogHex(std::uint64_t value);

// The registered formatter: stamp, two blanks, the columns (module handle,
// thread id, thread name, module, indent, text), two blanks, data. The
// thread-id column shows the thread that runs Format (the log always
// formats on the logging thread). Stamp and thread id come from
// rtl::CurrentEnv().
class TBaseLogFormatter : public TInterfacedObject2, public IBaseLogFormatter {
 public:
  std::u16string Format(std::u16string_view module, std::u16string_view thread_name,
                        std::uintptr_t thread_id, std::int32_t indent, std::u16string_view text,
                        std::u16string_view data) override;

  static const TClass kClass;
  const TClass& ClassType() const override { return kClass; }
};

// Tab-separated form: stamp, thread id (the argument), thread name, module,
// indent, text and data separated by TABs, no padding. Provided, not
// registered.
class TBaseLogFormatterTab : public TInterfacedObject2, public IBaseLogFormatter {
 public:
  std::u16string Format(std::u16string_view module, std::u16string_view thread_name,
                        std::uintptr_t thread_id, std::int32_t indent, std::u16string_view text,
                        std::u16string_view data) override;

  static const TClass kClass;
  const TClass& ClassType() const override { return kClass; }
};

}  // namespace base
