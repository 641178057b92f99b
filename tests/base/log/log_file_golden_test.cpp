// A whole daily file, byte for byte, with the clock, the process and thread
// ids, the node and the module path pinned: any change of the log's layout,
// order of lines, padding or text encoding shows here.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/log/log_front.h"
#include "base/log/log_object.h"
#include "base/log/log_utils.h"
#include "rtl/text_encoding.h"
#include "tests/support/case_name.h"
#include "tests/support/fake_system_env.h"
#include "tests/support/log_sandbox.h"
#include "tests/support/scoped_code_page.h"
#include "tests/support/skip_reasons.h"

namespace {

using testing_support::LogSandbox;

// readlink adds no terminating NUL, so only the n bytes it reports are used; a failed call gives
// an empty path, and the FileName line will then not match.
std::string ProgramPath() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// `text` with every "{NAME}" replaced by its value.
std::string Expand(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
  // Each search resumes after the value just inserted, so a value that contains its own key is not
  // expanded again; keys are handled in the order given.
  for (const auto& [name, value] : values) {
    const std::string key = "{" + name + "}";
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
      text.replace(at, key.size(), value);
    }
  }
  return text;
}

// clang-format off
constexpr char kGoldenHead[] =
"\n"
">>LOG_STARTED------[05 March 2024 14:03:07]----------------------------------------------------------------\n"
"05 14:03:07.123  000000    001A2B            MainThread          libquenxax86_64     RegisterThread                                      \n"
"05 14:03:07.123  000000    001A2B            MainThread          libquenxax86_64     Pid                                                 {PID}\n"
"05 14:03:07.123  000000    001A2B            MainThread          libquenxax86_64     FileName                                            {EXE}\n"
"05 14:03:07.123  000000    001A2B            MainThread          libquenxax86_64     UserName                                            goldie\n"
"05 14:03:07.123  000000    001A2B            MainThread          libquenxax86_64     LogOptionalOn                                       1\n"
"05 14:03:07.123  000000    001A2B            MainThread          libquenxax86_64     ModuleName                                          /opt/1cv8/libquenxax86_64.so\n"
"05 14:03:07.123  000000    001A2B            MainThread          libquenxax86_64     LogFileName                                         {LOG}libquenxax86_64_pc1_0.log\n"
"05 14:03:07.123  000000    001A2B            MainThread          libquenxax86_64     LogLevel                                            0\n"
"05 14:03:07.123  000000    001A2B            MainThread          libquenxax86_64     plain                                               value\n"
"05 14:03:07.123  000000    001A2B            MainThread          libquenxax86_64     Заголовок                                           значение\n";
// Characters outside the 8-bit code pages: a BMP sign and a surrogate pair,
// which counts two units of the column width.
constexpr char kGoldenWide[] =
"05 14:03:07.123  000000    001A2B            MainThread          libquenxax86_64     ✓ 𝄞 pair counts two                                ✓ 𝄞\n";
// Indent shows as leading blanks inside the 50-unit text column: the lines after "enter" start one
// blank in and "leave" is back at zero. The 24-character thread name leaves no blank before the
// module, the hex row shows the newline byte as a dot, and the closing lines carry the later
// 14:03:08.004 stamp.
constexpr char kGoldenTail[] =
"05 14:03:07.123  000000    001A2B            MainThread          libquenxax86_64     enter                                               +1\n"
"05 14:03:07.123  000000    001A2B            MainThread          libquenxax86_64      inside                                             \n"
"05 14:03:07.123  000000    001A2B            MainThread          libquenxax86_64      >>> Start counter                                  Query\n"
"05 14:03:07.123  000000    001A2B            Рабочий поток номер одинlibquenxax86_64      RegisterThread                                     \n"
"05 14:03:07.123  000000    001A2B            Рабочий поток номер одинlibquenxax86_64      named                                              \n"
"05 14:03:07.123  000000    001A2B            MainThread          libquenxax86_64      RegisterThread                                     \n"
"05 14:03:07.123  000000    001A2B            MainThread          libquenxax86_64     leave                                               -1\n"
"05 14:03:07.123  000000    001A2B            MainThread          libquenxax86_64     a text of more than fifty characters, which is never cut  data\n"
"05 14:03:07.123  000000    001A2B            MainThread          libquenxax86_64                                                     deep  \n"
"05 14:03:07.123  000000    001A2B            MainThread          libquenxax86_64                                                              fifty-five\n"
"\n"
"Блок данных: bytes\n"
"41 42 0A 20 7E                                     AB. ~\n"
"05 14:03:08.004  000000    001A2B            MainThread          libquenxax86_64     Log                                                 StopLog\n"
"05 14:03:08.004  000000    001A2B            MainThread          libquenxax86_64     UnStopped counter                                   Query\n"
">>LOG_STOPPED------[05 March 2024 14:03:08]----------------------------------------------------------------\n";
// clang-format on

struct GoldenCase {
  const char* name;
  // The code page of the whole daily file; the expected text is converted to it before the
  // comparison.
  std::uint16_t code_page;
  // Adds the line with characters outside 8-bit code pages; it is off for Windows-1251, which
  // cannot hold them.
  bool wide_lines;
};

class LogFileGolden : public ::testing::TestWithParam<GoldenCase> {
 protected:
  void SetUp() override {
    if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  }
};

TEST_P(LogFileGolden, TheWholeDailyFileIsAsWritten) {
  const GoldenCase& c = GetParam();
  // Set before the sandbox starts, so even the opening banner is expected in this code page.
  testing_support::ScopedCodePage code_page(c.code_page);
  LogSandbox sandbox(base::llTrace);
  sandbox.env().SetClock({2024, 3, 5, 14, 3, 7, 123});
  // The process id names the log's semaphores: one no other test process
  // uses, or two test processes would share one host.
  const int pid = 0x40000000 | static_cast<int>(getpid());
  sandbox.env().SetProcessId(pid);
  sandbox.env().SetThreadId(0x1A2B);
  // Pins the UserName line to goldie while keeping the real home folder and effective user id.
  sandbox.env().SetUser(rtl::UserRecord{"goldie", sandbox.home(), static_cast<std::uint32_t>(geteuid())});
  sandbox.Start();
  base::LogWrite(std::string_view("plain"), std::string_view("value"), 0, base::llTrace);
  base::LogWriteData(std::u16string_view(u"Заголовок"), std::u16string_view(u"значение"), base::llInfo);
  if (c.wide_lines) {
    base::LogWriteData(std::u16string_view(u"✓ 𝄞 pair counts two"), std::u16string_view(u"✓ 𝄞"), base::llDebug);
  }
  // The +1 takes effect after this line, so "enter" prints at indent 0 and the lines up to "leave"
  // print at indent 1.
  base::LogWrite(std::string_view("enter"), std::string_view("+1"), 1, base::llDebug);
  base::LogWriteText(std::string_view("inside"), base::llDebug);
  // Shows as ">>> Start counter" with the data Query; the counter is never stopped, so stopping
  // the log writes an "UnStopped counter" line for it.
  base::StartCounter("Query");
  // Unregistering first lets the same id take a new name; each registration writes a
  // RegisterThread line at the current indent.
  base::UnregisterLogThread(0x1A2B);
  base::RegisterLogThread(0x1A2B, u"TWorker", u"Рабочий поток номер один");
  base::LogWriteText(std::string_view("named"), base::llDebug);
  base::UnregisterLogThread(0x1A2B);
  base::RegisterLogThread(0x1A2B, u"TWorker", u"MainThread");
  // The -1 takes effect before this line, so it prints at indent 0.
  base::LogWrite(std::string_view("leave"), std::string_view("-1"), -1, base::llDebug);
  // The text is 56 characters, longer than the text column, so it stays whole and only the two
  // separating blanks come before the data.
  base::LogWriteData(std::string_view("a text of more than fifty characters, which is never cut"),
                     std::string_view("data"), base::llDebug);
  // 48 blanks plus "deep" pass the 50-unit column, so that line ends with the two separating
  // blanks and empty data.
  base::ChangeLogIndent(48);
  base::LogWriteText(std::string_view("deep"), base::llDebug);
  // The indent becomes 55, so the empty text prints as 55 blanks; the -55 below brings it back to
  // 0.
  base::ChangeLogIndent(7);
  base::LogWriteData(std::string_view(""), std::string_view("fifty-five"), base::llDebug);
  base::ChangeLogIndent(-55);
  base::WriteEmptyLogLine();
  // The newline byte is not printable, so the dump's character column shows it as a dot: "AB. ~".
  const unsigned char bytes[] = {'A', 'B', '\n', ' ', '~'};
  base::LogDataBlock(bytes, sizeof bytes, "bytes");
  // Moved forward before stopping, so the StopLog, UnStopped counter and LOG_STOPPED lines show
  // 14:03:08.004.
  sandbox.env().SetClock({2024, 3, 5, 14, 3, 8, 4});
  sandbox.Stop();

  const std::string day_file = sandbox.LogFolder() + "libquenxax86_64_pc1_0/2024-03-05.log";
  std::string expected = std::string(kGoldenHead) + (c.wide_lines ? kGoldenWide : "") + kGoldenTail;
  char pid_text[32];
  // Same form as the Pid line, decimal then hex, as in 4660 (1234) for 0x1234.
  std::snprintf(pid_text, sizeof pid_text, "%d (%X)", pid, static_cast<unsigned>(pid));
  expected = Expand(expected, {{"EXE", ProgramPath()}, {"LOG", sandbox.LogFolder()}, {"PID", pid_text}});
  // The expectations are written in UTF-8, so for another code page they are converted through
  // UTF-16 into that page's bytes.
  if (c.code_page != rtl::kCodePageUtf8) expected = rtl::Utf16ToCodePage(rtl::Utf8ToUtf16(expected), c.code_page);
  // A missing file compares as "<no file>", which gives a readable mismatch instead of an empty
  // string.
  EXPECT_EQ(testing_support::ReadWholeFile(day_file).value_or("<no file>"), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, LogFileGolden,
                         ::testing::Values(GoldenCase{"Utf8", rtl::kCodePageUtf8, true},
                                           GoldenCase{"Windows1251", rtl::kCodePage1251, false}),
                         testing_support::CaseName());

}  // namespace
