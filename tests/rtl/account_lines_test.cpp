// The user and group databases read as text: each line strictly, and what a
// listing says of one group.
#include "rtl/account_lines.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/case_name.h"

namespace {

// One passwd line and whether ParsePasswdLine must take it; uid and gid are compared only for a
// taken line, so refused cases leave them 0.
struct PasswdLineCase {
  const char* name;
  std::string line;
  bool valid;
  std::uint32_t uid;
  std::uint32_t gid;
};

class PasswdLineTest : public ::testing::TestWithParam<PasswdLineCase> {};

// ASSERT stops the case when presence differs, so the optional is dereferenced only when it holds
// a record.
TEST_P(PasswdLineTest, SevenFieldsWithNumericIds) {
  const PasswdLineCase& c = GetParam();
  const std::optional<rtl::UserRecord> account = rtl::ParsePasswdLine(c.line);
  ASSERT_EQ(account.has_value(), c.valid);
  if (!c.valid) return;
  EXPECT_EQ(account->uid, c.uid);
  EXPECT_EQ(account->gid, c.gid);
}

// The ids are unsigned 32-bit: 4294967295 is taken and 4294967296 refused, and a sign, a leading
// blank or an empty field refuses the line; exactly seven fields are needed, so six or eight fail,
// and the line '+::::::' fails on its empty ids.
INSTANTIATE_TEST_SUITE_P(
    Cases, PasswdLineTest,
    ::testing::Values(PasswdLineCase{"Usual", "u:x:1000:1001:U,,,:/home/u:/bin/bash", true, 1000, 1001},
                      PasswdLineCase{"EmptyFields", "u::0:0:::", true, 0, 0},
                      PasswdLineCase{"LargestId", "u:x:4294967295:1:::", true, 4294967295u, 1},
                      PasswdLineCase{"IdPast32Bits", "u:x:4294967296:1:::", false, 0, 0},
                      PasswdLineCase{"SixFields", "u:x:1000:1000:/home/u:/bin/sh", false, 0, 0},
                      // A gecos holding a colon (or a line cut by a newline in it).
                      PasswdLineCase{"EightFields", "u:x:1000:1000:a:b:/home/u:/bin/sh", false, 0, 0},
                      PasswdLineCase{"NoName", ":x:1000:1000:::", false, 0, 0},
                      PasswdLineCase{"EmptyUid", "u:x::1000:::", false, 0, 0},
                      PasswdLineCase{"SignedGid", "u:x:1000:-1:::", false, 0, 0},
                      PasswdLineCase{"BlankInId", "u:x: 1000:1000:::", false, 0, 0},
                      PasswdLineCase{"NisCompatLine", "+::::::", false, 0, 0}),
    testing_support::CaseName());

// members is what the parser gives for the fourth field, split on commas.
struct GroupLineCase {
  const char* name;
  std::string line;
  bool valid;
  std::uint32_t gid;
  std::vector<std::string> members;
};

class GroupLineTest : public ::testing::TestWithParam<GroupLineCase> {};

TEST_P(GroupLineTest, FourFieldsWithANumericGid) {
  const GroupLineCase& c = GetParam();
  const std::optional<rtl::GroupRecord> entry = rtl::ParseGroupLine(c.line);
  ASSERT_EQ(entry.has_value(), c.valid);
  if (!c.valid) return;
  EXPECT_EQ(entry->gid, c.gid);
  EXPECT_EQ(entry->members, c.members);
}

// Empty names between commas are dropped, so ',u,,' gives only u; an empty fourth field gives no
// members, yet the field must exist, so three fields fail as five do.
INSTANTIATE_TEST_SUITE_P(Cases, GroupLineTest,
                         ::testing::Values(GroupLineCase{"NoMembers", "u:x:1000:", true, 1000, {}},
                                           GroupLineCase{"Members", "staff:x:50:u,other", true, 50, {"u", "other"}},
                                           GroupLineCase{"EmptyMemberNames", "g:x:7:,u,,", true, 7, {"u"}},
                                           GroupLineCase{"ThreeFields", "u:x:1000", false, 0, {}},
                                           GroupLineCase{"FiveFields", "u:x:1000:a:b", false, 0, {}},
                                           GroupLineCase{"NoName", ":x:1000:", false, 0, {}},
                                           GroupLineCase{"TextGid", "u:x:abc:", false, 0, {}}),
                         testing_support::CaseName());

constexpr std::uint32_t kGid = 1000;
// The own account a listing must hold by both name and uid: a line 'v' with uid 1000 does not
// count as it.
const rtl::UserRecord kOwnAccount{"u", "/home/u", 1000, kGid};
const rtl::GroupRecord kOwnEntry{"u", kGid, {}};
using Uids = std::optional<std::vector<std::uint32_t>>;

// The accounts of the group `kGid` in a listing, `kOwnAccount` to be met.
struct AccountListingCase {
  const char* name;
  std::string text;
  // max_answers caps the uids gathered, and reading ends once it is reached; max_entries caps the
  // entries the listing may have, and one more fails the whole listing.
  std::size_t max_answers;
  std::size_t max_entries;
  Uids expected;
};

class AccountListingTest : public ::testing::TestWithParam<AccountListingCase> {};

// Blank lines, and lines whose first non-blank is '#', are skipped; every other line must parse,
// or the answer is nullopt, so 'other#x:1001:1000' fails the listing.
TEST_P(AccountListingTest, AnswersOnlyFromAWholeWellFormedListing) {
  const AccountListingCase& c = GetParam();
  EXPECT_EQ(rtl::PrimaryGroupAccountsInListing(c.text, kGid, kOwnAccount, c.max_answers, c.max_entries), c.expected);
}

// Each line ends in a newline so they join into a listing; kOwn and kOther both have kGid as
// primary group, while kRoot has gid 0.
const std::string kRoot = "root:x:0:0:root:/root:/bin/bash\n";
const std::string kOwn = "u:x:1000:1000::/home/u:/bin/sh\n";
const std::string kOther = "other:x:1001:1000::/home/other:/bin/sh\n";

// In AnswersBeforeTheOwnAccount, max_answers 1 is filled by kOther's uid 1001 and reading ends
// before kOwn, so the own account is never needed; in StopsAtTheAnswers the unread 'bad' line
// likewise cannot spoil the answer.
INSTANTIATE_TEST_SUITE_P(
    Cases, AccountListingTest,
    ::testing::Values(
        AccountListingCase{"TheUserAlone", kRoot + kOwn, 64, 100, Uids{{1000}}},
        AccountListingCase{"AnotherAccountOfTheGroup", kRoot + kOwn + kOther, 64, 100, Uids{{1000, 1001}}},
        AccountListingCase{"CommentsAndEmptyLinesSkipped", "# accounts\n\n" + kOwn + "\n", 64, 100, Uids{{1000}}},
        // The C library's files parser skips these too.
        AccountListingCase{"BlankLinesSkipped", " \t\n" + kOwn + "\r\n  \n", 64, 100, Uids{{1000}}},
        AccountListingCase{"BlanksThenHashSkipped", "  # u:x:1000:1000:::\n\t#other:x:1001:1000:::\n" + kOwn, 64, 100,
                           Uids{{1000}}},
        // A commented-out account of the group is no account of it.
        AccountListingCase{"HashAtColumnZeroSkipped", "#" + kOther + kOwn, 64, 100, Uids{{1000}}},
        // As the C library, blanks before an entry are skipped, not read as its name.
        AccountListingCase{"BlanksBeforeAnEntry", kRoot + "  " + kOwn + "\t" + kOther, 64, 100, Uids{{1000, 1001}}},
        AccountListingCase{"AMalformedLineAfterBlanks", kOwn + "  other:x:1001\n", 64, 100, std::nullopt},
        AccountListingCase{"AHashInsideALineIsNoComment", kOwn + "other#x:1001:1000\n", 64, 100, std::nullopt},
        AccountListingCase{"LastLineWithoutNewline", kRoot + kOwn.substr(0, kOwn.size() - 1), 64, 100, Uids{{1000}}},
        AccountListingCase{"TheOwnAccountMissing", kRoot + kOther, 64, 100, std::nullopt},
        AccountListingCase{"TheOwnUidUnderAnotherName", kRoot + "v:x:1000:1000:::\n", 64, 100, std::nullopt},
        AccountListingCase{"EmptyListing", "", 64, 100, std::nullopt},
        // A line no parser takes could be an account of the group.
        AccountListingCase{"AMalformedLine", kOwn + "other:x:1001:1000:a\n" + kRoot, 64, 100, std::nullopt},
        AccountListingCase{"ALineTooLong", kOwn + "x:x:1:1:" + std::string(rtl::kMaxListingLine, 'g') + "::\n", 64, 100,
                           std::nullopt},
        AccountListingCase{"ExactlyTheEntryCap", kRoot + kOwn, 64, 2, Uids{{1000}}},
        AccountListingCase{"OneEntryPastTheCap", kRoot + kOwn + kOther, 64, 2, std::nullopt},
        // As the walk: enough answers end the reading, the rest unread.
        AccountListingCase{"StopsAtTheAnswers", kOwn + kOther + "bad\n", 1, 100, Uids{{1000}}},
        AccountListingCase{"AnswersBeforeTheOwnAccount", kOther + kOwn, 1, 100, Uids{{1001}}}),
    testing_support::CaseName());

using Entries = std::optional<std::vector<std::string>>;  // the entries' names

struct GroupListingCase {
  const char* name;
  std::string text;
  std::size_t max_entries;
  // Each returned entry is written as its name, a colon and its member count, as the test builds
  // it.
  Entries expected;
};

class GroupListingTest : public ::testing::TestWithParam<GroupListingCase> {};

TEST_P(GroupListingTest, AnswersOnlyFromAWholeWellFormedListing) {
  const GroupListingCase& c = GetParam();
  // 8 caps the entries returned; those returned have gid kGid, and kOwnEntry, named u, must be
  // among the lines.
  const auto entries = rtl::GroupEntriesInListing(c.text, kGid, kOwnEntry, 8, c.max_entries);
  Entries names;
  // A refused listing leaves names empty, so it compares equal only to nullopt.
  if (entries) {
    names.emplace();
    for (const rtl::GroupRecord& entry : *entries)
      names->push_back(entry.name + ":" + std::to_string(entry.members.size()));
  }
  EXPECT_EQ(names, c.expected);
}

// ASecondEntry gives u:0 and alias:1, both of gid 1000, alias with its one member other; root is
// left out yet counts toward max_entries, so OneEntryPastTheCap fails at three entries under a cap
// of 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, GroupListingTest,
    ::testing::Values(GroupListingCase{"TheOwnEntry", "root:x:0:\nu:x:1000:\n", 100, Entries{{"u:0"}}},
                      GroupListingCase{"ASecondEntry", "u:x:1000:\nalias:x:1000:other\n", 100,
                                       Entries{{"u:0", "alias:1"}}},
                      GroupListingCase{"TheOwnEntryMissing", "root:x:0:\nalias:x:1000:\n", 100, std::nullopt},
                      GroupListingCase{"AMalformedLine", "u:x:1000:\nalias:x:1000\n", 100, std::nullopt},
                      GroupListingCase{"BlankAndCommentLinesSkipped",
                                       "\n \t\n#alias:x:1000:other\n  # x\nu:x:1000:\n   \n", 100, Entries{{"u:0"}}},
                      GroupListingCase{"AMalformedLineAfterBlanks", "u:x:1000:\n\talias:x\n", 100, std::nullopt},
                      GroupListingCase{"OneEntryPastTheCap", "root:x:0:\nu:x:1000:\nstaff:x:50:\n", 2, std::nullopt}),
    testing_support::CaseName());

// With nullopt as the own record nothing must be met: a listing with no line of kGid then gives an
// empty list, not nullopt.
TEST(AccountListing, WithoutAnOwnEntryNothingNeedBeMet) {
  EXPECT_EQ(rtl::PrimaryGroupAccountsInListing(kRoot, kGid, std::nullopt, 64, 100), Uids{std::vector<std::uint32_t>{}});
  EXPECT_EQ(rtl::GroupEntriesInListing("root:x:0:\n", kGid, std::nullopt, 8, 100)->size(), 0u);
}

}  // namespace
