#pragma once

#include <string>
#include <string_view>

#include "image/text_file.h"

namespace tolvane {

// The loaders' complaints about a record. The data text is shown as kept; a line too long
// to keep in full says so with a trailing "...".
inline std::string ShownData(std::string_view dataText, const TextLine& line) {
  std::string shown(dataText);
  if (line.Cut()) shown += "...";
  return shown;
}

inline std::string LengthMessage(int count, std::string_view dataText, const TextLine& line) {
  return "Illegal S Format (length:" + std::to_string(count) + ") [" + ShownData(dataText, line) +
         "]";
}

inline std::string AddressMessage(std::string_view addressText, std::string_view dataText,
                                  const TextLine& line) {
  return "Illegal S Format (adrs " + std::string(addressText) + ") [" + ShownData(dataText, line) +
         "]";
}

inline std::string NotHexMessage(std::string_view dataText, const TextLine& line) {
  return "Illegal S Format (not HEX char.) [" + ShownData(dataText, line) + "]";
}

}  // namespace tolvane
