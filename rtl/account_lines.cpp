/*
 * Parses passwd and group lines strictly, and answers from a whole listing which entries carry a
 * given group id. Fields splits a line into an exact number of colon-separated fields, and ParseId
 * reads a decimal id that fits 32 bits; the two line parsers build records from them. WalkListing
 * drives both listing queries. It skips blank and comment lines, and rejects the whole listing on
 * a malformed or overlong line or on too many entries. It feeds each parsed entry to a callback
 * that collects answers and reports whether the caller's own entry was met.
 */
#include "rtl/account_lines.h"

#include <limits>
#include <string>
#include <utility>

namespace rtl {

namespace {

constexpr std::size_t kPasswdFields = 7;
constexpr std::size_t kGroupFields = 4;

// The fields of `line` split at ':'; empty when their number is not `count`.
std::vector<std::string_view> Fields(std::string_view line, std::size_t count) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = line.find(':', start);
    // When the field about to be read is the last one, the rest of the line is taken whole, so a
    // further colon means too many fields. For "root:x:0:0:r:/root:/bin/sh" with count 7, six
    // fields end at colons and the seventh is "/bin/sh".
    if (fields.size() + 1 == count) {
      if (colon != std::string_view::npos) return {};
      fields.push_back(line.substr(start));
      return fields;
    }
    // The line ran out of colons before `count` fields were read, as in "a:b:c" for a group line.
    if (colon == std::string_view::npos) return {};
    fields.push_back(line.substr(start, colon - start));
    start = colon + 1;
  }
}

// The C locale's white space, as the C library's files parser skips it.
bool IsLeadingBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// Only plain digits are accepted: a sign or blank fails, and leading zeros are allowed, so "007"
// gives 7.
std::optional<std::uint32_t> ParseId(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after every digit, so the 64-bit value never overflows: "4294967295" passes and
    // "4294967296" fails.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// Walks the entries of `text` with `parse`, handing each to `take` (which
// answers whether it was an answer and whether it is the own entry).
template <class Parse, class Take>
bool WalkListing(std::string_view text, std::size_t max_answers, std::size_t max_entries, bool expects_own, Parse parse,
                 Take take) {
  std::size_t answers = 0;
  std::size_t entries = 0;
  bool met_own = false;
  std::size_t start = 0;
  // With `max_answers` 0 no line is read at all, and the walk counts as complete.
  while (start < text.size() && answers < max_answers) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // After a last line without a newline, `start` passes the end and the loop stops.
    start = end + 1;
    // The length is checked before leading blanks are stripped, so blanks count toward the limit.
    if (line.size() > kMaxListingLine) return false;
    // As the C library reads the files: blanks before an entry are skipped,
    // and a line then empty or starting with '#' is no entry.
    std::size_t first = 0;
    while (first < line.size() && IsLeadingBlank(line[first])) ++first;
    line.remove_prefix(first);
    if (line.empty() || line.front() == '#') continue;
    auto entry = parse(line);
    if (!entry) return false;
    // Checked only after a successful parse: `max_entries` entries pass, and the next one fails
    // the listing.
    if (entries == max_entries) return false;
    ++entries;
    const auto [answer, own] = take(*entry);
    answers += answer ? 1 : 0;
    met_own = met_own || own;
  }
  // Stopped at `max_answers`: the rest is not needed, as in the walk.
  if (answers == max_answers) return true;
  // The listing was read to its end, so the caller's own entry must have been among its entries
  // when one was given.
  return met_own || !expects_own;
}

}  // namespace

std::optional<UserRecord> ParsePasswdLine(std::string_view line) {
  const std::vector<std::string_view> fields = Fields(line, kPasswdFields);
  // The password, gecos and shell fields are split off but not kept.
  if (fields.empty() || fields[0].empty()) return std::nullopt;
  const std::optional<std::uint32_t> uid = ParseId(fields[2]);
  const std::optional<std::uint32_t> gid = ParseId(fields[3]);
  if (!uid || !gid) return std::nullopt;
  return UserRecord{std::string(fields[0]), std::string(fields[5]), *uid, *gid};
}

std::optional<GroupRecord> ParseGroupLine(std::string_view line) {
  const std::vector<std::string_view> fields = Fields(line, kGroupFields);
  if (fields.empty() || fields[0].empty()) return std::nullopt;
  const std::optional<std::uint32_t> gid = ParseId(fields[2]);
  if (!gid) return std::nullopt;
  GroupRecord group{std::string(fields[0]), *gid, {}};
  std::string_view members = fields[3];
  // Empty names are skipped: "a,,b" gives a and b, and "a," gives only a.
  while (!members.empty()) {
    const std::size_t comma = members.find(',');
    const std::string_view member = members.substr(0, comma);
    if (!member.empty()) group.members.emplace_back(member);
    if (comma == std::string_view::npos) break;
    members.remove_prefix(comma + 1);
  }
  return group;
}

std::optional<std::vector<std::uint32_t>> PrimaryGroupAccountsInListing(std::string_view text, std::uint32_t gid,
                                                                        const std::optional<UserRecord>& own,
                                                                        std::size_t max_answers,
                                                                        std::size_t max_entries) {
  std::vector<std::uint32_t> uids;
  const bool complete =
      WalkListing(text, max_answers, max_entries, own.has_value(), ParsePasswdLine, [&](const UserRecord& account) {
        const bool answer = account.gid == gid;
        if (answer) uids.push_back(account.uid);
        // The own account matches by both uid and name, whatever its group.
        return std::pair{answer, own && own->uid == account.uid && own->name == account.name};
      });
  if (!complete) return std::nullopt;
  return uids;
}

std::optional<std::vector<GroupRecord>> GroupEntriesInListing(std::string_view text, std::uint32_t gid,
                                                              const std::optional<GroupRecord>& own,
                                                              std::size_t max_answers, std::size_t max_entries) {
  std::vector<GroupRecord> entries;
  const bool complete =
      WalkListing(text, max_answers, max_entries, own.has_value(), ParseGroupLine, [&](GroupRecord& entry) {
        // This is computed before the move below, which may empty `entry.name`.
        const bool is_own = own && own->gid == entry.gid && own->name == entry.name;
        const bool answer = entry.gid == gid;
        if (answer) entries.push_back(std::move(entry));
        return std::pair{answer, is_own};
      });
  if (!complete) return std::nullopt;
  return entries;
}

}  // namespace rtl
