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
// A name service that does not answer must not stall the log's choice.
inline constexpr std::chrono::milliseconds kListingTimeLimit{5000};

enum class ListingSource {
  kOwnFile,  // the file, read by the library itself
  kProgram,  // getent in a child
};

// kOwnFile when the switch names exactly one source, "files"; kProgram
// otherwise, an unknown list (nullopt) included.
ListingSource ChooseListingSource(const std::optional<std::vector<std::string>>& sources);

// The listing of `database` in the lines of /etc/passwd or /etc/group
// (account_lines.h parses them): the file itself, or getent's output
// (IsSystemProgram, exit status 0, at most kMaxListingBytes within
// kListingTimeLimit). nullopt when it cannot be had, and at once, without
// reading or starting anything, under the loader's lock (loader_lock.h).
// Never raises but std::bad_alloc.
std::optional<std::string> AccountListingText(AccountDatabase database);

}  // namespace rtl
