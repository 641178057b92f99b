// Which sources the C library asks for a database: the database's line of
// the name-service switch file ("passwd: files systemd"). The listing of
// the user and group databases (account_listing.h) reads the files itself
// only when they are the one source.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rtl {

inline constexpr char kNameServiceSwitchPath[] = "/etc/nsswitch.conf";
// A larger switch file is not read: its sources stay unknown.
inline constexpr std::size_t kMaxNameServiceSwitchBytes = 1u << 20;

// The sources `database` lists in the switch file text `text`, in order,
// action items ("[NOTFOUND=return]") left out and "#" starting a comment.
// nullopt (unknown) when no line names the database, more than one does,
// it names no source, or an action item is not closed.
std::optional<std::vector<std::string>> ParseNameServiceSources(std::string_view text, std::string_view database);

// ParseNameServiceSources over the file `path`; nullopt when it cannot be
// read or holds more than kMaxNameServiceSwitchBytes.
std::optional<std::vector<std::string>> ReadNameServiceSources(const std::string& path, std::string_view database);

}  // namespace rtl
