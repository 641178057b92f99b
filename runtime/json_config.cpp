#include "runtime/json_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/log/log_front.h"
#include "rtl/format.h"
#include "rtl/standard_descriptors.h"

namespace runtime {

namespace {

constexpr std::size_t kReadChunk = 65536;

constexpr char kNotAnObject[] = "JSON configuration \"%s\" does not hold a JSON object";
constexpr char kCannotOpenKey[] = "Could not open key \"%s\"";
constexpr char kNotAnObjectOnPath[] = "\"%s\" is not a JSON object";
constexpr char kEmptyValueName[] = "No value name in path \"%s\"";
constexpr char kTooDeep[] = "JSON nested deeper than %d levels";
constexpr char kTooLarge[] = "JSON text of %d bytes is too large";
constexpr char kKeysValuesMismatch[] = "FindArrayObject: %u keys but only %u values";
constexpr char kInvalidCast[] = "Invalid type cast";
constexpr char kInvalidUtf8[] = "Invalid UTF-8 text: %s";
constexpr char kCreateError[] = "Unable to create file \"%s\": %s";
constexpr char kOpenError[] = "Unable to open file \"%s\": %s";
constexpr char kReadError[] = "Unable to read file \"%s\": %s";
constexpr char kWriteError[] = "Unable to write file \"%s\": %s";
constexpr char kNotRegularFile[] = "not a regular file";
// Short, so that a file name of the longest length a folder takes can still
// be saved through it.
constexpr char kTempNamePattern[] = ".jcXXXXXX";
// As the kernel's own limit on links followed in one lookup.
constexpr int kMaxLinks = 40;
constexpr char kDestructorFlush[] = "TJSONConfig.Flush";

// Member names of a path; empty names (doubled or trailing "/") are skipped.
std::vector<std::string> SplitNames(std::string_view path) {
  std::vector<std::string> names;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view name = path.substr(0, slash);
    if (!name.empty()) names.emplace_back(name);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return names;
}

// The value name of a path: what follows its last "/".
std::string_view ValueName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The key part of a path, leading "/" kept: what precedes its last "/".
std::string_view KeyPart(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

// The writer refuses invalid UTF-8 only when saving; refusing it where it
// comes in keeps a bad text from blocking every later save.
void CheckUtf8(const std::string& text) {
  try {
    (void)TJSONData(text).dump();
  } catch (const nlohmann::json::type_error& e) {
    throw rtl::EConvertError(rtl::Format(kInvalidUtf8, {e.what()}));
  }
}

// A member's value as FindArrayObject compares it.
std::string ValueText(const TJSONData& value) {
  if (value.is_string()) return value.get_ref<const std::string&>();
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Writes the whole text and flushes it to the disk; answers 0 or the errno
// of the failing call.
int WriteAndSync(int fd, const std::string& text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return ::fsync(fd) == 0 ? 0 : errno;
}

// The whole file at `path`, or false when there is no file by that name.
// Only a regular file is read: opened without blocking (a FIFO) and without
// becoming the caller's terminal (a device).
// RAISES: rtl::EFOpenError when it cannot be opened or is no regular file;
// rtl::EReadError when it cannot be read.
bool ReadRegularFile(const std::string& path, std::string& text) {
  const int fd = rtl::AboveStandardDescriptors(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd < 0) {
    if (errno == ENOENT) return false;
    throw rtl::EFOpenError(rtl::Format(kOpenError, {path, rtl::SysErrorMessage(errno)}));
  }
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) throw rtl::EFOpenError(rtl::Format(kOpenError, {path, rtl::SysErrorMessage(errno)}));
  if (!S_ISREG(st.st_mode)) throw rtl::EFOpenError(rtl::Format(kOpenError, {path, kNotRegularFile}));
  text.clear();
  std::string buffer(kReadChunk, '\0');  // not on a small stack
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw rtl::EReadError(rtl::Format(kReadError, {path, rtl::SysErrorMessage(errno)}));
    if (n == 0) return true;
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

// The folder part of `path` ("." for a bare name, "/" for the root).
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a save of `path` writes: `path` itself, or the file its
// symbolic links lead to (which need not exist yet).
// RAISES: rtl::EFCreateError for a loop of links or an unreadable link.
std::string LinkTarget(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat st;
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    ssize_t n = 0;
    for (;;) {
      n = ::readlink(current.c_str(), link.data(), link.size());
      if (n < 0) throw rtl::EFCreateError(rtl::Format(kCreateError, {path, rtl::SysErrorMessage(errno)}));
      if (static_cast<std::size_t>(n) < link.size()) break;
      link.resize(link.size() * 2);  // the link changed since lstat
    }
    link.resize(static_cast<std::size_t>(n));
    if (link.empty()) throw rtl::EFCreateError(rtl::Format(kCreateError, {path, rtl::SysErrorMessage(ENOENT)}));
    current = link.front() == '/' ? link : FolderOf(current) + "/" + link;
  }
  throw rtl::EFCreateError(rtl::Format(kCreateError, {path, rtl::SysErrorMessage(ELOOP)}));
}

// Makes a rename in `folder` last through a power cut. Folders of file
// systems that cannot sync them answer EINVAL; that is no failure.
int SyncFolder(const std::string& folder) {
  const int fd = rtl::AboveStandardDescriptors(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd < 0) return errno;
  const int error = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
  ::close(fd);
  return error;
}

}  // namespace

TJSONConfig::TJSONConfig() : root_(std::make_unique<TJSONData>(TJSONData::object())) {}

TJSONConfig::~TJSONConfig() {
  try {
    Flush();
  } catch (const std::exception& e) {
    base::LogWrite(std::string_view(kDestructorFlush), std::string_view(e.what()), 0, base::llError);
  } catch (...) {
    base::LogWrite(std::string_view(kDestructorFlush), std::string_view("unknown exception"), 0, base::llError);
  }
}

void TJSONConfig::SetFileName(const std::string& file_name) {
  std::string text;
  // Only a file that is not there starts empty; any other failure is
  // reported by the open.
  if (!file_name.empty() && ReadRegularFile(file_name, text)) {
    const std::string previous = std::move(file_name_);
    file_name_ = file_name;  // named in the errors of the load
    try {
      Load(text);
    } catch (...) {
      file_name_ = previous;
      throw;
    }
    return;
  }
  *root_ = TJSONData::object();
  current_key_.clear();
  modified_ = false;
  file_name_ = file_name;
}

const TJSONData& TJSONConfig::CurrentKey() const {
  const TJSONData* key = FindObject(current_key_);
  return key != nullptr ? *key : *root_;
}

std::vector<std::string> TJSONConfig::AbsoluteNames(std::string_view path) const {
  std::vector<std::string> names;
  if (path.empty() || path.front() != '/') names = current_key_;
  for (std::string& name : SplitNames(path)) names.push_back(std::move(name));
  return names;
}

// Pointers into the document stay valid here: only the last object reached
// gains a member, and none of its children is held.
TJSONData* TJSONConfig::FindObject(const std::vector<std::string>& names, bool create) {
  TJSONData* node = root_.get();
  for (const std::string& name : names) {
    auto it = node->find(name);
    if (it == node->end()) {
      if (!create) return nullptr;
      CheckUtf8(name);
      node = &((*node)[name] = TJSONData::object());
      modified_ = true;
    } else if (it->is_object()) {
      node = &*it;
    } else {
      if (create) throw EJSONConfigError(rtl::Format(kNotAnObjectOnPath, {name}));
      return nullptr;
    }
  }
  return node;
}

const TJSONData* TJSONConfig::FindObject(const std::vector<std::string>& names) const {
  const TJSONData* node = root_.get();
  for (const std::string& name : names) {
    auto it = node->find(name);
    if (it == node->end() || !it->is_object()) return nullptr;
    node = &*it;
  }
  return node;
}

void TJSONConfig::OpenKey(std::string_view path, bool allow_create) {
  std::vector<std::string> names = AbsoluteNames(path);
  if (FindObject(names, allow_create) == nullptr) {
    throw EJSONConfigError(rtl::Format(kCannotOpenKey, {path}));
  }
  current_key_ = std::move(names);
}

void TJSONConfig::ResetKey() { current_key_.clear(); }

const TJSONData* TJSONConfig::FindValue(std::string_view path) const {
  const std::string_view name = ValueName(path);
  if (name.empty()) return nullptr;
  const TJSONData* key = FindObject(AbsoluteNames(KeyPart(path)));
  if (key == nullptr) return nullptr;
  auto it = key->find(std::string(name));
  return it == key->end() ? nullptr : &*it;
}

std::string TJSONConfig::GetValue(std::string_view path, const std::string& default_value) const {
  const TJSONData* value = FindValue(path);
  return value != nullptr && value->is_string() ? value->get<std::string>() : default_value;
}

std::string TJSONConfig::GetValue(std::string_view path, const char* default_value) const {
  return GetValue(path, std::string(default_value != nullptr ? default_value : ""));
}

std::int64_t TJSONConfig::GetInteger(std::string_view path, std::int64_t default_value) const {
  const TJSONData* value = FindValue(path);
  if (value == nullptr || !value->is_number_integer()) return default_value;
  if (value->is_number_unsigned() &&
      value->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return default_value;
  }
  return value->get<std::int64_t>();
}

bool TJSONConfig::GetValue(std::string_view path, bool default_value) const {
  const TJSONData* value = FindValue(path);
  return value != nullptr && value->is_boolean() ? value->get<bool>() : default_value;
}

double TJSONConfig::GetValue(std::string_view path, double default_value) const {
  const TJSONData* value = FindValue(path);
  return value != nullptr && value->is_number() ? value->get<double>() : default_value;
}

void TJSONConfig::StoreValue(std::string_view path, TJSONData value) {
  const std::string name(ValueName(path));
  if (name.empty()) throw EJSONConfigError(rtl::Format(kEmptyValueName, {path}));
  CheckUtf8(name);
  TJSONData* key = FindObject(AbsoluteNames(KeyPart(path)), true);
  (*key)[name] = std::move(value);
  modified_ = true;
}

void TJSONConfig::SetValue(std::string_view path, const std::string& value) {
  CheckUtf8(value);
  StoreValue(path, TJSONData(value));
}

void TJSONConfig::SetValue(std::string_view path, const char* value) {
  SetValue(path, std::string(value != nullptr ? value : ""));
}

void TJSONConfig::SetInteger(std::string_view path, std::int64_t value) { StoreValue(path, TJSONData(value)); }

void TJSONConfig::SetValue(std::string_view path, bool value) { StoreValue(path, TJSONData(value)); }

void TJSONConfig::SetValue(std::string_view path, double value) { StoreValue(path, TJSONData(value)); }

void TJSONConfig::Load(std::string_view text) {
  TJSONData parsed;
  try {
    // Refuse deep nesting while parsing, before anything recurses over it.
    parsed = TJSONData::parse(text, [](int depth, TJSONData::parse_event_t, TJSONData&) {
      if (depth >= kJSONMaxDepth) throw EJSONParser(rtl::Format(kTooDeep, {kJSONMaxDepth}));
      return true;
    });
  } catch (const nlohmann::json::exception& e) {
    throw EJSONParser(file_name_.empty() ? std::string(e.what()) : rtl::Format("%s: %s", {file_name_, e.what()}));
  }
  if (!parsed.is_object()) throw EJSONConfigError(rtl::Format(kNotAnObject, {file_name_}));
  *root_ = std::move(parsed);
  current_key_.clear();
  modified_ = false;
}

void TJSONConfig::LoadFromStream(rtl::Stream& stream) {
  const std::int64_t size = stream.Size();
  if (size < 0 || static_cast<std::uint64_t>(size) > std::string().max_size()) {
    throw EJSONParser(rtl::Format(kTooLarge, {size}));
  }
  std::string text(static_cast<std::size_t>(size), '\0');
  stream.SetPosition(0);
  stream.ReadBuffer(text.data(), size);
  Load(text);
}

void TJSONConfig::Flush() {
  if (!modified_ || file_name_.empty()) return;
  WriteFileReplacing(file_name_, DocumentText());
  modified_ = false;
}

std::string TJSONConfig::DocumentText() const {
  try {
    if (!formatted_) return root_->dump();
    return root_->dump(indent_size_, use_tab_char_ ? '\t' : ' ');
  } catch (const nlohmann::json::type_error& e) {
    throw rtl::EConvertError(rtl::Format(kInvalidUtf8, {e.what()}));
  }
}

void TJSONConfig::WriteFileReplacing(const std::string& file_name, const std::string& text) {
  // A link stays a link: the file it leads to is replaced, in its own folder
  // (a rename cannot cross file systems).
  const std::string target = LinkTarget(file_name);
  struct stat st;
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    throw rtl::EFCreateError(rtl::Format(kCreateError, {file_name, kNotRegularFile}));
  }
  const std::string folder = FolderOf(target);
  std::string temp_name = folder + "/" + kTempNamePattern;
  const int made = ::mkostemp(temp_name.data(), O_CLOEXEC);
  const int fd = rtl::AboveStandardDescriptors(made);
  if (fd < 0) {
    const int error = errno;
    if (made >= 0) ::unlink(temp_name.c_str());
    throw rtl::EFCreateError(rtl::Format(kCreateError, {file_name, rtl::SysErrorMessage(error)}));
  }
  // The replacement keeps the permissions of the file it replaces.
  if (exists) (void)::fchmod(fd, st.st_mode & 07777);
  int error = WriteAndSync(fd, text);
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(temp_name.c_str());
    throw rtl::EWriteError(rtl::Format(kWriteError, {file_name, rtl::SysErrorMessage(error)}));
  }
  if (::rename(temp_name.c_str(), target.c_str()) != 0) {
    error = errno;
    ::unlink(temp_name.c_str());
    throw rtl::EFCreateError(rtl::Format(kCreateError, {file_name, rtl::SysErrorMessage(error)}));
  }
  error = SyncFolder(folder);
  if (error != 0) throw rtl::EWriteError(rtl::Format(kWriteError, {file_name, rtl::SysErrorMessage(error)}));
}

TJSONConfigEx::~TJSONConfigEx() { SetModified(false); }

void TJSONConfigEx::LoadFromString(std::string_view text) { Load(text); }

void TJSONConfigEx::SaveToFile(const std::string& file_name) { WriteFileReplacing(file_name, DocumentText()); }

void TJSONConfigEx::SaveToStream(rtl::Stream& stream) {
  if (!Modified()) return;
  // The text first: a document that cannot be written leaves the stream as
  // it was.
  const std::string text = DocumentText();
  stream.SetSize(0);
  stream.SetPosition(0);
  stream.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
}

const TJSONData* TJSONConfigEx::FindArrayObject(std::string_view name, const std::vector<std::string>& keys,
                                                const std::vector<std::string>& values, const TJSONData* root) const {
  if (values.size() < keys.size()) {
    throw EJSONConfigError(rtl::Format(kKeysValuesMismatch, {keys.size(), values.size()}));
  }
  const TJSONData& start = root != nullptr ? *root : Root();
  if (!start.is_object()) return nullptr;
  auto array = start.find(std::string(name));
  if (array == start.end() || !array->is_array()) return nullptr;
  for (const TJSONData& element : *array) {
    if (!element.is_object()) throw rtl::EInvalidCast(kInvalidCast);
    bool matches = true;
    for (std::size_t j = 0; j < keys.size() && matches; ++j) {
      auto member = element.find(keys[j]);
      matches = member != element.end() && ValueText(*member) == values[j];
    }
    if (matches) return &element;
  }
  return nullptr;
}

}  // namespace runtime
