/*
 * Checks that the module's own name is non-empty and equals the file name its version info
 * reports.
 */
#include "runtime/system/own_module.h"

#include <gtest/gtest.h>

#include <string>

namespace runtime {
namespace {

TEST(OwnModule, NamesThisFileAndItsVersion) {
  std::string path;
  GetOwnModuleName(path);
  EXPECT_FALSE(path.empty());
  EXPECT_EQ(CreateOwnVersionInfo()->GetFileName(), path);
}

}  // namespace
}  // namespace runtime
