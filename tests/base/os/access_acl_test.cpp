// The access ACL as the extended attribute holds it: what is read through
// each kind of descriptor, and which bytes are understood.
#include "base/os/access_acl.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtl/descriptor_holder.h"
#include "tests/support/case_name.h"
#include "tests/support/posix_acl.h"
#include "tests/support/skip_reasons.h"
#include "tests/support/temp_folder.h"

namespace {

// The id used as the named group in both the parsed buffers and the ACLs set on disk, so an entry
// carrying it can only come from the test.
constexpr std::uint32_t kSharedGroup = 61003;

// Little-endian bytes: a version, then entries of tag, permissions, id.
std::string Bytes(std::uint32_t version, const std::vector<base::TAclEntry>& entries, std::size_t cut = 0) {
  std::string bytes;
  // Writes the low byte first: the value 0x0102 with size 2 gives 0x02 then 0x01. Each entry takes
  // 8 bytes after the 4-byte version, so kNamedGroupAcl encodes to 4 + 5 * 8 = 44 bytes.
  auto put = [&bytes](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFFu);
  };
  put(version, 4);
  for (const base::TAclEntry& entry : entries) {
    put(entry.tag, 2);
    put(entry.perm, 2);
    put(entry.id, 4);
  }
  // `cut` drops trailing bytes to make torn input. Cutting 3 from 44 leaves 41, which ends inside
  // the last entry. Cutting 1 from the bare 4-byte version leaves 3.
  bytes.resize(bytes.size() - cut);
  return bytes;
}

// The entries that name no user or group carry 0xFFFFFFFF as their id. Only index 2, the named
// group with permissions 7, names an id.
const std::vector<base::TAclEntry> kNamedGroupAcl{
    {base::atUserObj, 7, 0xFFFFFFFFu}, {base::atGroupObj, 5, 0xFFFFFFFFu}, {base::atGroup, 7, kSharedGroup},
    {base::atMask, 7, 0xFFFFFFFFu},    {base::atOther, 0, 0xFFFFFFFFu},
};

// `understood` is the expected return of ParseAccessAcl, and `entries` is the expected entry count
// afterwards.
struct ParseCase {
  const char* name;
  std::string bytes;
  bool understood;
  std::size_t entries;
};

class ParseAccessAclTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseAccessAclTest, UnderstandsOnlyVersionTwoWithWholeKnownEntries) {
  const ParseCase& c = GetParam();
  std::vector<base::TAclEntry> entries;
  EXPECT_EQ(base::ParseAccessAcl(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size(), entries),
            c.understood);
  // Every refused case expects zero entries, so a refusal must not leave the entries parsed before
  // the bad byte.
  EXPECT_EQ(entries.size(), c.entries);
  // Only the five-entry case has a named group to check at index 2.
  if (c.understood && c.entries == kNamedGroupAcl.size()) {
    EXPECT_EQ(entries[2].tag, base::atGroup);
    EXPECT_EQ(entries[2].perm, 7);
    EXPECT_EQ(entries[2].id, kSharedGroup);
  }
}

// A version with no entries is understood as an empty ACL. A single entry with tag 0x40 makes the
// whole buffer refused, not just that entry skipped.
INSTANTIATE_TEST_SUITE_P(Cases, ParseAccessAclTest,
                         ::testing::Values(ParseCase{"NamedGroup", Bytes(2, kNamedGroupAcl), true, 5},
                                           ParseCase{"NoEntries", Bytes(2, {}), true, 0},
                                           ParseCase{"Nothing", "", false, 0},
                                           ParseCase{"ShortVersion", Bytes(2, {}, 1), false, 0},
                                           ParseCase{"AnotherVersion", Bytes(1, kNamedGroupAcl), false, 0},
                                           ParseCase{"ATornEntry", Bytes(2, kNamedGroupAcl, 3), false, 0},
                                           ParseCase{"AnUnknownTag", Bytes(2, {{0x40, 7, 0}}), false, 0}),
                         testing_support::CaseName());

// What ReadAccessAcl answers for a folder or file, with or without an ACL,
// through a descriptor opened for reading or with O_PATH only.
struct ReadCase {
  const char* name;
  bool folder;
  bool path_only;
  bool with_acl;
  // The state ReadAccessAcl is expected to report for this case.
  base::TAclState state;
};

class ReadAccessAclTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadAccessAclTest, ReadsThroughEveryDescriptor) {
  const ReadCase& c = GetParam();
  // The test skips before creating anything when the environment cannot put other ids into ACLs.
  if (c.with_acl) {
    if (const char* why = testing_support::CannotNameOthersInAcls()) GTEST_SKIP() << why;
  }
  testing_support::ScopedTempDir dir;
  const std::string path = dir.File("x");
  if (c.folder) {
    ASSERT_EQ(mkdir(path.c_str(), 0770), 0);
  } else {
    testing_support::WriteWholeFile(path, "x");
  }
  if (c.with_acl) {
    // Mode 0750 plus a named-group entry with permissions 7 gives the ACL the same entry the loop
    // below looks for.
    ASSERT_EQ(testing_support::SetAcl(path, 0750, {{testing_support::kAclGroup, kSharedGroup, 7}}), 0);
  }
  // An O_PATH descriptor cannot be used to read the file's contents. These cases expect
  // ReadAccessAcl still to get the ACL through it.
  const int flags = (c.path_only ? O_PATH : O_RDONLY) | O_CLOEXEC;
  const rtl::DescriptorHolder fd(open(path.c_str(), flags));
  ASSERT_GE(fd.get(), 0);
  const base::TAccessAcl acl = base::ReadAccessAcl(fd.get(), c.folder);
  EXPECT_EQ(acl.state, c.state);
  bool named_group = false;
  // Any one matching entry counts. Without an ACL, the expected state is kNone and no entry may
  // match.
  for (const base::TAclEntry& entry : acl.entries) {
    named_group |= entry.tag == base::atGroup && entry.id == kSharedGroup && entry.perm == 7;
  }
  EXPECT_EQ(named_group, c.with_acl);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadAccessAclTest,
    ::testing::Values(ReadCase{"FolderWithAnAclByPath", true, true, true, base::TAclState::kRead},
                      ReadCase{"FolderWithAnAclOpenForReading", true, false, true, base::TAclState::kRead},
                      ReadCase{"FolderWithoutAnAclByPath", true, true, false, base::TAclState::kNone},
                      ReadCase{"FileWithAnAclByPath", false, true, true, base::TAclState::kRead},
                      ReadCase{"FileWithAnAclOpenForReading", false, false, true, base::TAclState::kRead},
                      ReadCase{"FileWithoutAnAcl", false, false, false, base::TAclState::kNone}),
    testing_support::CaseName());

}  // namespace
