#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "image/hex_text.h"
#include "image/load_result.h"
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

inline std::string ChecksumMessage(std::string_view dataText, const TextLine& line) {
  return "Illegal S Format (checksum) [" + ShownData(dataText, line) + "]";
}

// An S5/S6 record whose count is not the number of data records before it: the file lost
// (or gained) records.
inline std::string CountMessage(uint32_t count, std::size_t records, std::string_view text,
                                const TextLine& line) {
  return "Illegal S Format (count " + std::to_string(count) + ", records " +
         std::to_string(records) + ") [" + ShownData(text, line) + "]";
}

// Address bytes of the record types the loaders read: S1/S5/S9 two, S2/S6/S8 three,
// S3/S7 four; 0 for the rest (S0, S4, anything else).
inline int AddressBytes(char type) {
  switch (type) {
    case '1':
    case '5':
    case '9':
      return 2;
    case '2':
    case '6':
    case '8':
      return 3;
    case '3':
    case '7':
      return 4;
    default:
      return 0;
  }
}

enum class SumCheck { Good, NotHex, Bad };

// Checks the `count` bytes after a record's count digits (address, data, checksum): all
// there as hexadecimal digits, and the count byte and all of them summing to 0xFF.
inline SumCheck CheckRecordSum(std::string_view record, int count) {
  const std::string_view digits = CutText(record, 3);
  unsigned sum = 0;
  for (int i = 0; i <= count; ++i) {
    const int b = HexByte(digits.substr(std::min<std::size_t>(2 * i, digits.size()), 2));
    if (b < 0) return SumCheck::NotHex;
    sum += static_cast<unsigned>(b);
  }
  return (sum & 0xFF) == 0xFF ? SumCheck::Good : SumCheck::Bad;
}

// A record whose length, address and checksum were found good.
struct CheckedRecord {
  uint32_t address = 0;
  std::size_t length = 0;  // data bytes
  std::string_view dataText;
};

// Reads the fields of record `text`, of a type with `addressBytes` address bytes (a data
// record carries at least one byte), and checks them. Says what is wrong in `failure` and
// returns nothing when a field is bad; an S5/S6 record is also checked against
// `dataRecords`.
inline std::optional<CheckedRecord> CheckRecord(std::string_view text, int addressBytes, bool data,
                                                std::size_t dataRecords, const TextLine& line,
                                                LoadKind& kind, std::string& failure) {
  const std::string_view addressText = CutText(text, 5, 2 * addressBytes);
  const std::string_view dataText = CutText(text, 5 + 2 * addressBytes);
  const int count = static_cast<int>(HexValue(CutText(text, 3, 2)).value_or(0));
  const int n = count - addressBytes - 1;
  if (data ? n <= 0 : n < 0) {
    kind = LoadKind::Length;
    failure = LengthMessage(count, dataText, line);
    return std::nullopt;
  }
  const std::optional<uint32_t> address = HexValue(addressText);
  if (!address) {
    kind = LoadKind::Address;
    failure = AddressMessage(addressText, dataText, line);
    return std::nullopt;
  }
  switch (CheckRecordSum(text, count)) {
    case SumCheck::Good:
      break;
    case SumCheck::NotHex:
      kind = LoadKind::NotHex;
      failure = NotHexMessage(dataText, line);
      return std::nullopt;
    case SumCheck::Bad:
      kind = LoadKind::Checksum;
      failure = ChecksumMessage(dataText, line);
      return std::nullopt;
  }
  if ((text[1] == '5' || text[1] == '6') && *address != dataRecords) {
    kind = LoadKind::Count;
    failure = CountMessage(*address, dataRecords, text, line);
    return std::nullopt;
  }
  return CheckedRecord{*address, static_cast<std::size_t>(n), dataText};
}

}  // namespace tolvane
