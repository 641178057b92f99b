// The lines of a file, for the log benchmarks' checks before timing.
#pragma once

#include <fstream>
#include <string>
#include <vector>

namespace bench {

// The lines of `path` without their LF; empty when it cannot be read.
inline std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace bench
