#include "base/log/logger.h"

#include <pthread.h>

#include <memory>

#include "rtl/text_encoding.h"

namespace base {

constinit const TClass TBaseLogWriter::kClass =
    DescribeClass<TBaseLogWriter, TInterfacedObject2, ILogWriter>("TBaseLogWriter");
constinit const TClass TBaseLogWriters::kClass =
    DescribeClass<TBaseLogWriters, TInterfacedObject2, ILogWriters>("TBaseLogWriters");
constinit const TClass TBaseLogger::kClass =
    DescribeClass<TBaseLogger, TSingletonInterfaced, ILogger, IBaseLogger>("TBaseLogger");

namespace {

// LoggerLock: guards the creation and release of the singleton only. It is
// constant-initialised and never destroyed, so a late caller after the unit
// is done finds a valid lock and the "done" flag instead of freed memory.
// Re-entrant: releasing the logger runs the writer's closing lines, which
// may ask for the logger again.
class CAPABILITY("mutex") LoggerLock {
 public:
  void lock() ACQUIRE() { pthread_mutex_lock(&mu_); }
  void unlock() RELEASE() { pthread_mutex_unlock(&mu_); }

  pthread_mutex_t mu_ = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
};

constinit LoggerLock g_logger_lock;
bool g_logger_unit_active GUARDED_BY(g_logger_lock) = false;
InterfaceRef<IInterface>* g_logger_instance GUARDED_BY(g_logger_lock) = nullptr;

using LoggerLockHolder = rtl::ScopedLock<LoggerLock>;

bool Passes(TLoggerLevel level, TLoggerLevel threshold) {
  return static_cast<std::uint8_t>(level) >= static_cast<std::uint8_t>(threshold);
}

}  // namespace

// ------------------------------------------------------------ writers

void TBaseLogWriter::Write(std::u16string_view line, TLoggerLevel level) {
  if (Passes(level, GetLevel())) DoWrite(line);
}

void TBaseLogWriter::WriteText(std::string_view text, TLoggerLevel level) {
  if (Passes(level, GetLevel())) DoWriteText(text);
}

void TBaseLogWriter::DoWriteText(std::string_view text) {
  const std::uint16_t code_page = rtl::DefaultSystemCodePage();
  DoWrite(code_page == rtl::kCodePageUtf8 ? rtl::Utf8ToUtf16(text) : rtl::CodePageToUtf16(text, code_page));
}

TBaseLogWriters::~TBaseLogWriters() {
  for (const List* copy : copies_) delete copy;
}

void TBaseLogWriters::Add(const InterfaceRef<ILogWriter>& writer) {
  rtl::MutexLock lock(add_lock_);
  auto next = std::make_unique<List>();
  if (const List* current = list_.load(std::memory_order_acquire)) *next = *current;
  next->push_back(writer);
  copies_.reserve(copies_.size() + 1);
  const List* published = next.release();
  copies_.push_back(published);
  list_.store(published, std::memory_order_release);
}

void TBaseLogWriters::Write(std::u16string_view line, TLoggerLevel level) {
  const List* list = list_.load(std::memory_order_acquire);
  if (list == nullptr) return;
  for (const InterfaceRef<ILogWriter>& writer : *list) {
    if (writer) writer->Write(line, level);
  }
}

void TBaseLogWriters::WriteText(std::string_view text, TLoggerLevel level) {
  const List* list = list_.load(std::memory_order_acquire);
  if (list == nullptr) return;
  for (const InterfaceRef<ILogWriter>& writer : *list) {
    if (writer) writer->WriteText(text, level);
  }
}

void TBaseLogWriters::SetLevel(TLoggerLevel level) {
  const List* list = list_.load(std::memory_order_acquire);
  if (list == nullptr) return;
  for (const InterfaceRef<ILogWriter>& writer : *list) {
    if (writer) writer->SetLevel(level);
  }
}

// ------------------------------------------------------------- logger

TBaseLogger::TBaseLogger() : writers_(ResolveInterfaceAs<ILogWriters>()) {}

TBaseLogger::~TBaseLogger() {
  // The list and, with it, every writer lose this reference.
  writers_.reset();
}

void TBaseLogger::Log(std::u16string_view line, TLoggerLevel level) {
  if (Passes(level, GetLevel()) && writers_) writers_->Write(line, level);
}

void TBaseLogger::LogText(std::string_view text, TLoggerLevel level) {
  if (Passes(level, GetLevel()) && writers_) writers_->WriteText(text, level);
}

void TBaseLogger::LogFmt(std::string_view fmt, std::initializer_list<rtl::FormatArg> args, TLoggerLevel level) {
  Log(rtl::Utf8ToUtf16(rtl::Format(fmt, args)), level);
}

void TBaseLogger::SetLevel(TLoggerLevel level) {
  level_.store(level, std::memory_order_relaxed);
  if (writers_) writers_->SetLevel(level);
}

void TBaseLogger::AddWriter(const InterfaceRef<ILogWriter>& writer) {
  if (writers_) writers_->Add(writer);
}

void TBaseLogger::SetAllLevels(TLoggerLevel level) {
  SetLevel(level);
  if (writers_) writers_->SetLevel(level);
}

InterfaceRef<IInterface> TBaseLogger::GetInstance() {
  LoggerLockHolder lock(g_logger_lock);
  if (!g_logger_unit_active) return {};
  if (g_logger_instance == nullptr) g_logger_instance = new InterfaceRef<IInterface>();
  if (!*g_logger_instance) {
    *g_logger_instance = InterfaceRef<IInterface>(static_cast<IInterface*>(new TBaseLogger()));
  }
  return *g_logger_instance;
}

InterfaceRef<IBaseLogger> GetLogger() noexcept {
  try {
    return ResolveInterfaceAs<IBaseLogger>();
  } catch (...) {
    return {};
  }
}

// ---------------------------------------------------------- life cycle

void InitLoggerUnit() noexcept {
  LoggerLockHolder lock(g_logger_lock);
  g_logger_unit_active = true;
}

void ReleaseLoggerInstance() noexcept {
  LoggerLockHolder lock(g_logger_lock);
  if (g_logger_instance == nullptr) return;
  // The logger, its writer list and every writer it held go here; the
  // module's log object writes its closing lines on the way.
  InterfaceRef<IInterface>* old = g_logger_instance;
  g_logger_instance = nullptr;
  delete old;
}

void DoneLoggerUnit() noexcept {
  LoggerLockHolder lock(g_logger_lock);
  // Inactive first: nothing run by the release below can make a new logger.
  g_logger_unit_active = false;
  ReleaseLoggerInstance();
}

void LoggerUnitStart() {
  InitLoggerUnit();
  RegisterInterfaceClass(ILogWriters::kIID, TBaseLogWriters::kClass);
  RegisterInterfaceClass(IBaseLogger::kIID, TBaseLogger::kClass);
}

}  // namespace base
