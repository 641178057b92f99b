/*
 * Finds a database's sources in name-service switch text. The text is cut at each newline,
 * including a last line without one. Everything from '#' is dropped, and the name before the colon
 * is compared with its blanks trimmed. SourceWords then splits what follows the colon.
 * ReadNameServiceSources feeds this parser the file's text.
 */
#include "rtl/name_service_sources.h"

#include "rtl/small_file.h"

namespace rtl {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// The words of `line` (comment cut off), action items dropped; nullopt when
// an action item is not closed on the line.
std::optional<std::vector<std::string>> SourceWords(std::string_view line) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < line.size()) {
    if (IsBlank(line[at])) {
      ++at;
    } else if (line[at] == '[') {
      // Everything up to the first ']' is skipped, so "[NOTFOUND=return]" leaves no word.
      const std::size_t close = line.find(']', at);
      if (close == std::string_view::npos) return std::nullopt;
      at = close + 1;
    } else {
      std::size_t end = at;
      while (end < line.size() && !IsBlank(line[end]) && line[end] != '[') ++end;
      words.emplace_back(line.substr(at, end - at));
      at = end;
    }
  }
  return words;
}

}  // namespace

std::optional<std::vector<std::string>> ParseNameServiceSources(std::string_view text, std::string_view database) {
  std::optional<std::vector<std::string>> found;
  bool named = false;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // With no '#', find answers npos and the whole line is kept.
    line = line.substr(0, line.find('#'));
    std::size_t name_start = 0;
    while (name_start < line.size() && IsBlank(line[name_start])) ++name_start;
    const std::size_t colon = line.find(':', name_start);
    // A line without a colon names no database and is ignored.
    if (colon == std::string_view::npos) continue;
    std::string_view name = line.substr(name_start, colon - name_start);
    while (!name.empty() && IsBlank(name.back())) name.remove_suffix(1);
    if (name != database) continue;
    // Two lines for one database: which one counts is no evidence to rely on.
    if (named) return std::nullopt;
    named = true;
    found = SourceWords(line.substr(colon + 1));
    // For example, "passwd: files [NOTFOUND=return] systemd" gives files, systemd, while "passwd:"
    // alone gives nullopt.
    if (found && found->empty()) found.reset();
  }
  return found;
}

std::optional<std::vector<std::string>> ReadNameServiceSources(const std::string& path, std::string_view database) {
  const std::optional<std::string> text = ReadSmallFile(path, kMaxNameServiceSwitchBytes);
  if (!text) return std::nullopt;
  return ParseNameServiceSources(*text, database);
}

}  // namespace rtl
