// The file version of a program file, read straight from its embedded
// version resource: Windows PE images and ELF files carrying the resource
// section ".fpc.resources".
//
// Both readers take files from outside: every offset and size is checked
// against the file and the section it belongs to before it is read (with
// pread, through two 64 KiB windows; the file is never read whole), counts
// are held to what real files use (at most 65,535 sections, section headers
// of at most 1 KiB, 65,535 resource nodes per level), and a file that breaks
// its format or passes a limit raises EResourceReadError before any work
// scales with its claims.
//
// The ELF resource section holds a header and a tree of nodes (type, name,
// language) in the file's word size, little-endian:
//   header: root pointer, resource count (u32), used handles (u32), handles pointer
//   node:   name or id (pointer-sized), named-children count or handle (u32),
//           id-children count or data size (u32), children or data pointer
// Children are one array, the named ones first. Pointers are addresses of
// the section (its sh_addr; 0 in object files). The language-level node
// points at the version resource, which has the PE layout.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "rtl/exceptions.h"

namespace base {

// The fixed part of a version resource (Windows VS_FIXEDFILEINFO).
struct TVSFixedFileInfo {
  std::uint32_t dwSignature;
  std::uint32_t dwStrucVersion;
  std::uint32_t dwFileVersionMS;
  std::uint32_t dwFileVersionLS;
  std::uint32_t dwProductVersionMS;
  std::uint32_t dwProductVersionLS;
  std::uint32_t dwFileFlagsMask;
  std::uint32_t dwFileFlags;
  std::uint32_t dwFileOS;
  std::uint32_t dwFileType;
  std::uint32_t dwFileSubtype;
  std::uint32_t dwFileDateMS;
  std::uint32_t dwFileDateLS;
};
static_assert(sizeof(TVSFixedFileInfo) == 52, "the record is read as it lies in the file");

inline constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BD;
inline constexpr std::uint32_t kFileFlagPreRelease = 2;
inline constexpr std::uint32_t kVersionResourceType = 16;
inline constexpr char kElfResourceSectionName[] = ".fpc.resources";
inline constexpr char kExeFileVersionPattern[] = "%d.%d.%d.%d";

inline constexpr char kMalformedFileMessage[] = "Malformed program file \"%s\": %s";
inline constexpr char kOpenFileMessage[] = "Unable to open file \"%s\": %s";
inline constexpr char kReadFileMessage[] = "Unable to read file \"%s\": %s";

using EResourceReadError = rtl::DeclaredException<"EResourceReadError">;

// Major, minor, release, build.
using TExeFileVersionWords = std::array<std::uint16_t, 4>;

// The four file-version words of the first version resource of the file.
// An empty `file_name` means the host program; a name without "/" that is
// not found is looked for in the host program's folder. False (words 0) for
// a missing file, a file that is no PE or ELF file (or a big-endian ELF
// file), one without a version resource, and a host program that cannot be
// read.
// RAISES: EResourceReadError for a malformed file; rtl::EFOpenError /
// rtl::EReadError when an existing file cannot be opened or read.
bool ReadExeFileVersion(const std::string& file_name, TExeFileVersionWords& words);

// ReadExeFileVersion on a file already open; `name` only for messages.
// RAISES: as ReadExeFileVersion.
bool ReadExeFileVersionFromFile(int fd, const std::string& name, TExeFileVersionWords& words);

// The full path of the host program's executable; empty when the system
// does not name it.
std::string HostProgramPath();

// "%d.%d.%d.%d" of the words, or empty when ReadExeFileVersion answers False.
// RAISES: as ReadExeFileVersion.
void GetExeFileVersionText(std::string& text, const std::string& file_name);

}  // namespace base
