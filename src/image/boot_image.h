#pragma once

#include <cstdint>
#include <string>

#include "chip/cpu_table.h"
#include "image/byte_stream.h"
#include "image/load_result.h"
#include "image/report.h"
#include "image/text_file.h"

namespace tolvane {

struct BootLoadOptions {
  // Records outside the window are left out even when others lie inside it, instead of
  // failing the load.
  bool skipOutside = false;
  // An ELF file (told by its magic number) is read by its sections, placed by load
  // address; the entry address is told as an S7 record's is.
  bool elf = false;
  // A file without an S7 record loads; otherwise it is refused as maybe cut short.
  bool allowNoEndRecord = false;
};

// Reads the S3 records of `name` that fall into the CPU's RAM window into `stream`
// (offset = address - low). Addresses between records read 0x00. Each S3 record is told to
// `sink` as loaded or skipped, the S7 record's address as the entry. Any failure is
// returned, shown in the sink's message box (except a file with nothing in the window,
// which Start refuses, and one without end record, a front end's question), and leaves
// the stream empty. A cpuIndex other than 0 or 1 throws std::out_of_range.
LoadResult LoadBootFile(const std::string& name, ByteStream& stream, int cpuIndex,
                        MessageSink& sink, const BootLoadOptions& options = {});

// The line reader of both loaders (ReadRecordLine).
bool ReadBootLine(TextFile& file, TextLine& line);

// Replaces both streams with the framed image of `boot`'s bytes: two big-endian
// length bytes, then the image. Does nothing when `boot` is empty.
void FrameBootImage(ByteStream& boot, ByteStream& echo);

}  // namespace tolvane
