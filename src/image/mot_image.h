#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "image/byte_stream.h"
#include "image/report.h"
#include "image/text_file.h"

namespace tolvane {

inline constexpr std::size_t kFlashSize = 0x40000;

struct MotLoadOptions {
  // A record whose address lies outside 0..kFlashSize-1 is left out and told to the sink
  // as skipped, and one that runs past kFlashSize loaded up to it and told as clipped,
  // instead of ending the load with the address message.
  bool skipOutside = false;
};

// Reads the S1/S2/S3 records of `name` into `stream` over a background of `size`
// bytes of 0xFF. Each checked data record is told to `sink` as loaded, skipped, clipped or
// refused. Failures go to `sink` and leave the stream empty: a bad record (count, address,
// digits, checksum), an S5/S6 count that is not the number of data records before it, a
// file that cannot be opened or read to its end, or one with no data record to load. A
// file with data but no S7/S8/S9 record loads with a warning.
void LoadMotFile(const std::string& name, ByteStream& stream, std::size_t size, MessageSink& sink,
                 const MotLoadOptions& options = {});

// The line reader of both loaders (ReadRecordLine).
bool ReadMotLine(TextFile& file, TextLine& line);

}  // namespace tolvane
