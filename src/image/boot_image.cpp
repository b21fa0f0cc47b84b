#include "image/boot_image.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "image/elf_file.h"
#include "image/format_messages.h"
#include "image/hex_text.h"

namespace tolvane {

namespace {

// What the lines read so far add up to.
struct BootTally {
  std::size_t dataRecords = 0;  // S1/S2/S3 lines, what an S5/S6 count counts
  std::size_t loaded = 0;
  std::size_t bytesOutside = 0;
  // Nothing follows the last end record or count record: had the file been cut after it,
  // that record would be missing too.
  bool endRecord = false;
};

// Applies one line; false when loading has to stop.
bool ApplyLine(const TextLine& line, bool firstLine, const BootWindowRange& window,
               ByteStream& stream, MessageSink& sink, BootTally& tally) {
  const std::string_view text = RecordStart(line.Text(), firstLine);
  if (text.size() < 2 || text[0] != 'S') return true;
  const char type = text[1];
  // S1 and S2 records are no boot program, but an S5 count counts them.
  if (type == '1' || type == '2') ++tally.dataRecords;
  if (type != '3' && type != '5' && type != '6' && type != '7') return true;

  const std::optional<CheckedRecord> record =
      CheckRecord(text, AddressBytes(type), type == '3', tally.dataRecords, line, sink);
  if (!record) return false;
  if (type == '5' || type == '6') {
    tally.endRecord = true;
    return true;
  }
  if (type == '7') {
    tally.endRecord = true;
    sink.EntryRead(record->address);
    return true;
  }

  ++tally.dataRecords;
  tally.endRecord = false;
  const uint32_t address = record->address;
  const std::size_t length = record->length;
  if (address < window.low || address > window.high) {
    tally.bytesOutside += length;
    sink.RecordRead({address, length, RecordFate::Skipped});
    return true;
  }
  sink.RecordRead({address, length, RecordFate::Loaded});
  ++tally.loaded;
  // Addresses no record covers read 0x00, the stream's gap fill. A record running past the
  // top of the window still lands at its offset; the image just grows.
  WriteRecordData(stream, address - window.low, record->dataText, length);
  return true;
}

std::string Hex8(uint32_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text(8, '0');
  for (int i = 7; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = kDigits[value & 15];
  return text;
}

// The loadable segments of an ELF boot program, with the same checks as S3 records.
void LoadBootElf(const std::string& name, ByteStream& stream, int cpuIndex, MessageSink& sink,
                 const BootLoadOptions& options) {
  const BootWindowRange& window = BootWindow[cpuIndex];
  ElfFile file;
  std::string error;
  if (!file.Open(name, error)) {
    sink.ShowMessage(error.empty() ? "Not Found Boot File [" + name + "]" : error);
    return;
  }
  sink.EntryRead(file.Program().entry);
  std::size_t loaded = 0;
  std::size_t bytesOutside = 0;
  for (const ElfSegment& segment : file.Program().segments) {
    if (segment.address < window.low || segment.address > window.high) {
      bytesOutside += segment.size;
      sink.RecordRead({segment.address, segment.size, RecordFate::Skipped});
      continue;
    }
    sink.RecordRead({segment.address, segment.size, RecordFate::Loaded});
    ++loaded;
    stream.SetPosition(segment.address - window.low);
    if (!file.CopySegment(segment, 0, segment.size, stream)) {
      stream.Clear();
      sink.ShowMessage("Not Found Boot File [" + name + "]");
      return;
    }
  }
  if (loaded > 0 && bytesOutside > 0 && !options.skipOutside) {
    stream.Clear();
    sink.ShowMessage(OutsideWindowMessage(bytesOutside, cpuIndex));
  }
}

}  // namespace

bool ReadBootLine(TextFile& file, TextLine& line) {
  return ReadRecordLine(file, line);
}

void LoadBootFile(const std::string& name, ByteStream& stream, int cpuIndex, MessageSink& sink,
                  const BootLoadOptions& options) {
  if (cpuIndex < 0 || cpuIndex > 1) throw std::out_of_range("CpuIndex");
  const BootWindowRange& window = BootWindow[cpuIndex];
  stream.Clear();
  if (options.elf && HasElfMagic(name)) {
    LoadBootElf(name, stream, cpuIndex, sink, options);
    return;
  }
  TextFile file;
  if (!file.Open(name)) {
    sink.ShowMessage("Not Found Boot File [" + name + "]");
    return;
  }
  TextLine line;
  BootTally tally;
  for (bool first = true; ReadBootLine(file, line); first = false) {
    if (!ApplyLine(line, first, window, stream, sink, tally)) {
      // Half a boot program must not look like a loaded one.
      stream.Clear();
      return;
    }
  }
  if (file.Failed()) {
    stream.Clear();
    sink.ShowMessage("Not Found Boot File [" + name + "]");
  } else if (tally.loaded > 0 && tally.bytesOutside > 0 && !options.skipOutside) {
    // Part of the program would be missing: usually a program linked for the other CPU.
    stream.Clear();
    sink.ShowMessage(OutsideWindowMessage(tally.bytesOutside, cpuIndex));
  } else if (tally.loaded > 0 && !tally.endRecord) {
    sink.ShowWarning(NoEndRecordWarning("S7", "Boot File", name));
  }
}

std::string OutsideWindowMessage(std::size_t bytes, int cpuIndex) {
  const BootWindowRange& window = BootWindow[cpuIndex];
  return std::to_string(bytes) +
         (bytes == 1 ? " byte of the Boot File lies" : " bytes of the Boot File lie") +
         " outside " + Hex8(window.low) + "-" + Hex8(window.high) +
         (cpuIndex == 0 ? " (SH7047)" : " (SH7144)") + ": is the CPU right?";
}

void FrameBootImage(ByteStream& boot, ByteStream& echo) {
  if (boot.Empty()) return;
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
