#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "image/byte_stream.h"
#include "image/image_pipeline.h"
#include "image/load_result.h"
#include "image/report.h"
#include "image/text_file.h"

namespace tolvane {

struct MotLoadOptions {
  // A record whose address lies outside 0..kFlashSize-1 is left out and told to the sink
  // as skipped, and one that runs past kFlashSize loaded up to it and told as clipped,
  // instead of ending the load with the address message.
  bool skipOutside = false;
  // A file without an S7/S8/S9 record loads (srec_cat -data-only writes none); otherwise
  // it is refused as maybe cut short.
  bool allowNoEndRecord = false;
};

// Reads the S1/S2/S3 records of `name` into `stream` over a background of `size` bytes of
// 0xFF. Each data record is told to `sink` as loaded, skipped, clipped or refused. Any
// failure is returned, shown in the sink's message box, and leaves the stream empty.
LoadResult LoadMotFile(const std::string& name, ByteStream& stream, std::size_t size,
                       MessageSink& sink, const MotLoadOptions& options = {});

// The S-record parser of both loaders: the data records of the types in `dataTypes` go to
// `placement` (other data types are only counted for S5/S6), and the end records of the
// types in `endTypes` count as the file's end.
LoadResult ReadSrecFile(const std::string& name, const char* role, std::string_view dataTypes,
                        std::string_view endTypes, Placement& placement, FileFacts& facts);

// The line reader of both loaders (ReadRecordLine).
bool ReadMotLine(TextFile& file, TextLine& line);

}  // namespace tolvane
