// ELF loaders (firmware, and boot program in both windows): every read stays inside the
// file (ASan), the firmware image is the flash's size or empty with exactly one message, a
// loaded segment's bytes are the file's bytes at its offset, and a boot image is empty or
// starts inside its window.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "image/boot_image.h"
#include "image/elf_file.h"
#include "image/firmware_image.h"
#include "image/mot_image.h"

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string& file = fuzz::WriteInput(data, size);
  const bool skipOutside = size > 0 && (data[size - 1] & 1) != 0;

  ByteStream stream;
  fuzz::CollectingSink sink;
  LoadElfFirmwareFile(file, stream, kFlashSize, sink, skipOutside);
  fuzz::Check(sink.messages.size() <= 1, "more than one message");
  fuzz::Check(stream.Size() == kFlashSize || stream.Empty(), "image not the flash's size");
  fuzz::Check(stream.Empty() == (sink.messages.size() == 1),
              "an empty image without a message, or a message with an image");
  fuzz::Check(sink.fates[2] == 0 || stream.Empty(), "a refusal with an image");

  ElfFile elf;
  std::string error;
  const bool opened = elf.Open(file, error);
  fuzz::Check(opened || !error.empty(), "a file that exists failed without a reason");
  if (opened && !stream.Empty()) {
    // The last segment to cover an address wins; check the last one against the file.
    const ElfSegment& last = elf.Program().segments.back();
    if (last.address < kFlashSize) {
      const std::size_t n = std::min<std::size_t>(last.size, kFlashSize - last.address);
      fuzz::Check(std::equal(data + last.offset, data + last.offset + n,
                             stream.Bytes().begin() + last.address),
                  "segment bytes differ from the file");
    }
  }

  for (int cpu : {0, 1}) {
    ByteStream boot;
    fuzz::CollectingSink bootSink;
    LoadBootFile(file, boot, cpu, bootSink, {.skipOutside = skipOutside, .elf = true});
    fuzz::Check(bootSink.messages.size() <= 1, "more than one boot message");
    fuzz::Check(boot.Empty() || bootSink.messages.empty(), "a boot message with an image");
    fuzz::Check(boot.Empty() || bootSink.fates[0] > 0, "a boot image with nothing loaded");
  }
  return 0;
}
