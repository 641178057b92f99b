/*
 * Tests the reader of a program file's version. Given a path or a bare name, it finds the version
 * resource in a PE or ELF image and either fills four version words or answers false. Images come
 * from PeImage and ElfImage, and each test writes them to a new file in a temporary folder and
 * reads them back. The cases cover well-formed images, every truncation, single-byte flips, files
 * with no version, damaged PE structures, special files, inflated ELF section counts, lookup
 * beside the host program and unreadable files. Most checks also require that a false answer or a
 * raised EResourceReadError leaves the words all zero.
 */
#include "base/version/exe_file_version.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "tests/support/case_name.h"
#include "tests/support/program_images.h"
#include "tests/support/skip_reasons.h"
#include "tests/support/temp_folder.h"
#include "tests/support/unprivileged_child.h"

namespace {

using testing_support::ElfImage;
using testing_support::FileVersion;
using testing_support::PeImage;
using testing_support::VersionResource;
using Words = base::TExeFileVersionWords;

// Every image is built with this version unless a test says otherwise, and it is expected back as
// the words {1, 2, 3, 4}.
constexpr FileVersion kVersion = {1, 2, 3, 4};

// A new file each time: a file cut to nothing and written again is flushed
// to the disk when closed, which costs a millisecond or more on a busy disk
// and these tests write thousands.
void WriteNewFile(const std::string& path, const std::string& bytes) {
  unlink(path.c_str());
  testing_support::WriteWholeFile(path, bytes);
}

class ExeFileVersionTest : public ::testing::Test {
 protected:
  // Writes the bytes to a new file in the test's temporary folder and answers its path; writing
  // the same name again replaces the file.
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = dir_.path() + "/" + name;
    WriteNewFile(path, bytes);
    return path;
  }
  // The reader's answer for the bytes; raises as the reader.
  bool Read(const std::string& bytes, Words& words) { return base::ReadExeFileVersion(Write("f", bytes), words); }

  // The temporary folder for this test's files, made for each fixture.
  testing_support::ScopedTempDir dir_;
};

struct ImageCase {
  const char* name;
  std::function<std::string(const FileVersion&)> build;
};

class VersionImageTest : public ExeFileVersionTest, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(VersionImageTest, ReadsTheFileVersionOfTheVersionResource) {
  Words words{};
  EXPECT_TRUE(Read(GetParam().build(kVersion), words));
  EXPECT_EQ(words, (Words{1, 2, 3, 4}));
  std::string text;
  // A second image with a different version checks that the text form joins the four words with
  // dots.
  base::GetExeFileVersionText(text, Write("g", GetParam().build({8, 2, 1, 796})));
  EXPECT_EQ(text, "8.2.1.796");
}

TEST_P(VersionImageTest, EveryTruncationRaises) {
  const std::string image = GetParam().build(kVersion);
  // Every prefix from 4 bytes up to one byte short of the whole image must raise; shorter prefixes
  // are not tried here.
  for (std::size_t size = 4; size < image.size(); ++size) {
    Words words{};
    EXPECT_THROW(Read(image.substr(0, size), words), base::EResourceReadError) << "size " << size;
    // A raise must not leave partly filled words behind.
    EXPECT_EQ(words, (Words{}));
  }
}

// The file version of the fixed record the bytes hold where its signature
// lies; nullopt when they hold no signature.
std::optional<Words> FixedRecordWords(const std::string& bytes) {
  const std::size_t at = bytes.find("\xBD\x04\xEF\xFE");
  // The four words below are read from the 16 bytes that start at the signature, so fewer bytes
  // than that means no record.
  if (at == std::string::npos || at + 16 > bytes.size()) return std::nullopt;
  // Reads a little-endian 16-bit value at an offset from the signature.
  const auto u16 = [&](std::size_t offset) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at + offset]) |
                                      static_cast<std::uint8_t>(bytes[at + offset + 1]) << 8);
  };
  // Each 32-bit half is little-endian, so its upper word lies 2 bytes after its lower one: bytes
  // 02 00 01 00 at offsets 8 to 11 give u16(10) = 1 and u16(8) = 2, the first two words.
  return Words{u16(10), u16(8), u16(14), u16(12)};
}

TEST_P(VersionImageTest, AFlippedByteGivesTheRecordsVersionOrNoneOrTheFormatError) {
  // The sanitizer builds also watch every read stays inside the file.
  const std::string image = GetParam().build(kVersion);
  const std::string path = dir_.path() + "/flipped";
  for (std::size_t at = 0; at < image.size(); ++at) {
    // Three masks: all eight bits, only the top bit and only the lowest bit.
    for (char mask : {'\xFF', '\x80', '\x01'}) {
      std::string bytes = image;
      bytes[at] = static_cast<char>(bytes[at] ^ mask);
      WriteNewFile(path, bytes);
      const std::string where = "byte " + std::to_string(at) + " ^ " + std::to_string(mask & 0xFF);
      // Preset to nines so a false answer can be seen to clear the words.
      Words words{9, 9, 9, 9};
      try {
        // Three outcomes are accepted: true with the words of whatever record the flipped bytes
        // hold, false with zeroed words, or EResourceReadError; any other exception fails the
        // test.
        if (base::ReadExeFileVersion(path, words)) {
          EXPECT_EQ(std::optional<Words>(words), FixedRecordWords(bytes)) << where;
        } else {
          EXPECT_EQ(words, (Words{})) << where;
        }
      } catch (const base::EResourceReadError&) {
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Images, VersionImageTest,
    ::testing::Values(ImageCase{"Pe32", [](const FileVersion& v) { return PeImage(v, false); }},
                      ImageCase{"Pe32Plus", [](const FileVersion& v) { return PeImage(v, true); }},
                      ImageCase{"Elf64", [](const FileVersion& v) { return ElfImage(true, VersionResource(v)); }},
                      ImageCase{"Elf32", [](const FileVersion& v) { return ElfImage(false, VersionResource(v)); }}),
    testing_support::CaseName());

struct NoVersionCase {
  const char* name;
  std::string bytes;
};

class NoVersionTest : public ExeFileVersionTest, public ::testing::WithParamInterface<NoVersionCase> {};

TEST_P(NoVersionTest, AnswersFalse) {
  Words words{9, 9, 9, 9};
  EXPECT_FALSE(Read(GetParam().bytes, words));
  EXPECT_EQ(words, (Words{}));
}

// Byte 5 is the ELF data-encoding field, and 2 marks the image big-endian, which the reader must
// answer false for.
std::string BigEndian(std::string image) {
  image[5] = 2;
  return image;
}

std::string WithoutFixedRecord() {
  std::string image = PeImage(kVersion);
  // Finds the version block by its UTF-16 key, whose block header starts 6 bytes earlier.
  const std::size_t resource = image.find(std::string("V\0S\0_\0", 6)) - 6;
  image[resource + 2] = 0;  // value length 0: no fixed record
  return image;
}

INSTANTIATE_TEST_SUITE_P(
    Files, NoVersionTest,
    ::testing::Values(NoVersionCase{"Empty", ""}, NoVersionCase{"OneByte", "M"}, NoVersionCase{"Text", "hello world\n"},
                      NoVersionCase{"ElfWithoutResources64", ElfImage(true, std::nullopt)},
                      NoVersionCase{"ElfWithoutResources32", ElfImage(false, std::nullopt)},
                      NoVersionCase{"BigEndianElf", BigEndian(ElfImage(true, VersionResource(kVersion)))},
                      NoVersionCase{"VersionWithoutFixedRecord", WithoutFixedRecord()}),
    testing_support::CaseName());

struct MalformedCase {
  const char* name;
  std::function<void(std::string&)> damage;
};

class MalformedPeTest : public ExeFileVersionTest, public ::testing::WithParamInterface<MalformedCase> {};

// Each damage to a valid PE image must raise rather than answer false.
TEST_P(MalformedPeTest, Raises) {
  std::string image = PeImage(kVersion);
  GetParam().damage(image);
  Words words{};
  EXPECT_THROW(Read(image, words), base::EResourceReadError);
}

// Writes the value little-endian into the four bytes starting at `at`.
void Set32(std::string& image, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) image[at + i] = static_cast<char>(value >> (8 * i));
}

// Reads two little-endian bytes at a fixed place in the headers; the damages below add their
// offsets to this value to reach the resource data.
std::size_t RawResources(const std::string& image) {
  const std::size_t section = 0x58 + 224;
  return static_cast<unsigned char>(image[section + 20]) | static_cast<unsigned char>(image[section + 21]) << 8;
}

INSTANTIATE_TEST_SUITE_P(
    Damages, MalformedPeTest,
    ::testing::Values(
        MalformedCase{"HeaderOffsetPastTheEnd", [](std::string& i) { Set32(i, 0x3C, 0xFFFFFFF0); }},
        MalformedCase{"NoPeSignature", [](std::string& i) { i[0x40] = 'X'; }},
        MalformedCase{"UnknownOptionalHeader", [](std::string& i) { i[0x58] = 0x77; }},
        MalformedCase{"TooManySections",
                      [](std::string& i) {
                        i[0x46] = '\xFF';
                        i[0x47] = '\xFF';
                      }},
        MalformedCase{"ResourcesInNoSection", [](std::string& i) { Set32(i, 0x58 + 92 + 4 + 16, 0x9000); }},
        MalformedCase{"ResourcesLargerThanTheSection",
                      [](std::string& i) { Set32(i, 0x58 + 92 + 4 + 16 + 4, 0x100000); }},
        MalformedCase{"EntryCountPastTheArea",
                      [](std::string& i) {
                        i[RawResources(i) + 14] = '\xFF';
                        i[RawResources(i) + 15] = '\x7F';
                      }},
        MalformedCase{"SubdirectoryPastTheArea",
                      [](std::string& i) { Set32(i, RawResources(i) + 16 + 8 + 4, 0x80FFFFF0); }},
        MalformedCase{"DataEntryWhereADirectoryBelongs",
                      [](std::string& i) { Set32(i, RawResources(i) + 16 + 8 + 4, 144); }},
        MalformedCase{"DataPastTheSection", [](std::string& i) { Set32(i, RawResources(i) + 148, 0x7FFFFFFF); }},
        MalformedCase{"WrongSignature", [](std::string& i) { i[RawResources(i) + 164 + 40] ^= 1; }},
        MalformedCase{"KeyPastTheResource", [](std::string& i) { Set32(i, RawResources(i) + 148, 10); }}),
    testing_support::CaseName());

TEST_F(ExeFileVersionTest, MissingFileAnswersFalse) {
  Words words{};
  // A path in an existing folder and a bare name that is not found both answer false rather than
  // raising.
  EXPECT_FALSE(base::ReadExeFileVersion(dir_.path() + "/missing", words));
  EXPECT_FALSE(base::ReadExeFileVersion("no_such_file_qx", words));
}

struct SpecialFileCase {
  const char* name;
  // Makes the thing at `path`.
  std::function<void(const std::string& path)> make;
};

class SpecialFileTest : public ExeFileVersionTest, public ::testing::WithParamInterface<SpecialFileCase> {};

// None of these is a regular file, so the reader must answer false. For the FIFOs this also means
// it must not wait for a writer, as a plain blocking open for reading would.
TEST_P(SpecialFileTest, IsNoProgramFileAndAnswersAtOnce) {
  const std::string path = dir_.path() + "/special";
  GetParam().make(path);
  Words words{9, 9, 9, 9};
  EXPECT_FALSE(base::ReadExeFileVersion(path, words));
  EXPECT_EQ(words, (Words{}));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SpecialFileTest,
    ::testing::Values(SpecialFileCase{"Folder", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); }},
                      SpecialFileCase{"Fifo", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
                      SpecialFileCase{"FifoThroughSymlink",
                                      [](const std::string& p) {
                                        ASSERT_EQ(mkfifo((p + ".fifo").c_str(), 0600), 0);
                                        ASSERT_EQ(symlink((p + ".fifo").c_str(), p.c_str()), 0);
                                      }},
                      SpecialFileCase{"DeviceThroughSymlink",
                                      [](const std::string& p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); }}),
    testing_support::CaseName());

// An ELF64 header whose section count comes from section 0's size, with the
// file made as long as the claimed table (sparse: nothing is written).
void WriteSparseElf(const std::string& path, std::uint64_t sections) {
  std::string head = std::string(
      "\x7f"
      "ELF\x02\x01\x01",
      7);
  head.resize(128, '\0');
  auto put = [&](std::size_t at, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) head[at + i] = static_cast<char>(value >> (8 * i));
  };
  put(0x10, 2, 2);   // executable
  put(0x12, 62, 2);  // x86-64
  put(0x28, 64, 8);  // section headers right after the file header
  put(0x3A, 64, 2);  // section header size
  put(0x3C, 0, 2);   // count in section 0
  put(0x3E, 0, 2);   // names in section 0
  put(64 + 0x20, sections, 8);
  testing_support::WriteWholeFile(path, head);
  // Extends the file to the size of the whole claimed table without writing it, so a size check
  // alone cannot reject the count; for example, 65536 sections give a file of 64 + 65536 * 64 =
  // 4194368 bytes.
  ASSERT_EQ(truncate64(path.c_str(), static_cast<off64_t>(64 + sections * 64)), 0);
}

struct SectionCountCase {
  const char* name;
  std::uint64_t sections;
  bool raises;
};

class SectionCountTest : public ExeFileVersionTest, public ::testing::WithParamInterface<SectionCountCase> {};

TEST_P(SectionCountTest, ClaimsBeyondRealFilesRaiseBeforeAnyWork) {
  const std::string path = dir_.path() + "/sparse";
  WriteSparseElf(path, GetParam().sections);
  Words words{};
  // 65535 sections fit in a file of that size and answer false, while one more raises, so the
  // limit lies on the count itself.
  if (GetParam().raises) {
    EXPECT_THROW(base::ReadExeFileVersion(path, words), base::EResourceReadError);
  } else {
    EXPECT_FALSE(base::ReadExeFileVersion(path, words));
  }
  EXPECT_EQ(words, (Words{}));
}

INSTANTIATE_TEST_SUITE_P(Counts, SectionCountTest,
                         ::testing::Values(SectionCountCase{"AtTheLimit", 65535, false},
                                           SectionCountCase{"OnePastTheLimit", 65536, true},
                                           SectionCountCase{"AMillion", 1000000, true},
                                           SectionCountCase{"AHundredMillion", 100000000, true}),
                         testing_support::CaseName());

TEST_F(ExeFileVersionTest, ABareNameIsLookedForInTheHostProgramsFolder) {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  ASSERT_GT(n, 0);
  std::string folder(buffer, static_cast<std::size_t>(n));
  // Keeps the folder part of the path, up to and including the last slash.
  folder.resize(folder.rfind('/') + 1);
  // Without write access to that folder the probe file cannot be placed, so the test skips.
  if (access(folder.c_str(), W_OK) != 0) GTEST_SKIP() << testing_support::kProgramFolderNotWritable;
  // The process ID keeps this name apart from other runs sharing the folder.
  const std::string name = "quenxa-version-probe-" + std::to_string(getpid()) + ".exe";
  testing_support::WriteWholeFile(folder + name, PeImage({5, 6, 7, 8}));
  Words words{};
  const bool found = base::ReadExeFileVersion(name, words);
  // The file is removed before the checks so that a failure leaves nothing behind.
  unlink((folder + name).c_str());
  EXPECT_TRUE(found);
  EXPECT_EQ(words, (Words{5, 6, 7, 8}));
}

TEST_F(ExeFileVersionTest, TheHostProgramHasNoVersion) {
  Words words{};
  // An empty name stands for the host program, which must answer false here; the text reader then
  // clears the old text.
  EXPECT_FALSE(base::ReadExeFileVersion("", words));
  std::string text = "stale";
  base::GetExeFileVersionText(text, "");
  EXPECT_EQ(text, "");
}

// In a child without privileges, where a file's mode binds (root reads
// every file); a readable copy beside it shows the folder is reachable.
TEST_F(ExeFileVersionTest, AnUnreadableFileRaises) {
  if (const char* why = testing_support::CannotRunUnprivileged()) GTEST_SKIP() << why;
  const std::string readable = Write("readable", PeImage(kVersion));
  const std::string locked = Write("locked", PeImage(kVersion));
  chmod(readable.c_str(), 0644);
  chmod(locked.c_str(), 0);
  // Others may pass through the folder but not list it, so the child can still reach both files by
  // name.
  chmod(dir_.path().c_str(), 0711);
  // The child answers 0 when the locked file raises EFOpenError, 1 when even the readable copy
  // cannot be read, and 2 when nothing is raised.
  const int status = testing_support::RunInUnprivilegedChild([&] {
    Words words{};
    if (!base::ReadExeFileVersion(readable, words)) return 1;
    try {
      base::ReadExeFileVersion(locked, words);
    } catch (const rtl::EFOpenError&) {
      return 0;
    }
    return 2;
  });
  EXPECT_EQ(status, 0) << "1 the readable copy unread, 2 nothing raised, 125 no unprivileged user, 126 raised another";
}

}  // namespace
