/*
 * Answers questions about this machine: its node name, login user, own IPv4 address, the addresses
 * of a named host, and platform and version texts. Node name, user name and local address are each
 * kept in a mutex-guarded TextCache that stores only non-empty answers, so a failed lookup is
 * tried again on the next call; SysInfoReset empties all three. Address lookups read the hosts
 * file first, using the strict dotted parser, then ask DNS through rtl::CurrentEnv(). An address
 * travels as a uint32 whose bytes in memory are the dotted parts in order, and ParseDottedAddress
 * and AddressToDottedText both keep that byte order by using memcpy.
 */
#include "base/os/system_info.h"

#include <cstring>
#include <iterator>
#include <optional>
#include <string_view>

#include "base/log/log_front.h"
#include "rtl/case_fold.h"
#include "rtl/env.h"
#include "rtl/format.h"
#include "rtl/never_destroyed.h"
#include "rtl/small_file.h"
#include "rtl/text_encoding.h"
#include "rtl/thread_annotations.h"

namespace base {

namespace {

// This count relies on win2016 being the last enumerator, because kPlatformTexts is indexed by
// TPlatform value. A new platform must be added at the enum's end, with its text in the same
// position here.
constexpr int kPlatformCount = win2016 + 1;

// The second entry is winUnknown's text, which PlatformToText also uses for out-of-range values.
constexpr const char* kPlatformTexts[kPlatformCount] = {
    "Linux",
    "Неизвестно",
    "Windows 95",
    "Windows 98",
    "Windows ME",
    "Windows NT4.0",
    "Windows 2000",
    "Windows XP",
    "Windows Vista",
    "Windows 7",
    "Windows Server 2008",
    "Windows Server 2008 R2",
    "Windows 2003 Server",
    "Windows Server 2003 R2",
    "Windows 8",
    "Windows Server 2012",
    "Windows 8.1",
    "Windows Server 2012R2",
    "Windows 10",
    "Windows Server 2016",
};
constexpr char16_t kBuildCaption[] = u" билд : ";
constexpr char kHostAddressPattern[] = "IP=%s Port=%d";
// IsNT6OrLater compares against these values, but GetOSVersionRecord leaves PlatformId at 0, so
// the test is false on Linux.
constexpr std::uint32_t kNTPlatformId = 2;
constexpr std::uint32_t kNT6MajorVersion = 6;
constexpr std::size_t kLocalAddressAnswers = 1;
constexpr std::size_t kHostAddressAnswers = 10;
// A hosts file longer than this is not searched.
constexpr std::size_t kMaxHostsFileBytes = std::size_t{16} << 20;

// One identity text, kept once it is not empty.
class TextCache {
 public:
  // Returns a copy taken under the lock, so the caller keeps a stable value even if another thread
  // replaces or clears the text.
  std::string Get() const {
    rtl::MutexLock lock(mu_);
    return text_;
  }
  void SetIfFound(const std::string& text) {
    if (text.empty()) return;
    rtl::MutexLock lock(mu_);
    text_ = text;
  }
  void Clear() {
    rtl::MutexLock lock(mu_);
    std::string().swap(text_);  // frees it: the library may be unloaded
  }

 private:
  mutable rtl::Mutex mu_;
  std::string text_ GUARDED_BY(mu_);
};

constinit rtl::NeverDestroyed<TextCache> g_node_name;
constinit rtl::NeverDestroyed<TextCache> g_user_name;
constinit rtl::NeverDestroyed<TextCache> g_local_address;

// A strict dotted IPv4 address: four decimal parts of 0 to 255.
std::optional<std::uint32_t> ParseDottedAddress(std::string_view text) {
  std::uint8_t bytes[4];
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (text.empty() || text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
    }
    unsigned value = 0;
    std::size_t digits = 0;
    // The digits < 4 bound stops reading at a fourth digit, so "0001" fails the digits > 3 test
    // instead of being read as 1, and value cannot overflow.
    while (digits < text.size() && digits < 4 && text[digits] >= '0' && text[digits] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[digits] - '0');
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255) return std::nullopt;
    bytes[part] = static_cast<std::uint8_t>(value);
    text.remove_prefix(digits);
  }
  if (!text.empty()) return std::nullopt;
  std::uint32_t address = 0;
  static_assert(sizeof address == sizeof bytes);
  // bytes[0] lands at the lowest address whatever the host's endianness, which is network order.
  std::memcpy(&address, bytes, sizeof address);
  return address;
}

// The address of the first hosts-file line that names `host` (case ignored).
std::optional<std::uint32_t> FindInHostsFile(const std::string& host) {
  // An unreadable hosts file gives no answer here, and the callers then ask DNS.
  const std::optional<std::string> text = rtl::ReadSmallFile(rtl::CurrentEnv().HostsFilePath(), kMaxHostsFileBytes);
  if (!text) return std::nullopt;
  for (std::string_view lines = *text; !lines.empty();) {
    const std::size_t line_end = lines.find('\n');
    std::string_view rest = lines.substr(0, line_end);
    // A last line without a newline is still searched, because the npos case takes the rest of the
    // text.
    lines = line_end == std::string_view::npos ? std::string_view() : lines.substr(line_end + 1);
    rest = rest.substr(0, rest.find('#'));
    // Splits on spaces, tabs and CR, so files with CRLF line endings parse. An empty result means
    // no field is left, which ends the name loop.
    auto next_field = [&rest]() {
      const std::size_t start = rest.find_first_not_of(" \t\r");
      if (start == std::string_view::npos) return std::string_view();
      const std::size_t end = rest.find_first_of(" \t\r", start);
      const std::string_view field = rest.substr(start, end - start);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
      return field;
    };
    const auto address = ParseDottedAddress(next_field());
    // Lines whose first field is not a strict IPv4 address, such as IPv6 entries, are skipped.
    if (!address) continue;
    for (std::string_view name = next_field(); !name.empty(); name = next_field()) {
      if (rtl::SameTextIgnoringCase(name, host)) return address;
    }
  }
  return std::nullopt;
}

}  // namespace

void GetComputerNodeName(std::string& name) {
  name = g_node_name->Get();
  if (!name.empty()) return;
  name = rtl::CurrentEnv().NodeName();
  g_node_name->SetIfFound(name);
}

void GetLoginUserName(std::string& name) {
  name = g_user_name->Get();
  if (!name.empty()) return;
  rtl::Env& env = rtl::CurrentEnv();
  const auto user = env.UserById(env.RealUserId());
  name = user ? user->name : std::string();
  // When the user database has no entry or no name for the real user id, the USERNAME variable is
  // used instead.
  if (name.empty()) name = env.GetVariable("USERNAME").value_or(std::string());
  g_user_name->SetIfFound(name);
}

void GetLocalIPText(std::string& text, const std::string& host_name) {
  text.clear();
  std::string node;
  GetComputerNodeName(node);
  // An empty host_name means this computer.
  if (!host_name.empty() && !rtl::SameTextIgnoringCase(host_name, node)) return;
  text = g_local_address->Get();
  // Without a node name nothing can be looked up, so the result is empty and nothing is cached.
  if (!text.empty() || node.empty()) return;
  std::optional<std::uint32_t> address = FindInHostsFile(node);
  if (!address) {
    const auto answers = rtl::CurrentEnv().QueryDnsIPv4(node, kLocalAddressAnswers);
    if (!answers.empty()) address = answers.front();
  }
  if (address) text = AddressToDottedText(*address);
  g_local_address->SetIfFound(text);
}

void ResolveHostAddresses(TInterfaceAddrList& list, const std::string& host_name) {
  list.clear();
  // The hosts file is read before the literal check, so a hosts entry wins even for a dotted name.
  if (const auto address = FindInHostsFile(host_name)) {
    list.push_back(*address);
    return;
  }
  if (const auto literal = ParseDottedAddress(host_name); literal && *literal != 0) {
    list.push_back(*literal);
    return;
  }
  const THostAddrArray answers = rtl::CurrentEnv().QueryDnsIPv4(host_name, kHostAddressAnswers);
  list.insert(list.end(), answers.begin(), answers.end());
}

void LogHostAddress(const std::string& caption, std::uint32_t address, std::uint16_t port) {
  // Checking the log level first avoids formatting a line that would not be written.
  if (!LogWouldWrite(llTrace)) return;
  try {
    LogWriteData(caption, rtl::Format(kHostAddressPattern, {AddressToDottedText(address), static_cast<int>(port)}),
                 llTrace);
  } catch (...) {
    // A log line is never worth an exception in the caller.
  }
}

std::string AddressToDottedText(std::uint32_t address) {
  std::uint8_t bytes[4];
  std::memcpy(bytes, &address, sizeof bytes);
  return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + "." +
         std::to_string(bytes[3]);
}

TPlatform GetPlatform() { return Linux; }

void PlatformToText(std::string& text, TPlatform platform) {
  const auto index = static_cast<std::size_t>(platform);
  // For example, static_cast of an enum value past win2016 falls back to winUnknown's text.
  text = index < std::size(kPlatformTexts) ? kPlatformTexts[index] : kPlatformTexts[winUnknown];
}

TOSVersionInfo GetOSVersionRecord() {
  TOSVersionInfo record{};
  record.OSVersionInfoSize = sizeof(TOSVersionInfo);
  return record;
}

bool IsNT6OrLater(const TOSVersionInfo& record) {
  return record.PlatformId == kNTPlatformId && record.MajorVersion >= kNT6MajorVersion;
}

bool IsNT6OrLater() { return IsNT6OrLater(GetOSVersionRecord()); }

void GetOSVersionText(std::string& text) {
  const TOSVersionInfo record = GetOSVersionRecord();
  std::string platform;
  PlatformToText(platform, GetPlatform());
  std::u16string wide = rtl::Utf8ToUtf16(platform);
  wide += kBuildCaption;
  wide += rtl::Utf8ToUtf16(std::to_string(record.BuildNumber));
  wide += u' ';
  // If CSDVersion is full with no NUL, find returns npos and substr keeps all 128 characters.
  const std::u16string_view service_pack(record.CSDVersion, std::size(record.CSDVersion));
  wide += service_pack.substr(0, service_pack.find(u'\0'));
  text = rtl::Utf16ToCodePage(wide, rtl::DefaultSystemCodePage());
}

std::uint32_t GetSessionId() { return 0; }

void SysInfoReset() noexcept {
  g_node_name->Clear();
  g_user_name->Clear();
  g_local_address->Clear();
}

}  // namespace base
