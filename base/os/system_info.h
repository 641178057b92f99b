// Questions about the machine and the operating system: node name, IPv4
// address, login name, platform and version texts, session id. The node
// name, user name and local address are kept once found; an empty answer is
// looked up again on the next call. None of these raises for a missing
// answer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace base {

enum TPlatform : std::uint8_t {
  Linux,
  winUnknown,
  win95,
  win98,
  winME,
  winNT4,
  win2000,
  winXP,
  winVista,
  win7,
  win2008,
  win2008R2,
  win2003,
  win2003R2,
  win8,
  win2012,
  win81,
  win2012R2,
  win10,
  win2016,
};

struct TOSVersionInfo {
  std::uint32_t OSVersionInfoSize;
  std::uint32_t MajorVersion;
  std::uint32_t MinorVersion;
  std::uint32_t BuildNumber;
  std::uint32_t PlatformId;
  char16_t CSDVersion[128];  // the service pack, NUL-terminated when shorter
};
static_assert(sizeof(TOSVersionInfo) == 276, "the record's size is part of its contract");

// IPv4 addresses, each in network byte order.
using TInterfaceAddrList = std::vector<std::uint32_t>;
using THostAddrArray = std::vector<std::uint32_t>;

// uname's node name; empty when uname fails.
void GetComputerNodeName(std::string& name);
// The user database's name for the real user id, else USERNAME.
void GetLoginUserName(std::string& name);

// This computer's IPv4 address as dotted text, or empty. Empty at once when
// `host_name` is given and is not this computer's name (case ignored).
// Looks in the hosts file, then asks DNS for one answer.
void GetLocalIPText(std::string& text, const std::string& host_name);

// Every IPv4 address of `host_name`: the hosts file's, else the literal
// dotted address, else up to 10 answers from DNS.
void ResolveHostAddresses(TInterfaceAddrList& list, const std::string& host_name);

// One llTrace line: Caption, "IP=%s Port=%d".
void LogHostAddress(const std::string& caption, std::uint32_t address, std::uint16_t port);

// The four bytes of `address` (network order) in decimal, joined by ".".
std::string AddressToDottedText(std::uint32_t address);

TPlatform GetPlatform();
void PlatformToText(std::string& text, TPlatform platform);

// On Linux all zero but the record's size, 276.
TOSVersionInfo GetOSVersionRecord();
// Platform id 2 and major version 6 or more.
bool IsNT6OrLater(const TOSVersionInfo& record);
bool IsNT6OrLater();

// PlatformToText + " билд : " + the build number + " " + the service pack,
// in the system's 8-bit code page ("Linux билд : 0 " on Linux).
void GetOSVersionText(std::string& text);

std::uint32_t GetSessionId();

// Module start-up and finalisation: the three caches become empty.
void SysInfoReset() noexcept;

}  // namespace base
