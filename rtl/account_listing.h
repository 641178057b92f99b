// The whole user or group database as text, read where no walk of the
// host can move the position: the C library's listing (setpwent/getpwent_r,
// setgrent/getgrent_r) has one position per process, shared with the host
// (database_walk.h). When the name-service switch names the files as the
// database's one source, the file is read through a descriptor of the
// library's own; otherwise `getent` lists the database in a child of the
// library's own, whose position nobody else moves.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "rtl/system_program.h"

namespace rtl {

enum class AccountDatabase { kAccounts, kGroups };

inline constexpr char kAccountsFilePath[] = "/etc/passwd";
inline constexpr char kGroupsFilePath[] = "/etc/group";
inline constexpr char kListingProgramPath[] = "/usr/bin/getent";
// The databases' names in the switch file and for getent.
inline constexpr char kAccountsDatabaseName[] = "passwd";
inline constexpr char kGroupsDatabaseName[] = "group";
// A listing of more bytes gives nothing: 65536 entries of 512 bytes.
inline constexpr std::size_t kMaxListingBytes = 32u << 20;
// A name service that does not answer must not stall the log's choice:
// the listings of one question (both databases) share this budget.
inline constexpr std::chrono::milliseconds kListingTimeLimit{5000};

enum class ListingSource {
  kOwnFile,  // the file, read by the library itself
  kProgram,  // getent in a child
};

// kOwnFile when the switch names exactly one source, "files"; kProgram
// otherwise, an unknown list (nullopt) included.
ListingSource ChooseListingSource(const std::optional<std::vector<std::string>>& sources);

// Where a listing came from, and so what a question may make of it.
enum class ListingOutcome {
  kListed,       // `text` is the whole listing
  kUnavailable,  // the file could not be read, or getent could not be
                 // started at all: only the C library's listing is left
  kNoAnswer,     // getent started and gave nothing to trust by the
                 // deadline (or the deadline had passed, or the loader's
                 // lock is held): no evidence, and nothing else is asked
};

struct AccountListing {
  ListingOutcome outcome = ListingOutcome::kUnavailable;
  std::string text;  // the listing when kListed, else empty
};

// The listing of the file's text as read (nullopt: it could not be read).
AccountListing ListingFromFile(std::optional<std::string> text);
// The listing of a run of getent: its output only when it answered.
AccountListing ListingFromRun(ProgramOutput output);

// The listing of `database` in the lines of /etc/passwd or /etc/group
// (account_lines.h parses them): the file itself, or getent's output
// (IsSystemProgram, exit status 0, at most kMaxListingBytes by `deadline`;
// not started once the deadline has passed). kNoAnswer at once, without
// reading or starting anything, under the loader's lock (loader_lock.h).
// The caller takes `deadline` once for all the listings of one question.
// Never raises but std::bad_alloc.
AccountListing AccountListingText(AccountDatabase database, std::chrono::steady_clock::time_point deadline);

// What a database question answers from `listing`: `parse(text)` when it
// was listed; `walk()` (the C library's listing, which no deadline bounds)
// only when it was unavailable; nullopt, no evidence, when it started and
// did not answer.
template <class Answer, class Parse, class Walk>
std::optional<Answer> AnswerFromListing(const AccountListing& listing, Parse parse, Walk walk) {
  switch (listing.outcome) {
    case ListingOutcome::kListed:
      return parse(listing.text);
    case ListingOutcome::kUnavailable:
      return walk();
    case ListingOutcome::kNoAnswer:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace rtl
