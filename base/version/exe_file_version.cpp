/*
 * Reads the four file-version numbers from the fixed version record inside the version resource of
 * a PE or little-endian ELF program file. ReadExeFileVersion turns a name into a path (empty means
 * the running program; a bare name is also looked for next to it), opens the file and hands it to
 * ReadExeFileVersionFromFile, which picks the PE or ELF reader by the first bytes. Both readers
 * descend a type, name and language tree to one data block and pass its place in the file to
 * ReadVersionResource. All reads go through FileReader, whose End checks turn any offset or size
 * outside the file or its enclosing table into EResourceReadError.
 */
#include "base/version/exe_file_version.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include "base/process/spawn.h"
#include "rtl/format.h"
#include "rtl/link_target.h"
#include "rtl/standard_descriptors.h"

namespace base {

namespace {

constexpr std::uint8_t kElfMagic[4] = {0x7F, 'E', 'L', 'F'};
constexpr std::uint8_t kElfClass32 = 1;
constexpr std::uint8_t kElfClass64 = 2;
constexpr std::uint8_t kElfDataLittle = 1;
constexpr std::uint32_t kElfNoBits = 8;              // SHT_NOBITS
constexpr std::uint32_t kElfExtendedIndex = 0xFFFF;  // SHN_XINDEX

constexpr std::uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr std::uint16_t kPe32Magic = 0x10B;
constexpr std::uint16_t kPe32PlusMagic = 0x20B;
constexpr std::uint32_t kPeResourceDirectory = 2;
constexpr std::uint32_t kPeSubdirectoryFlag = 0x80000000u;
constexpr std::uint64_t kPeSectionHeaderSize = 40;
constexpr std::uint64_t kPeDirectoryHeaderSize = 16;
constexpr std::uint64_t kPeDirectoryEntrySize = 8;
constexpr std::uint64_t kPeDataEntrySize = 16;

// The version resource: three words, the key in UTF-16, padding to 4, the
// fixed record. Keys longer than this are malformed.
constexpr std::uint64_t kVersionHeaderSize = 6;
// The count includes the terminating zero unit, so a key may take at most 128 bytes.
constexpr std::uint64_t kMaxVersionKeyUnits = 64;

// No real program file comes near these; larger claims come from crafted
// files and would only make the readers loop over bytes the file does not
// hold (a sparse file can claim any size).
constexpr std::uint64_t kMaxElfSections = 65535;
constexpr std::uint64_t kMaxElfSectionHeaderSize = 1024;
constexpr std::uint64_t kMaxResourceChildren = 65535;

// Reads a file at checked offsets, through two windows of the file so that
// the many small reads of a table (and of the names it points into) cost one
// system call per window.
class FileReader {
 public:
  static constexpr std::size_t kWindowSize = 64 * 1024;

  // name_ is kept by reference, so the string must outlive the reader. The size comes from the
  // caller's fstat and is the limit for every Read.
  FileReader(int fd, const std::string& name, std::uint64_t size) : fd_(fd), name_(name), size_(size) {}

  std::uint64_t size() const { return size_; }

  [[noreturn]] void Malformed(const char* what) const {
    throw EResourceReadError(rtl::Format(kMalformedFileMessage, {name_, what}));
  }

  // Offset + count, or Malformed when that passes `limit`.
  std::uint64_t End(std::uint64_t offset, std::uint64_t count, std::uint64_t limit, const char* what) const {
    // Compares count against limit minus offset so that offset plus count is never formed before
    // it is known to fit. For example, offset 10, count 5 and limit 12 fail because 5 > 2.
    if (offset > limit || count > limit - offset) Malformed(what);
    return offset + count;
  }

  void Read(std::uint64_t offset, void* buffer, std::size_t count, const char* what) const {
    // The whole range is checked against the file size first, so Fill is only ever asked for
    // offsets below size_.
    End(offset, count, size_, what);
    auto* out = static_cast<std::uint8_t*>(buffer);
    while (count > 0) {
      Window* w = &windows_[0];
      if (!w->Holds(offset)) {
        w = &windows_[1];
        if (!w->Holds(offset)) Fill(*w, offset, what);
        // Keeps the most recently used window in slot 0. Reads that alternate between a table and
        // the names it points into then each stay cached. For example, with window 0 holding [0,
        // 65536), a read at 70000 fills window 1 from 70000 and moves it to the front.
        std::swap(windows_[0], windows_[1]);  // most recently used first
        w = &windows_[0];
      }
      const std::size_t skip = static_cast<std::size_t>(offset - w->at);
      // skip is below the window's size because Holds passed, so n is at least 1. A read that
      // crosses the window's end copies what is there and loops to fetch the rest from the other
      // window.
      const std::size_t n = std::min(count, w->bytes.size() - skip);
      std::memcpy(out, w->bytes.data() + skip, n);
      out += n;
      offset += n;
      count -= n;
    }
  }

  std::uint16_t U16(std::uint64_t offset, const char* what) const {
    std::uint8_t b[2];
    Read(offset, b, sizeof b, what);
    // All PE and ELF fields read here are little-endian, low byte first.
    return static_cast<std::uint16_t>(b[0] | b[1] << 8);
  }
  std::uint32_t U32(std::uint64_t offset, const char* what) const {
    std::uint8_t b[4];
    Read(offset, b, sizeof b, what);
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
  }
  std::uint64_t U64(std::uint64_t offset, const char* what) const {
    // The low 32-bit half comes first in the file.
    return static_cast<std::uint64_t>(U32(offset, what)) | static_cast<std::uint64_t>(U32(offset + 4, what)) << 32;
  }
  // A 4- or 8-byte word.
  std::uint64_t Word(std::uint64_t offset, bool wide, const char* what) const {
    return wide ? U64(offset, what) : U32(offset, what);
  }

 private:
  struct Window {
    std::uint64_t at = 0;
    std::vector<std::uint8_t> bytes;
    // Written as a difference so that at plus size is never formed; an empty window holds no
    // offset.
    bool Holds(std::uint64_t offset) const { return offset >= at && offset - at < bytes.size(); }
  };

  // Loads `w` with the file from `offset` on (offset < size_).
  void Fill(Window& w, std::uint64_t offset, const char* what) const {
    // At most one window, and never past the end of the file; want is at least 1 because offset <
    // size_.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kWindowSize, size_ - offset));
    w.bytes.resize(want);
    w.at = offset;
    std::size_t done = 0;
    while (done < want) {
      const ssize_t n = pread64(fd_, w.bytes.data() + done, want - done, static_cast<off64_t>(offset + done));
      // An interrupted read is retried at the same position.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // errno is saved before the vector is cleared, so the message reports the failed pread64.
        const int error = errno;
        w.bytes.clear();
        // End of file before the size from fstat means the file is shorter than it was when
        // measured.
        if (n == 0) Malformed(what);  // the file shrank under us
        throw rtl::EReadError(rtl::Format(kReadFileMessage, {name_, OSErrorText(error)}));
      }
      done += static_cast<std::size_t>(n);
    }
  }

  int fd_;
  const std::string& name_;
  std::uint64_t size_;
  mutable Window windows_[2];
};

// Rounds up to a multiple of 4, for example 38 to 40 and 40 to 40.
std::uint64_t AlignUp4(std::uint64_t value) { return (value + 3) & ~std::uint64_t{3}; }

// The version resource at [offset, offset + size) of the file: the four
// file-version words of its fixed record; false when it has none.
bool ReadVersionResource(const FileReader& file, std::uint64_t offset, std::uint64_t size,
                         TExeFileVersionWords& words) {
  // end bounds the key and record searches to the resource's own bytes as given by the directory.
  const std::uint64_t end = file.End(offset, size, file.size(), "version resource outside the file");
  if (size < kVersionHeaderSize) file.Malformed("version resource too short");
  const std::uint16_t value_length = file.U16(offset + 2, "version resource header");
  std::uint64_t key = offset + kVersionHeaderSize;
  // Scans the null-terminated UTF-16 key one unit at a time, bounded by the resource end and by
  // the unit cap. Afterwards key is just past the terminator.
  for (std::uint64_t units = 0;; ++units) {
    if (units >= kMaxVersionKeyUnits) file.Malformed("version resource key too long");
    file.End(key, 2, end, "version resource key outside the resource");
    const bool last = file.U16(key, "version resource key") == 0;
    key += 2;
    if (last) break;
  }
  // A value too short for the fixed record means there is no version to read, not a broken file.
  if (value_length < sizeof(TVSFixedFileInfo)) return false;
  // Padding is counted from the resource start. For example, a 15-unit key plus terminator ends 6
  // + 32 = 38 bytes in, so the record starts at offset + 40.
  const std::uint64_t value = offset + AlignUp4(key - offset);
  file.End(value, sizeof(TVSFixedFileInfo), end, "fixed version record outside the resource");
  if (file.U32(value, "fixed version record") != kFixedFileInfoSignature) {
    file.Malformed("fixed version record without its signature");
  }
  const std::uint32_t ms = file.U32(value + offsetof(TVSFixedFileInfo, dwFileVersionMS), "fixed version record");
  const std::uint32_t ls = file.U32(value + offsetof(TVSFixedFileInfo, dwFileVersionLS), "fixed version record");
  // Each 32-bit word holds two numbers, high half first. For example, ms 0x00020005 and ls
  // 0x00010003 give 2, 5, 1, 3.
  words = {static_cast<std::uint16_t>(ms >> 16), static_cast<std::uint16_t>(ms), static_cast<std::uint16_t>(ls >> 16),
           static_cast<std::uint16_t>(ls)};
  return true;
}

// ------------------------------------------------------------------ PE

struct PeSection {
  std::uint32_t virtual_address;
  std::uint32_t virtual_size;
  std::uint32_t raw_size;
  std::uint32_t raw_offset;
};

// Load must succeed before FindVersionResource. It records the section table's place and the
// resource area's file offset, which all later lookups use.
class PeImage {
 public:
  explicit PeImage(const FileReader& file) : file_(file) {}

  // False when the image has no resources.
  bool Load() {
    // The PE header's file offset is stored at 0x3C of the MZ header.
    const std::uint32_t pe = file_.U32(0x3C, "no PE header offset");
    if (file_.U32(pe, "no PE header") != kPeSignature) file_.Malformed("no PE signature");
    const std::uint64_t coff = static_cast<std::uint64_t>(pe) + 4;
    // The COFF header follows the 4-byte signature; the section count is at +2 and the optional
    // header's size at +16.
    section_count_ = file_.U16(coff + 2, "COFF header");
    const std::uint16_t optional_size = file_.U16(coff + 16, "COFF header");
    const std::uint64_t optional = coff + 20;
    const std::uint16_t magic = file_.U16(optional, "optional header");
    std::uint64_t count_at;
    // The count of data directories sits 92 bytes into a PE32 optional header and 108 bytes into a
    // PE32+ one.
    if (magic == kPe32Magic) {
      count_at = 92;
    } else if (magic == kPe32PlusMagic) {
      count_at = 108;
    } else {
      file_.Malformed("unknown optional header");
    }
    // The directories follow the count as 8-byte address and size pairs, so for PE32 the resource
    // directory is at 92 + 4 + 16 = 112 and needs 120 bytes of optional header.
    const std::uint64_t directory_at = count_at + 4 + kPeResourceDirectory * 8;
    if (optional_size < directory_at + 8) return false;
    // Too few directories means no resource directory exists.
    if (file_.U32(optional + count_at, "optional header") <= kPeResourceDirectory) return false;
    resource_rva_ = file_.U32(optional + directory_at, "data directory");
    resource_size_ = file_.U32(optional + directory_at + 4, "data directory");
    // The section table follows the optional header and must lie inside the file before FileOffset
    // walks it.
    sections_at_ = optional + optional_size;
    file_.End(sections_at_, section_count_ * kPeSectionHeaderSize, file_.size(), "section table outside the file");
    if (resource_rva_ == 0 || resource_size_ == 0) return false;
    // The whole resource area must fall inside one section's raw data.
    resource_offset_ = FileOffset(resource_rva_, resource_size_);
    return true;
  }

  // The version resource's place in the file, when there is one.
  bool FindVersionResource(std::uint64_t& offset, std::uint64_t& size) const {
    // Walks type, then name, then language: the version type entry, the first name under it, and
    // the first language under that, whose entry points to a data entry.
    std::uint32_t entry = 0;
    if (!FindTypeEntry(0, entry)) return false;
    std::uint32_t child = 0;
    if (!FirstEntry(Subdirectory(entry), child)) return false;  // name level
    if (!FirstEntry(Subdirectory(child), child)) return false;  // language level
    // A language entry must name a data entry, not a further directory.
    if ((child & kPeSubdirectoryFlag) != 0) file_.Malformed("resource tree too deep");
    // The 16-byte data entry begins with the data's address and size.
    const std::uint64_t data = ResourceOffset(child, kPeDataEntrySize);
    const std::uint32_t data_rva = file_.U32(data, "resource data entry");
    const std::uint32_t data_size = file_.U32(data + 4, "resource data entry");
    offset = FileOffset(data_rva, data_size);
    size = data_size;
    return true;
  }

 private:
  // The header holds the virtual size at +8, the address at +12, the raw size at +16 and the raw
  // offset at +20.
  PeSection Section(std::uint32_t index) const {
    const std::uint64_t at = sections_at_ + index * kPeSectionHeaderSize;
    return {file_.U32(at + 12, "section header"), file_.U32(at + 8, "section header"),
            file_.U32(at + 16, "section header"), file_.U32(at + 20, "section header")};
  }

  // The file offset of [rva, rva + size), which must lie in one section's
  // raw data.
  std::uint64_t FileOffset(std::uint32_t rva, std::uint32_t size) const {
    for (std::uint32_t i = 0; i < section_count_; ++i) {
      const PeSection s = Section(i);
      // An address counts as inside the section up to the larger of its virtual and raw sizes; the
      // first section that contains it is used.
      const std::uint64_t span = std::max(s.virtual_size, s.raw_size);
      if (rva < s.virtual_address || rva - s.virtual_address >= span) continue;
      const std::uint64_t delta = rva - s.virtual_address;
      // The data must also fit within the raw bytes. For example, address 0x3000, raw size 0x400
      // at 0x1200 and rva 0x3010 with size 0x20 give file offset 0x1210.
      if (delta > s.raw_size || size > s.raw_size - delta) file_.Malformed("resource data outside its section");
      const std::uint64_t offset = s.raw_offset + delta;
      file_.End(offset, size, file_.size(), "section data outside the file");
      return offset;
    }
    file_.Malformed("resource address in no section");
  }

  // A place `count` bytes long at `relative` within the resource area.
  std::uint64_t ResourceOffset(std::uint32_t relative, std::uint64_t count) const {
    // Directory offsets carry the subdirectory flag; clearing it lets the same check serve
    // directories and data entries.
    relative &= ~kPeSubdirectoryFlag;
    file_.End(relative, count, resource_size_, "resource entry outside the resource area");
    return resource_offset_ + relative;
  }

  std::uint32_t Subdirectory(std::uint32_t entry) const {
    // Name and type entries must point to a further directory.
    if ((entry & kPeSubdirectoryFlag) == 0) file_.Malformed("resource tree too shallow");
    return entry;
  }

  // Entry count and the offset of the first entry of the directory.
  std::uint64_t Entries(std::uint32_t directory, std::uint32_t& named, std::uint32_t& ids) const {
    const std::uint64_t at = ResourceOffset(directory, kPeDirectoryHeaderSize);
    named = file_.U16(at + 12, "resource directory");
    ids = file_.U16(at + 14, "resource directory");
    // The bounds check uses the position relative to the resource area, while the value returned
    // is the file offset of the first entry.
    const std::uint64_t first = (directory & ~kPeSubdirectoryFlag) + kPeDirectoryHeaderSize;
    file_.End(first, (static_cast<std::uint64_t>(named) + ids) * kPeDirectoryEntrySize, resource_size_,
              "resource directory outside the resource area");
    return at + kPeDirectoryHeaderSize;
  }

  bool FindTypeEntry(std::uint32_t directory, std::uint32_t& entry) const {
    std::uint32_t named = 0;
    std::uint32_t ids = 0;
    const std::uint64_t first = Entries(directory, named, ids);
    // Named entries come first and are skipped; only id entries are compared with the version
    // type.
    for (std::uint32_t i = named; i < named + ids; ++i) {
      const std::uint64_t at = first + i * kPeDirectoryEntrySize;
      if (file_.U32(at, "resource directory entry") == kVersionResourceType) {
        entry = file_.U32(at + 4, "resource directory entry");
        return true;
      }
    }
    return false;
  }

  bool FirstEntry(std::uint32_t directory, std::uint32_t& entry) const {
    std::uint32_t named = 0;
    std::uint32_t ids = 0;
    const std::uint64_t first = Entries(directory, named, ids);
    if (named + ids == 0) return false;
    // The offset sits 4 bytes into the entry; the first entry is taken whether it is named or
    // numbered.
    entry = file_.U32(first + 4, "resource directory entry");
    return true;
  }

  const FileReader& file_;
  std::uint32_t section_count_ = 0;
  std::uint64_t sections_at_ = 0;
  std::uint32_t resource_rva_ = 0;
  std::uint32_t resource_size_ = 0;
  std::uint64_t resource_offset_ = 0;
};

// Answers false at whichever stage finds nothing: no resource directory, no version type, or an
// empty level.
bool ReadPeVersion(const FileReader& file, TExeFileVersionWords& words) {
  PeImage image(file);
  if (!image.Load()) return false;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  if (!image.FindVersionResource(offset, size)) return false;
  return ReadVersionResource(file, offset, size, words);
}

// ------------------------------------------------------------------ ELF

struct ElfSection {
  std::uint64_t address = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

class ElfResources {
 public:
  // wide selects the 64-bit ELF layout, with 8-byte words and different field offsets.
  ElfResources(const FileReader& file, bool wide) : file_(file), wide_(wide) {}

  // The resource section's place in the file, when there is one.
  bool FindSection(ElfSection& found) {
    // Section table offset, entry size, entry count and name-table index from the ELF header, at
    // their 64-bit or 32-bit positions.
    const std::uint64_t table = file_.Word(wide_ ? 0x28 : 0x20, wide_, "ELF header");
    const std::uint16_t entry_size = file_.U16(wide_ ? 0x3A : 0x2E, "ELF header");
    std::uint64_t count = file_.U16(wide_ ? 0x3C : 0x30, "ELF header");
    std::uint32_t names_index = file_.U16(wide_ ? 0x3E : 0x32, "ELF header");
    if (table == 0) return false;
    // An entry smaller than a standard section header could not hold the fields read below.
    if (entry_size < (wide_ ? 64u : 40u)) file_.Malformed("section headers too small");
    table_ = table;
    entry_size_ = entry_size;
    if (entry_size > kMaxElfSectionHeaderSize) file_.Malformed("section headers too large");
    // A count of zero means the real count is kept in the size field of section header 0.
    if (count == 0) count = Header(0).size;  // more sections than the header field holds
    if (count > kMaxElfSections) file_.Malformed("too many sections");
    // This index value likewise means the real index is in section 0's link field.
    if (names_index == kElfExtendedIndex) names_index = Link(0);
    // The division check bounds the table by the file size before the product is formed for End.
    if (count > file_.size() / entry_size) file_.Malformed("section table outside the file");
    file_.End(table, count * entry_size, file_.size(), "section table outside the file");
    if (names_index >= count) file_.Malformed("section name table index out of range");
    const ElfSection names = Header(names_index);
    for (std::uint64_t i = 0; i < count; ++i) {
      // Takes the first section whose name matches exactly.
      if (!HasName(names, NameOffset(i))) continue;
      // A section of this type occupies no bytes in the file, so there would be no data to read.
      if (Type(i) == kElfNoBits) file_.Malformed("resource section without data");
      found = Header(i);
      return true;
    }
    return false;
  }

  // The version resource's place in the file, when there is one.
  bool FindVersionResource(const ElfSection& section, std::uint64_t& offset, std::uint64_t& size) {
    section_ = section;
    // The section's first word is the address of the root node.
    const std::uint64_t root = Node(Pointer(0, "resource header"));
    std::uint64_t type = 0;
    if (!FindType(root, type)) return false;
    std::uint64_t child = 0;
    if (!FirstChild(type, child)) return false;   // name level
    if (!FirstChild(child, child)) return false;  // language level
    // The leaf reuses the node layout: its second count slot holds the data size and its
    // child-address slot holds the data address.
    size = file_.U32(child + PointerSize() + 4, "resource node");
    const std::uint64_t data =
        Place(file_.Word(child + PointerSize() + 8, wide_, "resource node"), size, "resource data outside the section");
    // Place answers a position within the section, which is turned into a file offset here.
    offset = section_.offset + data;
    return true;
  }

 private:
  std::uint64_t PointerSize() const { return wide_ ? 8 : 4; }
  // A node holds a pointer-sized id word, two 32-bit child counts and a pointer-sized address of
  // its children.
  std::uint64_t NodeSize() const { return PointerSize() * 2 + 8; }
  std::uint64_t HeaderAt(std::uint64_t index) const { return table_ + index * entry_size_; }

  ElfSection Header(std::uint64_t index) const {
    const std::uint64_t at = HeaderAt(index);
    ElfSection s;
    s.address = file_.Word(at + (wide_ ? 0x10 : 0x0C), wide_, "section header");
    s.offset = file_.Word(at + (wide_ ? 0x18 : 0x10), wide_, "section header");
    s.size = file_.Word(at + (wide_ ? 0x20 : 0x14), wide_, "section header");
    return s;
  }
  std::uint32_t NameOffset(std::uint64_t index) const { return file_.U32(HeaderAt(index), "section header"); }
  std::uint32_t Type(std::uint64_t index) const { return file_.U32(HeaderAt(index) + 4, "section header"); }
  std::uint32_t Link(std::uint64_t index) const {
    return file_.U32(HeaderAt(index) + (wide_ ? 0x28 : 0x18), "section header");
  }

  bool HasName(const ElfSection& names, std::uint32_t offset) const {
    // Comparing the terminating NUL as well rejects longer names that only begin with the resource
    // section's name.
    constexpr std::size_t kLength = sizeof kElfResourceSectionName;  // with its NUL
    if (offset >= names.size || names.size - offset < kLength) return false;
    // The name's file offset, checked so that adding it to the table's offset cannot wrap.
    const std::uint64_t at = file_.End(names.offset, offset, file_.size(), "section names outside the file");
    char text[kLength];
    file_.Read(at, text, kLength, "section names outside the file");
    return std::memcmp(text, kElfResourceSectionName, kLength) == 0;
  }

  // The offset within the section of `count` bytes at `address`.
  std::uint64_t Place(std::uint64_t address, std::uint64_t count, const char* what) const {
    // Addresses are in the section's address space. For example, a section at address 0x4000
    // stored at file offset 0x3000 places a node at 0x4020 at relative 0x20, that is file offset
    // 0x3020.
    if (address < section_.address) file_.Malformed(what);
    const std::uint64_t relative = address - section_.address;
    file_.End(relative, count, section_.size, what);
    // Also confirms that the section itself lies inside the file, so the relative position maps to
    // real bytes.
    file_.End(section_.offset, section_.size, file_.size(), "resource section outside the file");
    return relative;
  }

  std::uint64_t Pointer(std::uint64_t relative, const char* what) const {
    Place(section_.address + relative, PointerSize(), what);
    return file_.Word(section_.offset + relative, wide_, what);
  }

  // The file offset of the node at `address`.
  std::uint64_t Node(std::uint64_t address) const {
    return section_.offset + Place(address, NodeSize(), "resource node outside the section");
  }

  // Named and id children of the node at file offset `node`; answers the
  // file offset of the first.
  std::uint64_t Children(std::uint64_t node, std::uint32_t& named, std::uint32_t& ids) const {
    named = file_.U32(node + PointerSize(), "resource node");
    ids = file_.U32(node + PointerSize() + 4, "resource node");
    const std::uint64_t count = static_cast<std::uint64_t>(named) + ids;
    // The cap keeps count times NodeSize small, so the range check below cannot wrap.
    if (count > kMaxResourceChildren) file_.Malformed("too many resource nodes");
    const std::uint64_t first = file_.Word(node + PointerSize() + 8, wide_, "resource node");
    return section_.offset + Place(first, count * NodeSize(), "resource nodes outside the section");
  }

  bool FindType(std::uint64_t root, std::uint64_t& type) const {
    std::uint32_t named = 0;
    std::uint32_t ids = 0;
    const std::uint64_t first = Children(root, named, ids);
    // Named children come first and are skipped; only id children are compared with the version
    // type.
    for (std::uint64_t i = named; i < static_cast<std::uint64_t>(named) + ids; ++i) {
      const std::uint64_t node = first + i * NodeSize();
      if (file_.Word(node, wide_, "resource node") == kVersionResourceType) {
        type = node;
        return true;
      }
    }
    return false;
  }

  bool FirstChild(std::uint64_t node, std::uint64_t& child) const {
    std::uint32_t named = 0;
    std::uint32_t ids = 0;
    const std::uint64_t first = Children(node, named, ids);
    if (static_cast<std::uint64_t>(named) + ids == 0) return false;
    // The first child is taken, whether named or numbered.
    child = first;
    return true;
  }

  const FileReader& file_;
  bool wide_;
  std::uint64_t table_ = 0;
  std::uint64_t entry_size_ = 0;
  ElfSection section_;
};

bool ReadElfVersion(const FileReader& file, TExeFileVersionWords& words) {
  // Bytes 4 and 5 of the ELF identification give the class (32 or 64 bit) and the byte order.
  std::uint8_t ident[6];
  file.Read(0, ident, sizeof ident, "ELF header");
  // A big-endian file is not read and answers false, not an error.
  if (ident[5] != kElfDataLittle) return false;
  if (ident[4] != kElfClass32 && ident[4] != kElfClass64) file.Malformed("unknown ELF class");
  ElfResources resources(file, ident[4] == kElfClass64);
  ElfSection section;
  if (!resources.FindSection(section)) return false;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  if (!resources.FindVersionResource(section, offset, size)) return false;
  return ReadVersionResource(file, offset, size, words);
}

bool FileExists(const std::string& path) {
  struct stat64 st {};
  // An empty path counts as absent without calling stat64.
  return !path.empty() && stat64(path.c_str(), &st) == 0;
}

}  // namespace

// The running program's path is read from the /proc/self/exe link.
std::string HostProgramPath() { return rtl::LinkTargetAt(AT_FDCWD, "/proc/self/exe"); }

bool ReadExeFileVersionFromFile(int fd, const std::string& name, TExeFileVersionWords& words) {
  // Zeroed first, and found is copied in only on success, so a false answer or a throw leaves all
  // four words zero.
  words = {0, 0, 0, 0};
  struct stat64 st {};
  if (fstat64(fd, &st) != 0) throw rtl::EReadError(rtl::Format(kReadFileMessage, {name, OSErrorText(errno)}));
  // Directories, FIFOs and devices are not read and answer false.
  if (!S_ISREG(st.st_mode)) return false;
  const FileReader file(fd, name, static_cast<std::uint64_t>(st.st_size));
  std::uint8_t magic[4] = {};
  // A file shorter than four bytes is read only as far as it goes. An empty file reads nothing and
  // matches neither format.
  const std::size_t have = file.size() < sizeof magic ? static_cast<std::size_t>(file.size()) : sizeof magic;
  file.Read(0, magic, have, "file header");
  TExeFileVersionWords found{};
  bool ok = false;
  // Two bytes suffice for the MZ mark, while ELF needs all four magic bytes.
  if (have >= 2 && magic[0] == 'M' && magic[1] == 'Z') {
    ok = ReadPeVersion(file, found);
  } else if (have == sizeof magic && std::memcmp(magic, kElfMagic, sizeof magic) == 0) {
    ok = ReadElfVersion(file, found);
  }
  if (ok) words = found;
  return ok;
}

bool ReadExeFileVersion(const std::string& file_name, TExeFileVersionWords& words) {
  words = {0, 0, 0, 0};
  const bool host = file_name.empty();
  std::string path = host ? HostProgramPath() : file_name;
  // A name without a slash that is not found as given is looked for in the running program's
  // folder. For example, tool becomes the folder ending in its slash followed by tool.
  if (!FileExists(path) && path.find('/') == std::string::npos) {
    std::string folder = HostProgramPath();
    // Keeps the folder up to and including its last slash; with no slash the folder is empty and
    // the lookup answers false.
    folder.resize(folder.rfind('/') == std::string::npos ? 0 : folder.rfind('/') + 1);
    path = folder + file_name;
    if (folder.empty() || !FileExists(path)) return false;
  }
  // O_NONBLOCK: a FIFO in the file's place must not hang the caller; it is
  // then no regular file and answers False.
  const int fd =
      rtl::AboveStandardDescriptors(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_LARGEFILE));
  if (fd < 0) {
    // The running program that cannot be opened, or a missing file, answers false; any other open
    // failure throws with the path and the system's error text.
    if (host || errno == ENOENT) return false;
    throw rtl::EFOpenError(rtl::Format(kOpenFileMessage, {path, OSErrorText(errno)}));
  }
  // The descriptor is closed on both the normal and the throwing path.
  try {
    const bool ok = ReadExeFileVersionFromFile(fd, path, words);
    close(fd);
    return ok;
  } catch (...) {
    close(fd);
    throw;
  }
}

// The text is empty when no version was found; otherwise it is the four words formatted by the
// pattern.
void GetExeFileVersionText(std::string& text, const std::string& file_name) {
  TExeFileVersionWords words{};
  text = ReadExeFileVersion(file_name, words)
             ? rtl::Format(kExeFileVersionPattern, {int{words[0]}, int{words[1]}, int{words[2]}, int{words[3]}})
             : std::string();
}

}  // namespace base
