/*
 * Builds binary program images in std::string. Put writes little-endian fields at fixed offsets
 * and grows the string with zero bytes, so fields can be written in any order and every unwritten
 * byte stays zero. VersionResource makes the version block. PeImage puts that block and a manifest
 * under a three-level resource tree in the single section of a minimal PE. ElfImage lays out a
 * tree of pointer-sized nodes in an ELF section, with the section headers last.
 */
#include "tests/support/program_images.h"

#include <cstring>
#include <vector>

namespace testing_support {

namespace {

void Put(std::string& out, std::size_t at, std::uint64_t value, std::size_t bytes) {
  // Writing past the end pads with zeros first.
  if (out.size() < at + bytes) out.resize(at + bytes, '\0');
  // Byte i takes bits 8i to 8i+7, so 0x1234 in two bytes becomes 0x34, 0x12.
  for (std::size_t i = 0; i < bytes; ++i) out[at + i] = static_cast<char>(value >> (8 * i));
}
void Put16(std::string& out, std::size_t at, std::uint64_t v) { Put(out, at, v, 2); }
void Put32(std::string& out, std::size_t at, std::uint64_t v) { Put(out, at, v, 4); }

void PutBytes(std::string& out, std::size_t at, const std::string& bytes) {
  if (out.size() < at + bytes.size()) out.resize(at + bytes.size(), '\0');
  std::memcpy(out.data() + at, bytes.data(), bytes.size());
}

// Rounds up to a multiple of `to`: Align(38, 4) = 40, and Align(40, 4) = 40.
std::size_t Align(std::size_t value, std::size_t to) { return (value + to - 1) / to * to; }

// Set on a directory entry's target when it points at another directory; targets without it point
// at a 16-byte data entry.
constexpr std::uint32_t kSubdirectory = 0x80000000u;
constexpr std::uint32_t kManifestType = 24;
constexpr std::uint32_t kVersionType = 16;
constexpr std::uint32_t kLanguage = 0x409;
const std::string kManifest = "<m/>";

// A PE resource directory with id entries (id, target) at `at`.
void PeDirectory(std::string& out, std::size_t at, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& ids) {
  // The header takes 16 bytes, with the id-entry count at 14, and each entry takes 8 bytes. One
  // entry therefore fills 24 bytes and two fill 32.
  Put16(out, at + 14, ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    Put32(out, at + 16 + 8 * i, ids[i].first);
    Put32(out, at + 20 + 8 * i, ids[i].second);
  }
}

}  // namespace

std::string VersionResource(const FileVersion& version) {
  std::string out;
  const char16_t key[] = u"VS_VERSION_INFO";
  // 52 is the size of the fixed record written from `fixed`.
  Put16(out, 2, 52);  // value length
  // sizeof key is 32 bytes (16 char16_t including the terminating zero), so the key with its zero
  // fills bytes 6 to 37.
  for (std::size_t i = 0; i < sizeof key / 2; ++i) Put16(out, 6 + 2 * i, key[i]);
  // Align(6 + 32, 4) = 40.
  const std::size_t fixed = Align(6 + sizeof key, 4);
  Put32(out, fixed, 0xFEEF04BD);
  Put32(out, fixed + 4, 0x10000);
  // For version {1, 2, 3, 4}, ms = 0x00010002 and ls = 0x00030004; the pair is written twice, at
  // +8 and at +16.
  const std::uint32_t ms = static_cast<std::uint32_t>(version[0]) << 16 | version[1];
  const std::uint32_t ls = static_cast<std::uint32_t>(version[2]) << 16 | version[3];
  Put32(out, fixed + 8, ms);
  Put32(out, fixed + 12, ls);
  Put32(out, fixed + 16, ms);
  Put32(out, fixed + 20, ls);
  Put32(out, fixed + 24, 0x3F);
  Put32(out, fixed + 32, 4);
  Put32(out, fixed + 36, 1);
  // Resizing to fixed + 52 = 92 zero-fills the fields that were not written, and 92 becomes the
  // length at 0.
  out.resize(fixed + 52, '\0');
  Put16(out, 0, out.size());
  return out;
}

std::string PeImage(const FileVersion& version, bool wide) {
  constexpr std::uint32_t kSectionRva = 0x1000;
  const std::string resource = VersionResource(version);
  // Resources: two types, each with one name and one language.
  std::string rsrc;
  // With the sizes from PeDirectory, the layout is: root at 0 (32 bytes), manifest name at 32,
  // manifest language at 56, its data entry at 80, version name at 96, version language at 120,
  // its data entry at 144, the manifest at 160 and the version at 164.
  PeDirectory(rsrc, 0, {{kManifestType, kSubdirectory | 32}, {kVersionType, kSubdirectory | 96}});
  PeDirectory(rsrc, 32, {{1, kSubdirectory | 56}});
  PeDirectory(rsrc, 56, {{kLanguage, 80}});
  // Data entries hold RVAs: the section's 0x1000 plus the offset within rsrc, which gives 0x10A0
  // here and 0x10A4 at 494.
  Put32(rsrc, 80, kSectionRva + 160);
  Put32(rsrc, 84, kManifest.size());
  PeDirectory(rsrc, 96, {{1, kSubdirectory | 120}});
  PeDirectory(rsrc, 120, {{kLanguage, 144}});
  Put32(rsrc, 144, kSectionRva + 164);
  Put32(rsrc, 148, resource.size());
  PutBytes(rsrc, 160, kManifest);
  PutBytes(rsrc, 164, resource);

  std::string out = "MZ";
  // The word at 0x3C gives where the PE signature starts.
  Put32(out, 0x3C, 0x40);
  PutBytes(out, 0x40, std::string("PE\0\0", 4));
  // Fixed fields plus 16 directories of 8 bytes each: 224 bytes for PE32, 240 bytes for PE32+.
  const std::size_t optional_size = (wide ? 112 : 96) + 16 * 8;
  // The file header follows the 4-byte signature at 0x44, so the optional header starts 20 bytes
  // later, at 0x58.
  Put16(out, 0x44, wide ? 0x8664 : 0x14C);
  Put16(out, 0x46, 1);  // sections
  Put16(out, 0x54, optional_size);
  Put16(out, 0x56, 0x0102);
  const std::size_t optional = 0x58;
  Put16(out, optional, wide ? 0x20B : 0x10B);
  // The directory count sits at 92 or 108 into the optional header, with the directories right
  // after it; index 2 holds the resource RVA and size.
  const std::size_t count_at = wide ? 108 : 92;
  Put32(out, optional + count_at, 16);
  Put32(out, optional + count_at + 4 + 2 * 8, kSectionRva);
  Put32(out, optional + count_at + 4 + 2 * 8 + 4, rsrc.size());
  // For PE32 the section header sits at 0x58 + 224 = 312, and raw = Align(352, 16) = 352. For
  // PE32+ it sits at 328, and raw = 368.
  const std::size_t section = optional + optional_size;
  const std::size_t raw = Align(section + 40, 16);
  PutBytes(out, section, std::string(".rsrc\0\0\0", 8));
  Put32(out, section + 8, rsrc.size());
  Put32(out, section + 12, kSectionRva);
  Put32(out, section + 16, rsrc.size());
  Put32(out, section + 20, raw);
  // rsrc is the last thing written, so the file ends where the resources end.
  PutBytes(out, raw, rsrc);
  return out;
}

std::string ElfImage(bool wide, const std::optional<std::string>& resource) {
  const std::size_t ptr = wide ? 8 : 4;
  // A node holds an id pointer, two 32-bit counts and a sub pointer: 24 bytes in 64-bit files, 16
  // in 32-bit ones.
  const std::size_t node = 2 * ptr + 8;
  const std::size_t header_size = wide ? 64 : 52;
  const std::size_t section_header_size = wide ? 64 : 40;
  constexpr std::uint64_t kAddress = 0x600000;

  // Resource section: header, root, two types, their name and language
  // nodes, the manifest and the version resource.
  std::string res;
  if (resource) {
    auto put_ptr = [&](std::size_t at, std::uint64_t v) { Put(res, at, v, ptr); };
    auto put_node = [&](std::size_t at, std::uint64_t id, std::uint32_t named, std::uint32_t ids, std::uint64_t sub) {
      put_ptr(at, id);
      Put32(res, at + ptr, named);
      Put32(res, at + ptr + 4, ids);
      put_ptr(at + ptr + 8, sub);
    };
    // The section header takes one node's size: the root's address at 0 and the resource count at
    // ptr. In 64-bit files this gives root 24, types 48, names and languages from 96 to 168, the
    // manifest at 192 and the version at Align(196, 4) = 196.
    const std::size_t root = 2 * ptr + 8;
    const std::size_t types = root + node;  // two nodes
    const std::size_t manifest_name = types + 2 * node;
    const std::size_t manifest_lang = manifest_name + node;
    const std::size_t version_name = manifest_lang + node;
    const std::size_t version_lang = version_name + node;
    const std::size_t manifest_data = version_lang + node;
    const std::size_t version_data = Align(manifest_data + kManifest.size(), 4);
    // Stored pointers are absolute addresses, because the section header places this section at
    // kAddress.
    put_ptr(0, kAddress + root);
    Put32(res, ptr, 2);  // resources
    put_node(root, 0, 0, 2, kAddress + types);
    put_node(types, kManifestType, 0, 1, kAddress + manifest_name);
    put_node(types + node, kVersionType, 0, 1, kAddress + version_name);
    put_node(manifest_name, 1, 0, 1, kAddress + manifest_lang);
    // In a language node, the ids field holds the data's size and the sub pointer holds the data's
    // address.
    put_node(manifest_lang, kLanguage, 0, kManifest.size(), kAddress + manifest_data);
    put_node(version_name, 1, 0, 1, kAddress + version_lang);
    put_node(version_lang, kLanguage, 0, resource->size(), kAddress + version_data);
    PutBytes(res, manifest_data, kManifest);
    PutBytes(res, version_data, *resource);
  }
  // ".shstrtab" starts at offset 1 and ".fpc.resources" at 11; these are the name offsets the
  // section headers use.
  const std::string names = std::string("\0.shstrtab\0.fpc.resources\0", 26);
  // The resources follow the ELF header: at 64 in 64-bit files, at Align(52, 8) = 56 in 32-bit
  // ones.
  const std::size_t res_at = Align(header_size, 8);
  const std::size_t names_at = res_at + res.size();
  const std::size_t table_at = Align(names_at + names.size(), 8);
  // The null header, the string table, and the resources when given.
  const std::size_t count = resource ? 3 : 2;

  std::string out =
      "\x7f"
      "ELF";
  // Class 2 for 64-bit or 1 for 32-bit, then little-endian data and version 1.
  out += static_cast<char>(wide ? 2 : 1);
  out += '\1';
  out += '\1';
  Put16(out, 0x10, 2);              // executable
  Put16(out, 0x12, wide ? 62 : 3);  // x86-64 or i386
  Put32(out, 0x14, 1);
  // The section-table offset sits after pointer-sized fields, so at 0x28 in 64-bit files and 0x20
  // in 32-bit ones.
  Put(out, wide ? 0x28 : 0x20, table_at, ptr);
  Put16(out, wide ? 0x34 : 0x28, header_size);
  Put16(out, wide ? 0x3A : 0x2E, section_header_size);
  Put16(out, wide ? 0x3C : 0x30, count);
  // Index 1 names the string table that holds the section names.
  Put16(out, wide ? 0x3E : 0x32, 1);
  PutBytes(out, res_at, res);
  PutBytes(out, names_at, names);
  auto section = [&](std::size_t index, std::uint32_t name, std::uint32_t type, std::uint64_t address,
                     std::uint64_t offset, std::uint64_t size) {
    const std::size_t at = table_at + index * section_header_size;
    Put32(out, at, name);
    Put32(out, at + 4, type);
    Put(out, at + (wide ? 0x10 : 0x0C), address, ptr);
    Put(out, at + (wide ? 0x18 : 0x10), offset, ptr);
    Put(out, at + (wide ? 0x20 : 0x14), size, ptr);
  };
  // Entry 0 must be the all-zero null header.
  section(0, 0, 0, 0, 0, 0);
  section(1, 1, 3, 0, names_at, names.size());  // string table
  if (resource) section(2, 11, 1, kAddress, res_at, res.size());
  // Resizing zero-fills the last header's unwritten fields, so the file ends exactly at the table.
  out.resize(table_at + count * section_header_size, '\0');
  return out;
}

}  // namespace testing_support
