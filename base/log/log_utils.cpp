/*
 * Carries out the log_utils operations on the module's running log. Each front end hands a lambda
 * to WithCurrentLog inside a catch-all, so with no log, or on any failure, nothing happens and the
 * preset result is returned. Counter calls wrap the log's counter list in a TCounterList. It
 * finds, inserts or erases entries under the list's lock, takes the elapsed time there, and writes
 * its debug line only after letting go of the lock. LogDataBlock turns bytes into
 * hex-and-character rows written as raw lines.
 */
#include "base/log/log_utils.h"

#include <mutex>

#include "rtl/case_fold.h"
#include "rtl/env.h"
#include "rtl/format.h"
#include "rtl/hex.h"
#include "rtl/text_encoding.h"

namespace base {

namespace {

using Entry = TStringThreadList::Entry;

std::int32_t ElapsedSince(std::int64_t start) {
  // Subtracting as unsigned 32-bit keeps the difference right across a wrap of the tick counter:
  // start 0xFFFFFF00 and now 0x100 give 0x200, that is 512 ms.
  return static_cast<std::int32_t>(rtl::TickCount32() - static_cast<std::uint32_t>(start));
}

// `entries`: the list's entries, read under its lock (Entries() requires it).
Entry* FindCounter(std::vector<Entry>& entries, const std::u16string& name) {
  // Linear scan returning the first case-insensitive match; StartCounter never inserts a
  // duplicate, so at most one entry matches.
  for (Entry& e : entries) {
    if (rtl::SameTextIgnoringCase(e.name, name)) return &e;
  }
  return nullptr;
}

std::string ElapsedText(const std::string& name, std::int32_t elapsed) {
  return rtl::Format(kCounterElapsedPattern, {name, elapsed});
}

// Runs `fn` on the running log, if any; failures are dropped, as every
// log call drops them.
template <class Fn>
void OnLog(Fn&& fn) noexcept {
  try {
    WithCurrentLog(fn);
  } catch (...) {
  }
}

template <class Fn>
void OnCounters(Fn&& fn) noexcept {
  OnLog([&](TModuleLog& log) {
    // A wrapper over the log's own list, alive only for this call.
    TCounterList counters(log.Counters());
    fn(counters);
  });
}

void WriteDataBlock(TModuleLog& log, const std::uint8_t* data, std::int32_t size, const std::string& name) {
  log.WriteRawLine(kDataBlockTitle + rtl::Utf8ToUtf16(name));
  if (data == nullptr) return;
  std::u16string hex;
  std::u16string chars;
  for (std::int32_t p = 0; p < size; ++p) {
    // A row is written before byte p whenever p is a multiple of 15. For size 16, bytes 0–14 go
    // out at p = 15 and byte 15 goes out after the loop.
    if (p > 0 && p % kDataBlockBytesPerLine == 0) {
      log.WriteRawLine(hex + kDataBlockGap + chars);
      hex.clear();
      chars.clear();
    }
    const std::uint8_t byte = data[p];
    // Two hex digits filled in by PutHexByte, then the blank already in place.
    char16_t pair[3] = {0, 0, u' '};
    rtl::PutHexByte(byte, pair);
    hex.append(pair, 3);
    chars += byte < 32 ? u'.' : static_cast<char16_t>(byte);
  }
  // Empty only when size is 0 or less, so only the title was written.
  if (hex.empty()) return;
  // Each byte adds three characters, so 2 bytes give 6 and are padded with 42 blanks.
  if (hex.size() < kDataBlockLastHexWidth) hex.resize(kDataBlockLastHexWidth, u' ');
  log.WriteRawLine(hex + kDataBlockGap + chars);
}

}  // namespace

void TCounterList::StartCounter(const std::string& name) {
  const std::u16string key = rtl::Utf8ToUtf16(name);
  {
    rtl::MutexLock lock(list_.Lock());
    std::vector<Entry>& entries = list_.Entries();
    // A running counter keeps its original start time, and no line is written.
    if (FindCounter(entries, key) != nullptr) return;
    const std::u16string upper = rtl::UpperCase(key);
    auto at = entries.begin();
    while (at != entries.end() && rtl::UpperCase(at->name) < upper) ++at;
    entries.insert(at, Entry{key, rtl::TickCount32()});
  }
  // Written outside the block, so the list lock is not held while the logger runs.
  LogWrite(std::string_view(kStartCounterCaption), name, 0, llDebug);
}

void TCounterList::TimeStampCounter(const std::string& name, const std::string& caption) {
  std::int32_t elapsed = 0;
  {
    rtl::MutexLock lock(list_.Lock());
    const Entry* counter = FindCounter(list_.Entries(), rtl::Utf8ToUtf16(name));
    if (counter == nullptr) return;
    elapsed = ElapsedSince(counter->value);
  }
  LogWrite(rtl::Format(kTimeStampCounterPattern, {caption}), ElapsedText(name, elapsed), 0, llDebug);
}

void TCounterList::StopCounter(const std::string& name) {
  std::int32_t elapsed = 0;
  {
    rtl::MutexLock lock(list_.Lock());
    std::vector<Entry>& entries = list_.Entries();
    const Entry* counter = FindCounter(entries, rtl::Utf8ToUtf16(name));
    if (counter == nullptr) return;
    elapsed = ElapsedSince(counter->value);
    // The pointer difference turns the found entry into an iterator; erasing keeps the others in
    // order.
    entries.erase(entries.begin() + (counter - entries.data()));
  }
  LogWrite(std::string_view(kStopCounterCaption), ElapsedText(name, elapsed), 0, llDebug);
}

std::int32_t TCounterList::Elapsed(const std::string& name) {
  rtl::MutexLock lock(list_.Lock());
  const Entry* counter = FindCounter(list_.Entries(), rtl::Utf8ToUtf16(name));
  // 0 stands both for a missing counter and for one started this millisecond.
  return counter == nullptr ? 0 : ElapsedSince(counter->value);
}

void StartCounter(const std::string& name) {
  OnCounters([&](TCounterList& counters) { counters.StartCounter(name); });
}

void TimeStampCounter(const std::string& name, const std::string& caption) {
  OnCounters([&](TCounterList& counters) { counters.TimeStampCounter(name, caption); });
}

void StopCounter(const std::string& name) {
  OnCounters([&](TCounterList& counters) { counters.StopCounter(name); });
}

std::int32_t CounterElapsed(const std::string& name) {
  std::int32_t elapsed = 0;
  // Stays 0 when there is no running log.
  OnCounters([&](TCounterList& counters) { elapsed = counters.Elapsed(name); });
  return elapsed;
}

void SuspendLog() {
  OnLog([](TModuleLog& log) { log.Writer().Suspend(); });
}

void ResumeLog() {
  OnLog([](TModuleLog& log) { log.Writer().Resume(); });
}

std::int32_t ChangeLogIndent(std::int32_t delta) {
  // -1 marks the absence of a log, since ChangeIndent clamps its result to 0 or more.
  std::int32_t indent = -1;
  OnLog([&](TModuleLog& log) { indent = log.ChangeIndent(delta); });
  return indent;
}

std::string GetLogContent() {
  std::string content;
  OnLog([&](TModuleLog& log) { content = log.Writer().GetContent(); });
  return content;
}

void ClearLogContent() {
  OnLog([](TModuleLog& log) { log.Writer().ClearContent(); });
}

void WriteEmptyLogLine() {
  OnLog([](TModuleLog& log) { log.WriteRawLine(std::u16string_view()); });
}

std::string GetDailyLogFolder() {
  std::string folder;
  OnLog([&](TModuleLog& log) { folder = log.Writer().GetFolder(); });
  return folder;
}

void LogDataBlock(const void* data, std::int32_t size, const std::string& name) {
  OnLog([&](TModuleLog& log) { WriteDataBlock(log, static_cast<const std::uint8_t*>(data), size, name); });
}

void LogToSysLog(const char* text) {
  try {
    // A null text is sent as an empty string.
    rtl::CurrentEnv().SysLog(text != nullptr ? text : "");
  } catch (...) {
  }
}

}  // namespace base
