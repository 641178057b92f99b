// Small synthetic program files for the version readers: a PE image and ELF
// files (32- and 64-bit) whose resources hold one version resource.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace testing_support {

// Major, minor, release, build.
using FileVersion = std::array<std::uint16_t, 4>;

// A version resource (header, key "VS_VERSION_INFO", fixed record).
std::string VersionResource(const FileVersion& version);

// A PE image (PE32, or PE32+ when `wide`) with one section of resources: a
// manifest and then the version resource of `version`. Nothing follows the
// resource, so cutting the file anywhere breaks it.
std::string PeImage(const FileVersion& version, bool wide = false);

// A little-endian ELF file; with `resource`, a resource section holding it
// as its one version resource (next to a manifest). The section headers
// come last.
std::string ElfImage(bool wide, const std::optional<std::string>& resource);

}  // namespace testing_support
