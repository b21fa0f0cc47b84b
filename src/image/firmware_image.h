#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "image/byte_stream.h"
#include "image/load_result.h"
#include "image/report.h"

namespace tolvane {

enum class FirmwareFormat {
  Auto,      // told by the content: ELF, Intel HEX, else S-records
  Srec,      // Motorola S-records
  IntelHex,  // Intel HEX, 16-bit segment or 32-bit linear addresses
  Elf,       // ELF32 big-endian SuperH executable, loaded by physical address
  Binary,    // raw bytes at a given address; never guessed
};

// "auto", "srec", "ihex", "elf", "bin": the names the command line takes.
std::optional<FirmwareFormat> ParseFirmwareFormat(std::string_view name);
// "S-records", "Intel HEX", "ELF", "binary".
const char* FirmwareFormatName(FirmwareFormat format);

struct FirmwareLoadOptions {
  FirmwareFormat format = FirmwareFormat::Auto;
  // Where the first byte of a binary file goes.
  uint32_t base = 0;
  // As MotLoadOptions::skipOutside, for every format.
  bool skipOutside = false;
  // As MotLoadOptions::allowNoEndRecord, for S-records and Intel HEX.
  bool allowNoEndRecord = false;
};

// ELF by its magic number; Intel HEX when, in the first 4 KiB, the first line that starts
// (after blanks) with a colon and a digit comes before any that starts with "S" and a digit;
// S-records otherwise, including a file that cannot be read.
FirmwareFormat DetectFirmwareFormat(const std::string& name);

// Loads `name` in the given format (Auto: the detected one) into `stream` over a background
// of `size` bytes of 0xFF, as LoadMotFile does: each piece of data told to `sink` as loaded,
// skipped, clipped or refused, and any failure returned, shown and leaving the stream
// empty. `formatRead`, when given, receives the format read.
LoadResult LoadFirmwareFile(const std::string& name, ByteStream& stream, std::size_t size,
                            MessageSink& sink, const FirmwareLoadOptions& options = {},
                            FirmwareFormat* formatRead = nullptr);

}  // namespace tolvane
