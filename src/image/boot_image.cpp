/*
 * Loads a boot program for CPU 0 or 1 into a stream fitted to that CPU's RAM window. It reads ELF
 * sections when options.elf is set and the file has the ELF magic, and otherwise reads S-records
 * limited to S3 data and S7 end records. The placement is then closed and any failure goes to the
 * sink; FrameBootImage prefixes the loaded image with its length.
 */
#include "image/boot_image.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/elf_file.h"
#include "image/image_pipeline.h"
#include "image/mot_image.h"

namespace tolvane {

bool ReadBootLine(TextFile& file, TextLine& line) {
  return ReadRecordLine(file, line);
}

LoadResult LoadBootFile(const std::string& name, ByteStream& stream, int cpuIndex,
                        MessageSink& sink, const BootLoadOptions& options) {
  if (cpuIndex < 0 || cpuIndex > 1) throw std::out_of_range("CpuIndex");
  Placement placement = Placement::Ram(stream, kCpus[static_cast<std::size_t>(cpuIndex)], name,
                                       sink, {options.skipOutside, options.allowNoEndRecord});
  FileFacts facts;
  LoadResult result;
  // Without options.elf, even a file with the ELF magic goes to the S-record reader.
  if (options.elf && HasElfMagic(name)) {
    result = ReadElfFile(name, "Boot File", placement, facts);
  } else {
    facts.endTypes = "S7";
    // S1 and S2 records are no boot program; S8 and S9 end no boot program.
    result = ReadSrecFile(name, "Boot File", "3", "7", placement, facts);
  }
  if (result.Ok()) result = placement.Close(facts);
  return Shown(std::move(result), sink);
}

void FrameBootImage(ByteStream& boot, ByteStream& echo) {
  if (boot.Empty()) return;
  // A copy, needed because both streams, boot included, are cleared before they are rewritten.
  const std::vector<uint8_t> image = boot.Bytes();
  const std::size_t s = image.size();
  // Big-endian; only the low 16 bits of the size go on the wire.
  const uint8_t length[2] = {static_cast<uint8_t>(s >> 8 & 0xFF), static_cast<uint8_t>(s & 0xFF)};
  for (ByteStream* stream : {&boot, &echo}) {
    stream->Clear();
    stream->Write(length, 2);
    stream->Write(image.data(), s);
  }
}

}  // namespace tolvane
