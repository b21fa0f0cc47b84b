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
  // as skipped, instead of ending the load with the address message.
  bool skipOutside = false;
};

// Reads the S1/S2/S3 records of `name` into `stream` over a background of `size`
// bytes of 0xFF. Each record with a good count and a hexadecimal address is told to `sink`
// as loaded, skipped or refused. Failures go to `sink`: after a bad record the stream keeps
// what was read; a file that cannot be opened or read to its end, or that holds no data
// record to load, leaves it empty.
void LoadMotFile(const std::string& name, ByteStream& stream, std::size_t size, MessageSink& sink,
                 const MotLoadOptions& options = {});

// Takes the next line of a firmware file into `line`: up to a line feed (not part of the
// line) or the end of the text, every carriage return dropped, so CR LF, LF-only and mixed
// files read alike. False, with `line` empty, when the text was already used up.
bool ReadMotLine(TextFile& file, TextLine& line);

}  // namespace tolvane
