// The text of one log line: a time stamp, fixed-width columns that say where
// the line comes from, the indented message and its value. Widths count
// UTF-16 code units and are minimums: a longer value is never cut.
#pragma once

#include <cstdint>
#include <cstring>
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

// Longest text and longest data of one line, in UTF-16 code units; the rest
// is left out at a character boundary and the marker says how much.
inline constexpr std::size_t kMaxLogPieceUnits = 64 * 1024;
inline constexpr char kOmittedPattern[] = "... (%d more characters)";

// `s` followed by blanks until it is at least `width` code units long.
std::u16string PadRight(std::u16string_view s, int width);

// "DD HH:MM:SS.ZZZ" of `parts`.
std::u16string LogStamp(const rtl::DateTimeParts& parts);

// Upper-case hexadecimal with at least six digits, no prefix.
std::u16string LogHex(std::uint64_t value);

// The current local time for log lines. With the system's own clock the
// local-time conversion runs once a second per thread; an Env installed by a
// test is asked every time. Inside a LineStampScope it is also kept as the
// stamp of the line in hand.
rtl::DateTimeParts LogNow();

// The local date of `parts` as YYYYMMDD: the day whose file a line goes to.
inline int LogDate(const rtl::DateTimeParts& parts) { return (parts.year * 100 + parts.month) * 100 + parts.day; }

// Open on the thread that builds a line, while it builds it and hands it to
// the logger: the daily-file writer, behind the logger's interfaces on the
// same thread, learns the line's stamp through LineStamp and puts the line
// into the file of that stamp's day. Scopes nest (a writer that logs).
class LineStampScope {
 public:
  LineStampScope() noexcept;
  ~LineStampScope();
  LineStampScope(const LineStampScope&) = delete;
  LineStampScope& operator=(const LineStampScope&) = delete;

 private:
  bool outer_open_;
  bool outer_stamped_;
  rtl::DateTimeParts outer_stamp_;
};

// The stamp LogNow last answered in the innermost LineStampScope open on
// this thread; LogNow's reading now for a line built without one.
rtl::DateTimeParts LineStamp();

// One piece of a line as the caller has it: UTF-8 or UTF-16.
struct LogPiece {
  std::string_view utf8;
  std::u16string_view utf16;
  bool is_utf16 = false;

  static LogPiece Of(std::string_view text) { return LogPiece{text, {}, false}; }
  static LogPiece Of(std::u16string_view text) { return LogPiece{{}, text, true}; }
};

// A line being built: on the stack while it is short, on the heap beyond.
class LineText {
 public:
  LineText() = default;
  LineText(const LineText&) = delete;
  LineText& operator=(const LineText&) = delete;

  void Append(const char* data, std::size_t size) {
    if (size == 0) return;  // an empty view may have no data at all
    if (heap_.empty() && size_ + size <= kInline) {
      std::memcpy(inline_ + size_, data, size);
      size_ += size;
    } else {
      Spill(data, size);
    }
  }
  void Append(std::string_view text) { Append(text.data(), text.size()); }
  void AppendBlanks(std::size_t count);
  // Room for `size` more bytes at the end, to be written in place; Drop
  // gives back the `unused` last of them.
  char* Extend(std::size_t size) {
    if (heap_.empty() && size_ + size <= kInline) {
      char* room = inline_ + size_;
      size_ += size;
      return room;
    }
    return ExtendOnHeap(size);
  }
  void Drop(std::size_t unused) {
    if (heap_.empty()) {
      size_ -= unused;
    } else {
      heap_.resize(heap_.size() - unused);
    }
  }
  std::string_view View() const { return heap_.empty() ? std::string_view(inline_, size_) : std::string_view(heap_); }

 private:
  void Spill(const char* data, std::size_t size);
  char* ExtendOnHeap(std::size_t size);

  static constexpr std::size_t kInline = 1024;
  char inline_[kInline];
  std::size_t size_ = 0;  // of inline_, while heap_ is empty
  std::string heap_;
};

// `piece` cut to at most kMaxLogPieceUnits UTF-16 units at a character
// boundary; `omitted` gets the number of characters left out (0 when whole).
LogPiece BoundedPiece(LogPiece piece, std::size_t& omitted);
// The marker for `omitted` characters ("" for 0).
std::string OmittedMarker(std::size_t omitted);

// The registered formatter's line, built straight as UTF-8: the same text
// Utf16ToUtf8 would make of Format's answer, widths counted in UTF-16 units.
// `text_tail` follows the text in its column (the omission marker).
void FormatFixedLineUtf8(LineText& out, const rtl::DateTimeParts& now, std::uint64_t thread_id, LogPiece thread_name,
                         LogPiece module, std::int32_t indent, LogPiece text, std::string_view text_tail, LogPiece data,
                         std::string_view data_tail);
// Its two parts: the columns that stay the same for a thread while its name
// does (two blanks, module handle, thread id, thread name, module), and the
// line made of a stamp, such columns and the rest.
void FormatFixedColumnsUtf8(LineText& out, std::uint64_t thread_id, LogPiece thread_name, LogPiece module);
void FormatFixedLineUtf8(LineText& out, const rtl::DateTimeParts& now, std::string_view columns, std::int32_t indent,
                         LogPiece text, std::string_view text_tail, LogPiece data, std::string_view data_tail);

// The registered formatter: stamp, two blanks, the columns (module handle,
// thread id, thread name, module, indent, text), two blanks, data. The
// thread-id column shows the thread that runs Format (the log always
// formats on the logging thread). Stamp and thread id come from
// rtl::CurrentEnv().
class TBaseLogFormatter : public TInterfacedObject2, public IBaseLogFormatter {
 public:
  std::u16string Format(std::u16string_view module, std::u16string_view thread_name, std::uintptr_t thread_id,
                        std::int32_t indent, std::u16string_view text, std::u16string_view data) override;

  static const TClass kClass;
  const TClass& ClassType() const override { return kClass; }
};

// Tab-separated form: stamp, thread id (the argument), thread name, module,
// indent, text and data separated by TABs, no padding. Provided, not
// registered.
class TBaseLogFormatterTab : public TInterfacedObject2, public IBaseLogFormatter {
 public:
  std::u16string Format(std::u16string_view module, std::u16string_view thread_name, std::uintptr_t thread_id,
                        std::int32_t indent, std::u16string_view text, std::u16string_view data) override;

  static const TClass kClass;
  const TClass& ClassType() const override { return kClass; }
};

}  // namespace base
