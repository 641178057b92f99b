#include "base/log/line_format.h"

#include <algorithm>

#include "rtl/env.h"
#include "rtl/hex.h"

namespace base {

constinit const TClass TBaseLogFormatter::kClass =
    DescribeClass<TBaseLogFormatter, TInterfacedObject2, IBaseLogFormatter>("TBaseLogFormatter");
constinit const TClass TBaseLogFormatterTab::kClass =
    DescribeClass<TBaseLogFormatterTab, TInterfacedObject2, IBaseLogFormatter>("TBaseLogFormatterTab");

namespace {

// The module's resource instance handle: this system has none.
constexpr std::uint64_t kModuleHandle = 0;
constexpr std::size_t kMinHexDigits = 6;
constexpr std::u16string_view kSeparator = u"  ";

void AppendPadded(std::u16string& out, std::u16string_view s, int width) {
  out.append(s);
  if (width > 0 && s.size() < static_cast<std::size_t>(width)) {
    out.append(static_cast<std::size_t>(width) - s.size(), u' ');
  }
}

void AppendHex(std::u16string& out, std::uint64_t value) {
  char16_t digits[16];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char16_t>(rtl::HexDigit(static_cast<unsigned>(value)));
    value >>= 4;
  } while (value != 0);
  if (n < kMinHexDigits) out.append(kMinHexDigits - n, u'0');
  while (n > 0) out.push_back(digits[--n]);
}

void AppendTwoDigits(char16_t* p, int value) {
  p[0] = static_cast<char16_t>(u'0' + (value / 10) % 10);
  p[1] = static_cast<char16_t>(u'0' + value % 10);
}

void AppendStamp(std::u16string& out, const rtl::DateTimeParts& t) {
  char16_t buffer[15] = {u'0', u'0', u' ', u'0', u'0', u':', u'0', u'0',
                         u':', u'0', u'0', u'.', u'0', u'0', u'0'};
  AppendTwoDigits(buffer, t.day);
  AppendTwoDigits(buffer + 3, t.hour);
  AppendTwoDigits(buffer + 6, t.minute);
  AppendTwoDigits(buffer + 9, t.second);
  buffer[12] = static_cast<char16_t>(u'0' + (t.millisecond / 100) % 10);
  AppendTwoDigits(buffer + 13, t.millisecond % 100);
  out.append(buffer, 15);
}

std::size_t IndentOf(std::int32_t indent) { return indent > 0 ? static_cast<std::size_t>(indent) : 0; }

}  // namespace

std::u16string PadRight(std::u16string_view s, int width) {
  std::u16string out;
  AppendPadded(out, s, width);
  return out;
}

std::u16string LogStamp(const rtl::DateTimeParts& parts) {
  std::u16string out;
  AppendStamp(out, parts);
  return out;
}

std::u16string LogHex(std::uint64_t value) {
  std::u16string out;
  AppendHex(out, value);
  return out;
}

std::u16string TBaseLogFormatter::Format(std::u16string_view module, std::u16string_view thread_name,
                                         std::uintptr_t /*thread_id*/, std::int32_t indent,
                                         std::u16string_view text, std::u16string_view data) {
  rtl::Env& env = rtl::CurrentEnv();
  const std::size_t blanks = IndentOf(indent);
  std::u16string line;
  line.reserve(140 + blanks + text.size() + data.size() + thread_name.size() + module.size());
  AppendStamp(line, env.LocalNowParts());
  line.append(kSeparator);

  const std::size_t handle_start = line.size();
  AppendHex(line, kModuleHandle);
  AppendPadded(line, {}, kModuleHandleWidth - static_cast<int>(line.size() - handle_start));
  const std::size_t id_start = line.size();
  AppendHex(line, static_cast<std::uint64_t>(env.ThreadId()));
  AppendPadded(line, {}, kThreadIdWidth - static_cast<int>(line.size() - id_start));
  AppendPadded(line, thread_name, kThreadNameWidth);
  AppendPadded(line, module, kModuleWidth);
  line.append(blanks, u' ');
  AppendPadded(line, text, blanks >= kTextWidth ? 0 : kTextWidth - static_cast<int>(blanks));

  line.append(kSeparator);
  line.append(data);
  return line;
}

std::u16string TBaseLogFormatterTab::Format(std::u16string_view module, std::u16string_view thread_name,
                                            std::uintptr_t thread_id, std::int32_t indent,
                                            std::u16string_view text, std::u16string_view data) {
  const std::size_t blanks = IndentOf(indent);
  std::u16string line;
  line.reserve(40 + blanks + text.size() + data.size() + thread_name.size() + module.size());
  AppendStamp(line, rtl::CurrentEnv().LocalNowParts());
  line.push_back(u'\t');
  AppendHex(line, thread_id);
  line.push_back(u'\t');
  line.append(thread_name);
  line.push_back(u'\t');
  line.append(module);
  line.push_back(u'\t');
  // A TAB, then blanks up to `indent` characters in all.
  line.push_back(u'\t');
  if (blanks > 1) line.append(blanks - 1, u' ');
  line.append(text);
  line.push_back(u'\t');
  line.append(data);
  return line;
}

}  // namespace base
