#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "image/byte_stream.h"
#include "image/hex_text.h"
#include "image/report.h"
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

// Writes a record's n data bytes at `position`. At the first pair that is not
// hexadecimal it keeps the bytes before it, says so and returns false.
inline bool WriteRecordData(ByteStream& stream, std::size_t position, std::string_view dataText,
                            int n, const TextLine& line, MessageSink& sink) {
  // A two-digit count leaves at most 252 data bytes.
  uint8_t bytes[256] = {};
  const std::size_t want = static_cast<std::size_t>(n);
  const std::size_t good = HexBytes(dataText, want, bytes);
  stream.SetPosition(position);
  stream.Write(bytes, good);
  if (good < want) {
    sink.ShowMessage(NotHexMessage(dataText, line));
    return false;
  }
  return true;
}

}  // namespace tolvane
