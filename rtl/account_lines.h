// The user and group databases as text: the lines of /etc/passwd and
// /etc/group, and what `getent passwd` / `getent group` print. A listing
// is read strictly: a line that is not a well-formed entry makes the whole
// listing unusable, since skipping it could hide an account.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "rtl/env.h"

namespace rtl {

// The most bytes of one line: as the database calls' largest buffer
// (database_walk.h's kMaxDatabaseBuffer).
inline constexpr std::size_t kMaxListingLine = 1u << 20;

// "name:password:uid:gid:gecos:home:shell": seven fields, a name, and
// decimal ids that fit 32 bits; nullopt otherwise.
std::optional<UserRecord> ParsePasswdLine(std::string_view line);

// "name:password:gid:member,member": four fields, a name and a decimal gid
// that fits 32 bits; empty member names are no members. nullopt otherwise.
std::optional<GroupRecord> ParseGroupLine(std::string_view line);

// What the account listing `text` says of the primary group `gid`: the
// uids of its accounts, in order, stopping after `max_answers`. As the C
// library reads the files, blanks starting a line are skipped, and a line
// then empty or starting with "#" is no entry. nullopt when a line is malformed or longer
// than kMaxListingLine, when more than `max_entries` entries come before
// `max_answers` answers, or when the listing is read to its end without
// the account `own` (matched by uid and name; no condition when nullopt).
std::optional<std::vector<std::uint32_t>> PrimaryGroupAccountsInListing(std::string_view text, std::uint32_t gid,
                                                                        const std::optional<UserRecord>& own,
                                                                        std::size_t max_answers,
                                                                        std::size_t max_entries);

// As PrimaryGroupAccountsInListing for the group listing `text`: the
// entries that carry `gid`; `own` (matched by gid and name) must be met.
std::optional<std::vector<GroupRecord>> GroupEntriesInListing(std::string_view text, std::uint32_t gid,
                                                              const std::optional<GroupRecord>& own,
                                                              std::size_t max_answers, std::size_t max_entries);

}  // namespace rtl
