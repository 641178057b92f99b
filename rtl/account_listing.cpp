#include "rtl/account_listing.h"

#include "rtl/loader_lock.h"
#include "rtl/name_service_sources.h"
#include "rtl/system_program.h"

namespace rtl {

namespace {

constexpr char kFilesSource[] = "files";

}  // namespace

ListingSource ChooseListingSource(const std::optional<std::vector<std::string>>& sources) {
  if (sources && sources->size() == 1 && sources->front() == kFilesSource) return ListingSource::kOwnFile;
  return ListingSource::kProgram;
}

std::optional<std::string> AccountListingText(AccountDatabase database) {
  if (UnderLoaderLock()) return std::nullopt;
  const bool accounts = database == AccountDatabase::kAccounts;
  const char* const name = accounts ? kAccountsDatabaseName : kGroupsDatabaseName;
  switch (ChooseListingSource(ReadNameServiceSources(kNameServiceSwitchPath, name))) {
    case ListingSource::kOwnFile:
      return ReadSmallFile(accounts ? kAccountsFilePath : kGroupsFilePath, kMaxListingBytes);
    case ListingSource::kProgram: {
      ProgramOutput listed = SystemProgramOutput(kListingProgramPath, {"getent", name}, kMaxListingBytes,
                                                 std::chrono::steady_clock::now() + kListingTimeLimit);
      if (listed.outcome != ProgramOutcome::kAnswered) return std::nullopt;
      return std::move(listed.text);
    }
  }
  return std::nullopt;
}

}  // namespace rtl
