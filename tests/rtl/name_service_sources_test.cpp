// The sources the name-service switch names for a database.
#include "rtl/name_service_sources.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/support/temp_folder.h"

namespace {

using Sources = std::optional<std::vector<std::string>>;

struct SourcesCase {
  const char* name;
  const char* text;
  Sources expected;  // of "passwd"
};

class NameServiceSourcesTest : public ::testing::TestWithParam<SourcesCase> {};

TEST_P(NameServiceSourcesTest, ReadsTheDatabasesLine) {
  const SourcesCase& c = GetParam();
  EXPECT_EQ(rtl::ParseNameServiceSources(c.text, "passwd"), c.expected);
}

using V = std::vector<std::string>;

INSTANTIATE_TEST_SUITE_P(
    Cases, NameServiceSourcesTest,
    ::testing::Values(SourcesCase{"FilesOnly", "passwd: files\ngroup: files systemd\n", V{"files"}},
                      SourcesCase{"FilesAndSystemd", "passwd:         files systemd\n", V{"files", "systemd"}},
                      SourcesCase{"ActionItemsLeftOut", "passwd: files [NOTFOUND=return] sss\n", V{"files", "sss"}},
                      SourcesCase{"ActionItemWithBlanksAndNoBlankBefore", "passwd: files[ NOTFOUND = return ] ldap\n",
                                  V{"files", "ldap"}},
                      SourcesCase{"CommentCut", "passwd: files # ldap\n", V{"files"}},
                      SourcesCase{"CommentedLineSkipped", "#passwd: ldap\npasswd: files\n", V{"files"}},
                      SourcesCase{"TabsAndNoNewlineAtTheEnd", "\tpasswd\t:\tfiles", V{"files"}},
                      SourcesCase{"OtherDatabasesOnly", "group: files\nshadow: files\n", std::nullopt},
                      SourcesCase{"APrefixIsAnotherDatabase", "passwdx: files\npass: files\n", std::nullopt},
                      SourcesCase{"NoSource", "passwd:\n", std::nullopt},
                      SourcesCase{"OnlyAnAction", "passwd: [NOTFOUND=return]\n", std::nullopt},
                      SourcesCase{"UnclosedAction", "passwd: files [NOTFOUND=return\n", std::nullopt},
                      SourcesCase{"TwoLines", "passwd: files\npasswd: files ldap\n", std::nullopt},
                      SourcesCase{"Empty", "", std::nullopt}),
    testing_support::CaseName());

TEST(NameServiceSources, AFileIsReadWithinItsCap) {
  testing_support::ScopedTempDir dir;
  const std::string path = dir.File("nsswitch.conf");
  testing_support::WriteWholeFile(path, "passwd: files\n");
  EXPECT_EQ(rtl::ReadNameServiceSources(path, "passwd"), V{"files"});
  EXPECT_EQ(rtl::ReadNameServiceSources(dir.File("missing"), "passwd"), std::nullopt);
  EXPECT_EQ(rtl::ReadNameServiceSources(dir.path(), "passwd"), std::nullopt);  // a folder
  EXPECT_EQ(rtl::ReadSmallFile(path, 14), "passwd: files\n");
  EXPECT_EQ(rtl::ReadSmallFile(path, 13), std::nullopt);
}

}  // namespace
