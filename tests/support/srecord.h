#pragma once

// S-record text for test files, and data to put in it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::test {

// One S1, S2 or S3 record (`type` 1, 2 or 3 picks the address width) with its
// checksum and no line end.
std::string SRecord(int type, uint32_t address, const std::vector<uint8_t>& data);

// `data` from `address` on as records of up to `perRecord` bytes, each followed by
// `lineEnd`.
std::string SRecords(int type, uint32_t address, const std::vector<uint8_t>& data,
                     std::string_view lineEnd = "\r\n", std::size_t perRecord = 32);

// Bytes that differ from their neighbours: seed, seed + 7, seed + 14, ...
std::vector<uint8_t> Pattern(std::size_t size, uint8_t seed);

}  // namespace tolvane::test
