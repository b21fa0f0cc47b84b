#pragma once

// Looking into what a program printed.

#include <sstream>
#include <string>
#include <vector>

namespace tolvane::test {

// `text` cut at its line ends, without them.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace tolvane::test
