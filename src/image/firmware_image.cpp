#include "image/firmware_image.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "image/elf_file.h"
#include "image/format_messages.h"
#include "image/hex_text.h"
#include "image/mot_image.h"
#include "image/text_file.h"

namespace tolvane {

namespace {

// At least eight digits: an Intel HEX address may run past 32 bits.
std::string Hex8(uint64_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (int i = 0; i < 8 || value != 0; ++i, value >>= 4)
    text.insert(text.begin(), kDigits[value & 15]);
  return text;
}

std::string NotFound(const std::string& name) {
  return "Not Found Firmware File [" + name + "]";
}

std::string NoData(const char* format, const std::string& name) {
  return std::string("No ") + format + " data in the Firmware File [" + name + "]";
}

// Tells `sink` what becomes of `length` bytes at `address` and returns how many of them,
// from the first, go into the flash. Nothing when the load has to stop: data outside the
// flash is only left out when asked, never dropped unseen.
std::optional<std::size_t> Place(uint64_t address, std::size_t length, bool skipOutside,
                                 MessageSink& sink) {
  const uint32_t told = static_cast<uint32_t>(address);
  if (address >= kFlashSize) {
    sink.RecordRead({told, length, skipOutside ? RecordFate::Skipped : RecordFate::Refused});
    if (skipOutside) return 0;
    return std::nullopt;
  }
  const std::size_t inside = std::min(length, static_cast<std::size_t>(kFlashSize - address));
  if (inside < length) {
    sink.RecordRead({told, length, skipOutside ? RecordFate::Clipped : RecordFate::Refused});
    if (!skipOutside) return std::nullopt;
  } else {
    sink.RecordRead({told, length, RecordFate::Loaded});
  }
  return inside;
}

// ---- Intel HEX ------------------------------------------------------------------------

std::string IntelHexMessage(const std::string& what, std::string_view dataText,
                            const TextLine& line) {
  return "Illegal Intel HEX Format (" + what + ") [" + ShownData(dataText, line) + "]";
}

struct IntelHexTally {
  uint64_t base = 0;  // from the last 02 or 04 record
  std::size_t loaded = 0;
  bool data = false;
  bool endRecord = false;
};

// Applies one line; false when loading has to stop.
bool ApplyIntelHexLine(const TextLine& line, bool firstLine, ByteStream& stream, MessageSink& sink,
                       bool skipOutside, IntelHexTally& tally) {
  const std::string_view text = RecordStart(line.Text(), firstLine);
  if (text.empty() || text[0] != ':') return true;  // blank, comment
  const std::string_view dataText = CutText(text, 10);
  if (tally.endRecord) {
    // A second file joined after the first would otherwise be dropped unseen.
    sink.ShowMessage(IntelHexMessage("after the end record", dataText, line));
    return false;
  }
  // Count, two address bytes, type, data and checksum; a two-digit count keeps it short.
  uint8_t bytes[5 + 255];
  const int count = HexByte(CutText(text, 2, 2));
  const std::size_t total = count < 0 ? 1 : static_cast<std::size_t>(count) + 5;
  if (count < 0 || HexBytes(text.substr(1), total, bytes) < total) {
    sink.ShowMessage(IntelHexMessage("not HEX char.", dataText, line));
    return false;
  }
  unsigned sum = 0;
  for (std::size_t i = 0; i < total; ++i) sum += bytes[i];
  if ((sum & 0xFF) != 0) {
    sink.ShowMessage(IntelHexMessage("checksum", dataText, line));
    return false;
  }
  const unsigned offset = unsigned(bytes[1]) << 8 | bytes[2];
  const uint8_t type = bytes[3];
  const uint8_t* data = bytes + 4;
  const auto wrongLength = [&](int want) {
    if (count == want) return false;
    sink.ShowMessage(IntelHexMessage("length:" + std::to_string(count), dataText, line));
    return true;
  };
  switch (type) {
    case 0x00: {
      tally.data = true;
      if (count == 0) return true;
      const uint64_t address = tally.base + offset;
      const std::optional<std::size_t> inside =
          Place(address, static_cast<std::size_t>(count), skipOutside, sink);
      if (!inside) {
        sink.ShowMessage(IntelHexMessage("adrs " + Hex8(address), dataText, line));
        return false;
      }
      if (*inside > 0) {
        ++tally.loaded;
        stream.SetPosition(static_cast<std::size_t>(address));
        stream.Write(data, *inside);
      }
      return true;
    }
    case 0x01:
      if (wrongLength(0)) return false;
      tally.endRecord = true;
      return true;
    case 0x02:  // extended segment address: paragraph number
      if (wrongLength(2)) return false;
      tally.base = (unsigned(data[0]) << 8 | data[1]) << 4;
      return true;
    case 0x04:  // extended linear address: upper 16 bits
      if (wrongLength(2)) return false;
      tally.base = uint64_t(unsigned(data[0]) << 8 | data[1]) << 16;
      return true;
    case 0x03:  // start segment address (CS:IP), written by objcopy for a low entry
    case 0x05:  // start linear address
      return !wrongLength(4);
    default: {
      char shown[3];
      std::snprintf(shown, sizeof shown, "%02X", type);
      sink.ShowMessage(IntelHexMessage(std::string("type ") + shown, dataText, line));
      return false;
    }
  }
}

}  // namespace

std::optional<FirmwareFormat> ParseFirmwareFormat(std::string_view name) {
  if (name == "auto") return FirmwareFormat::Auto;
  if (name == "srec") return FirmwareFormat::Srec;
  if (name == "ihex") return FirmwareFormat::IntelHex;
  if (name == "elf") return FirmwareFormat::Elf;
  if (name == "bin") return FirmwareFormat::Binary;
  return std::nullopt;
}

const char* FirmwareFormatName(FirmwareFormat format) {
  switch (format) {
    case FirmwareFormat::Auto:
      return "auto";
    case FirmwareFormat::Srec:
      return "S-records";
    case FirmwareFormat::IntelHex:
      return "Intel HEX";
    case FirmwareFormat::Elf:
      return "ELF";
    case FirmwareFormat::Binary:
      return "binary";
  }
  return "";
}

FirmwareFormat DetectFirmwareFormat(const std::string& name) {
  // A pipe could be read only once, and one nobody writes to would hold the program.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(PathFromUtf8(name), ec)) return FirmwareFormat::Srec;
  std::ifstream in(PathFromUtf8(name), std::ios::binary);
  std::string head(4096, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  if (head.starts_with("\x7F"
                       "ELF")) {
    return FirmwareFormat::Elf;
  }
  std::string_view text = head;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // The first line that looks like a record of either kind decides; blank and comment
  // lines before it do not.
  while (!text.empty()) {
    const std::size_t end = text.find_first_of("\r\n");
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    line.remove_prefix(std::min(line.size(), line.find_first_not_of(" \t")));
    if (line.size() < 2) continue;
    if (line[0] == ':' && HexDigit(line[1]) >= 0) return FirmwareFormat::IntelHex;
    if (line[0] == 'S' && line[1] >= '0' && line[1] <= '9') return FirmwareFormat::Srec;
  }
  return FirmwareFormat::Srec;
}

FirmwareFormat LoadFirmwareFile(const std::string& name, ByteStream& stream, std::size_t size,
                                MessageSink& sink, const FirmwareLoadOptions& options) {
  const FirmwareFormat format =
      options.format == FirmwareFormat::Auto ? DetectFirmwareFormat(name) : options.format;
  switch (format) {
    case FirmwareFormat::Auto:
    case FirmwareFormat::Srec:
      LoadMotFile(name, stream, size, sink, {.skipOutside = options.skipOutside});
      return FirmwareFormat::Srec;
    case FirmwareFormat::IntelHex:
      LoadIntelHexFile(name, stream, size, sink, options.skipOutside);
      break;
    case FirmwareFormat::Elf:
      LoadElfFirmwareFile(name, stream, size, sink, options.skipOutside);
      break;
    case FirmwareFormat::Binary:
      LoadBinaryFile(name, stream, size, options.base, sink, options.skipOutside);
      break;
  }
  return format;
}

void LoadIntelHexFile(const std::string& name, ByteStream& stream, std::size_t size,
                      MessageSink& sink, bool skipOutside) {
  stream.Clear();
  TextFile file;
  if (!file.Open(name)) {
    sink.ShowMessage(NotFound(name));
    return;
  }
  stream.Fill(0xFF, size);
  TextLine line;
  IntelHexTally tally;
  for (bool first = true; ReadRecordLine(file, line); first = false) {
    if (!ApplyIntelHexLine(line, first, stream, sink, skipOutside, tally)) {
      // Half a firmware must not look like a loaded one.
      stream.Clear();
      return;
    }
  }
  if (file.Failed()) {
    stream.Clear();
    sink.ShowMessage(NotFound(name));
  } else if (tally.loaded == 0) {
    // Nothing to write would pass for blank flash: a write would erase the chip.
    stream.Clear();
    sink.ShowMessage(NoData("Intel HEX", name));
  } else if (!tally.endRecord) {
    sink.ShowWarning(NoEndRecordWarning("01", "Firmware File", name));
  }
}

void LoadElfFirmwareFile(const std::string& name, ByteStream& stream, std::size_t size,
                         MessageSink& sink, bool skipOutside) {
  stream.Clear();
  ElfFile file;
  std::string error;
  if (!file.Open(name, error)) {
    sink.ShowMessage(error.empty() ? NotFound(name) : error);
    return;
  }
  stream.Fill(0xFF, size);
  std::size_t loaded = 0;
  for (const ElfSegment& segment : file.Program().segments) {
    const std::optional<std::size_t> inside =
        Place(segment.address, segment.size, skipOutside, sink);
    if (!inside) {
      stream.Clear();
      sink.ShowMessage("Illegal ELF Format (adrs " + Hex8(segment.address) + ") [" + name + "]");
      return;
    }
    if (*inside == 0) continue;
    stream.SetPosition(segment.address);
    if (!file.CopySegment(segment, 0, static_cast<uint32_t>(*inside), stream)) {
      stream.Clear();
      sink.ShowMessage(NotFound(name));
      return;
    }
    ++loaded;
  }
  if (loaded == 0) {
    stream.Clear();
    sink.ShowMessage(NoData("ELF", name));
  }
}

void LoadBinaryFile(const std::string& name, ByteStream& stream, std::size_t size, uint32_t base,
                    MessageSink& sink, bool skipOutside) {
  stream.Clear();
  TextFile probe;  // only a regular file
  std::filebuf file;
  if (!probe.Open(name) || !file.open(PathFromUtf8(name), std::ios::in | std::ios::binary)) {
    sink.ShowMessage(NotFound(name));
    return;
  }
  const std::streamoff end = file.pubseekoff(0, std::ios::end, std::ios::in);
  if (end < 0 || file.pubseekpos(0, std::ios::in) != std::streampos(0)) {
    sink.ShowMessage(NotFound(name));
    return;
  }
  const uint64_t length = static_cast<uint64_t>(end);
  if (length == 0) {
    sink.ShowMessage(NoData("binary", name));
    return;
  }
  const std::optional<std::size_t> inside = Place(
      base, static_cast<std::size_t>(std::min<uint64_t>(length, SIZE_MAX)), skipOutside, sink);
  if (!inside) {
    sink.ShowMessage("The Firmware File does not fit the flash (" + std::to_string(length) +
                     " bytes at " + Hex8(base) + ") [" + name + "]");
    return;
  }
  if (*inside == 0) {
    sink.ShowMessage(NoData("binary", name));
    return;
  }
  stream.Fill(0xFF, size);
  stream.SetPosition(base);
  uint8_t buffer[16 * 1024];
  for (std::size_t left = *inside; left > 0;) {
    const std::size_t chunk = std::min(left, sizeof buffer);
    if (file.sgetn(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(chunk)) !=
        static_cast<std::streamsize>(chunk)) {
      stream.Clear();
      sink.ShowMessage(NotFound(name));
      return;
    }
    stream.Write(buffer, chunk);
    left -= chunk;
  }
}

}  // namespace tolvane
