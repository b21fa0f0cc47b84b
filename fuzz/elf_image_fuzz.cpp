// ELF through the whole pipeline (firmware, and boot program in both windows): every read
// stays inside the file (ASan), the result and the image agree, a loaded piece's bytes are
// the file's bytes at its offset, and no byte of the ELF headers reaches an image unless a
// section holds it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "chip/cpu_table.h"
#include "fuzz_support.h"
#include "image/boot_image.h"
#include "image/elf_file.h"
#include "image/firmware_image.h"
#include "image/image_pipeline.h"

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string& file = fuzz::WriteInput(data, size);
  const bool skipOutside = size > 0 && (data[size - 1] & 1) != 0;

  ByteStream stream;
  fuzz::CollectingSink sink;
  const LoadResult result = LoadFirmwareFile(
      file, stream, kFlashSize, sink, {.format = FirmwareFormat::Elf, .skipOutside = skipOutside});
  fuzz::CheckResult(result, stream, sink, file, kFlashSize, true);

  ElfFile elf;
  std::string error;
  const bool opened = elf.Open(file, error);
  fuzz::Check(opened || !error.empty(), "a file that exists failed without a reason");
  fuzz::Check(!opened || !elf.Program().pieces.empty(), "opened without anything to load");
  if (opened && result.Ok()) {
    // Pieces that differ where they overlap are refused, so each one's bytes stand.
    for (const ElfPiece& piece : elf.Program().pieces) {
      if (piece.address >= kFlashSize) continue;
      const std::size_t n = std::min<std::size_t>(piece.size, kFlashSize - piece.address);
      fuzz::Check(std::equal(data + piece.offset, data + piece.offset + n,
                             stream.Bytes().begin() + piece.address),
                  "piece bytes differ from the file");
    }
  }

  for (const CpuFacts& cpu : kCpus) {
    ByteStream boot;
    fuzz::CollectingSink bootSink;
    const LoadResult b =
        LoadBootFile(file, boot, cpu.index, bootSink, {.skipOutside = skipOutside, .elf = true});
    fuzz::CheckResult(b, boot, bootSink, file, cpu.window.Size(), false);
  }
  return 0;
}
