/*
 * Decides where a database's full listing comes from and wraps the result as an AccountListing
 * outcome. AccountListingText checks the loader's lock and reads the switch's sources. It then
 * either reads the file itself or runs getent under the caller's shared deadline. ListingFromFile
 * and ListingFromRun map each result onto kListed, kUnavailable or kNoAnswer.
 */
#include "rtl/account_listing.h"

#include <utility>

#include "rtl/loader_lock.h"
#include "rtl/name_service_sources.h"
#include "rtl/small_file.h"
#include "rtl/system_program.h"

namespace rtl {

namespace {

constexpr char kFilesSource[] = "files";

}  // namespace

ListingSource ChooseListingSource(const std::optional<std::vector<std::string>>& sources) {
  // A list such as "files" followed by another source, an empty list, or an unreadable switch all
  // fall to kProgram.
  if (sources && sources->size() == 1 && sources->front() == kFilesSource) return ListingSource::kOwnFile;
  return ListingSource::kProgram;
}

AccountListing ListingFromFile(std::optional<std::string> text) {
  if (!text) return AccountListing{ListingOutcome::kUnavailable, {}};
  return AccountListing{ListingOutcome::kListed, std::move(*text)};
}

AccountListing ListingFromRun(ProgramOutput output) {
  // Only an answered run yields text. A run that started but gave nothing usable falls through to
  // kNoAnswer below.
  switch (output.outcome) {
    case ProgramOutcome::kAnswered:
      return AccountListing{ListingOutcome::kListed, std::move(output.text)};
    case ProgramOutcome::kCannotStart:
      return AccountListing{ListingOutcome::kUnavailable, {}};
    case ProgramOutcome::kNoAnswer:
      break;
  }
  return AccountListing{ListingOutcome::kNoAnswer, {}};
}

AccountListing AccountListingText(AccountDatabase database, std::chrono::steady_clock::time_point deadline) {
  // This is checked first, so under the lock neither the switch file nor any listing is touched.
  if (UnderLoaderLock()) return AccountListing{ListingOutcome::kNoAnswer, {}};
  const bool accounts = database == AccountDatabase::kAccounts;
  const char* const name = accounts ? kAccountsDatabaseName : kGroupsDatabaseName;
  switch (ChooseListingSource(ReadNameServiceSources(kNameServiceSwitchPath, name))) {
    case ListingSource::kOwnFile:
      return ListingFromFile(ReadSmallFile(accounts ? kAccountsFilePath : kGroupsFilePath, kMaxListingBytes));
    case ListingSource::kProgram:
      // The budget spent on the other listing: too late to ask.
      if (std::chrono::steady_clock::now() >= deadline) return AccountListing{ListingOutcome::kNoAnswer, {}};
      return ListingFromRun(SystemProgramOutput(kListingProgramPath, {"getent", name}, kMaxListingBytes, deadline));
  }
  // This is reached only for a ListingSource value outside its two enumerators.
  return AccountListing{ListingOutcome::kNoAnswer, {}};
}

}  // namespace rtl
