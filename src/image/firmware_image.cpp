/*
 * Loads a firmware image into a flash-sized stream from S-records, Intel HEX, ELF or a raw binary
 * file, with the format chosen by the caller or detected from the file's first bytes. Each reader
 * hands its data to a Placement as records. When reading succeeds, the placement is closed with
 * the FileFacts the reader filled, and Shown reports any failure to the sink. The Intel HEX parser
 * is driven one line at a time by ReadTextRecords and keeps the extended address base between
 * lines, so 02 and 04 records apply to the data records that follow them.
 */
#include "image/firmware_image.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/elf_file.h"
#include "image/hex_text.h"
#include "image/image_pipeline.h"
#include "image/mot_image.h"
#include "image/text_file.h"
#include "image/text_records.h"

namespace tolvane {

namespace {

constexpr const char* kRole = "Firmware File";
constexpr std::string_view kIntelHexPrefix = "Illegal Intel HEX Format";

class IntelHexParser final : public TextRecordParser {
 public:
  IntelHexParser(Placement& placement, FileFacts& facts) : placement_(placement), facts_(facts) {}

  std::string_view Prefix() const override { return kIntelHexPrefix; }

  LineKind Apply(std::string_view text, const TextLine& line, uint64_t number, bool /*inData*/,
                 LoadResult& failure) override {
    if (text[0] != ':') return LineKind::NotARecord;  // a comment, or a damaged record
    const std::string_view dataText = CutText(text, 10);
    const auto fail = [&](LoadKind kind, const std::string& what) {
      failure = {kind, placement_.At(number), Message(what, dataText, line)};
      return LineKind::Failed;
    };
    if (facts_.endRecord) {
      // A second file joined after the first would otherwise be dropped unseen.
      return fail(LoadKind::AfterEndRecord, "after the end record");
    }
    // Count, two address bytes, type, data and checksum; a two-digit count keeps it short.
    uint8_t bytes[5 + 255];
    // The count is the two hex digits after the colon; a negative count means they are not hex.
    const int count = HexByte(CutText(text, 2, 2));
    const std::size_t total = count < 0 ? 1 : static_cast<std::size_t>(count) + 5;
    // All count + 5 bytes after the colon must decode; a short line fails as not hex, just as a
    // bad digit does.
    if (count < 0 || HexBytes(text.substr(1), total, bytes) < total) {
      return fail(LoadKind::NotHex, "not HEX char.");
    }
    // Every byte, checksum included, must sum to 0 modulo 256. Example: in :0300300002337A1E, the
    // bytes 0x03+0x00+0x30+0x00+0x02+0x33+0x7A sum to 0xE2, and adding the checksum 0x1E gives
    // 0x100.
    unsigned sum = 0;
    for (std::size_t i = 0; i < total; ++i) sum += bytes[i];
    if ((sum & 0xFF) != 0) return fail(LoadKind::Checksum, "checksum");
    // Whatever follows the 1 + 2 * total record characters is checked as trailing text.
    if (TextAfterRecord(text.substr(1 + 2 * total), line)) {
      return fail(LoadKind::TextAfterRecord, "text after the checksum");
    }
    const unsigned offset = unsigned(bytes[1]) << 8 | bytes[2];
    const uint8_t type = bytes[3];
    const uint8_t* data = bytes + 4;
    const auto wrongLength = [&](int want) { return count != want; };
    const std::string length = "length:" + std::to_string(count);
    switch (type) {
      case 0x00: {
        // An empty data record is accepted and places nothing.
        if (count == 0) return LineKind::Other;
        // Example: after an 04 record carrying 0x0001 the base is 0x10000, so a data record at
        // offset 0x0030 goes to 0x10030.
        const std::string address = Hex8(base_ + offset);
        return PlaceData(placement_, base_ + offset, data, static_cast<std::size_t>(count), number,
                         address, dataText, line, failure);
      }
      case 0x01:
        if (wrongLength(0)) return fail(LoadKind::Length, length);
        facts_.endRecord = true;
        return LineKind::End;
      case 0x02:  // extended segment address: paragraph number
        if (wrongLength(2)) return fail(LoadKind::Length, length);
        // The paragraph number is shifted left by 4, so 0x1000 gives base 0x10000. Both 02 and 04
        // records replace the base rather than add to it.
        base_ = (unsigned(data[0]) << 8 | data[1]) << 4;
        return LineKind::Other;
      case 0x04:  // extended linear address: upper 16 bits
        if (wrongLength(2)) return fail(LoadKind::Length, length);
        base_ = uint64_t(unsigned(data[0]) << 8 | data[1]) << 16;
        return LineKind::Other;
      case 0x03:  // start segment address (CS:IP), written by objcopy for a low entry
      case 0x05:  // start linear address
        // Only the length is checked; the start address goes into no fact.
        if (wrongLength(4)) return fail(LoadKind::Length, length);
        return LineKind::Other;
      default: {
        char shown[3];
        // The unknown type is shown as two hex digits, for example "type 06".
        std::snprintf(shown, sizeof shown, "%02X", type);
        return fail(LoadKind::RecordType, std::string("type ") + shown);
      }
    }
  }

 private:
  Placement& placement_;
  FileFacts& facts_;
  uint64_t base_ = 0;  // from the last 02 or 04 record
};

LoadResult LoadIntelHex(const std::string& name, Placement& placement, FileFacts& facts) {
  facts.endTypes = "01";
  IntelHexParser parser(placement, facts);
  return ReadTextRecords(name, kRole, placement, parser);
}

// The whole file as one record at `base`.
LoadResult LoadBinary(const std::string& name, uint32_t base, Placement& placement) {
  const std::string notFound = "Not Found Firmware File [" + name + "]";
  TextFile probe;  // only a regular file
  std::filebuf file;
  if (!probe.Open(name) || !file.open(PathFromUtf8(name), std::ios::in | std::ios::binary)) {
    return placement.Fail({LoadKind::NotFound, placement.At(0), notFound});
  }
  const std::streamoff end = file.pubseekoff(0, std::ios::end, std::ios::in);
  // Seeks back to the start after measuring the length; a failing seek is reported as not found.
  if (end < 0 || file.pubseekpos(0, std::ios::in) != std::streampos(0)) {
    return placement.Fail({LoadKind::NotFound, placement.At(0), notFound});
  }
  const uint64_t length = static_cast<uint64_t>(end);
  // No more than the flash can take is read: the placement refuses (or cuts) the rest.
  std::vector<uint8_t> bytes(static_cast<std::size_t>(std::min<uint64_t>(length, kFlashSize)));
  if (file.sgetn(reinterpret_cast<char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size())) !=
      static_cast<std::streamsize>(bytes.size())) {
    return placement.Fail({LoadKind::NotFound, placement.At(0), notFound});
  }
  const std::string address = Hex8(base);
  const std::string outside = "The Firmware File does not fit the flash (" +
                              std::to_string(length) + " bytes at " + address + ") [" + name + "]";
  Record record;
  record.address = base;
  record.data = bytes.data();
  record.length = static_cast<std::size_t>(std::min<uint64_t>(length, SIZE_MAX));
  record.offset = 0;
  record.prefix = "Illegal binary";
  record.addressText = address;
  record.shown = name;
  record.outsideText = outside;
  // An empty file adds no record and succeeds here, which leaves the empty image to
  // placement.Close in the caller.
  if (length == 0) return {LoadKind::Ok, placement.At(0), ""};
  return placement.Add(record);
}

}  // namespace

// Only these exact lowercase names match; anything else, including other capitalisation, gives
// nullopt.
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
  // Reached only for a value outside the enum.
  return "";
}

FirmwareFormat DetectFirmwareFormat(const std::string& name) {
  // A pipe could be read only once, and one nobody writes to would hold the program.
  std::error_code ec;
  // Anything but a regular file, and any filesystem error, falls back to S-records.
  if (!std::filesystem::is_regular_file(PathFromUtf8(name), ec)) return FirmwareFormat::Srec;
  std::ifstream in(PathFromUtf8(name), std::ios::binary);
  // Only the first 4096 bytes are examined; a file whose first record starts later is taken as
  // S-records.
  std::string head(4096, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  if (head.starts_with("\x7F"
                       "ELF")) {
    return FirmwareFormat::Elf;
  }
  std::string_view text = head;
  // A UTF-8 byte order mark is skipped before the lines are examined.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // The first line that looks like a record of either kind decides; blank and comment
  // lines before it do not.
  while (!text.empty()) {
    const std::size_t end = text.find_first_of("\r\n");
    std::string_view line = text.substr(0, end);
    // Lines are split at either CR or LF; with CRLF endings, the empty piece between the two is
    // skipped by the length test.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    line.remove_prefix(std::min(line.size(), line.find_first_not_of(" \t")));
    if (line.size() < 2) continue;
    // Example: a file that begins with a comment line followed by :10000000... is Intel HEX;
    // leading spaces and tabs are trimmed first.
    if (line[0] == ':' && HexDigit(line[1]) >= 0) return FirmwareFormat::IntelHex;
    if (line[0] == 'S' && line[1] >= '0' && line[1] <= '9') return FirmwareFormat::Srec;
  }
  return FirmwareFormat::Srec;
}

LoadResult LoadFirmwareFile(const std::string& name, ByteStream& stream, std::size_t size,
                            MessageSink& sink, const FirmwareLoadOptions& options,
                            FirmwareFormat* formatRead) {
  FirmwareFormat format =
      options.format == FirmwareFormat::Auto ? DetectFirmwareFormat(name) : options.format;
  // Guards the switch below, so that Auto reads as S-records whatever the detection gives.
  if (format == FirmwareFormat::Auto) format = FirmwareFormat::Srec;
  if (formatRead != nullptr) *formatRead = format;
  // Indexed by the enum's numeric value, so this order has to follow the declaration of
  // FirmwareFormat.
  static constexpr const char* kNames[] = {"S-record", "S-record", "Intel HEX", "ELF", "binary"};
  Placement placement = Placement::Flash(stream, size, name, kNames[static_cast<int>(format)], sink,
                                         {options.skipOutside, options.allowNoEndRecord});
  FileFacts facts;
  LoadResult result;
  switch (format) {
    case FirmwareFormat::Auto:
    case FirmwareFormat::Srec:
      facts.endTypes = "S7/S8/S9";
      // S1, S2 and S3 records carry data and an S7, S8 or S9 record ends the file, unlike the boot
      // loader, which accepts only S3 and S7.
      result = ReadSrecFile(name, kRole, "123", "789", placement, facts);
      break;
    case FirmwareFormat::IntelHex:
      result = LoadIntelHex(name, placement, facts);
      break;
    case FirmwareFormat::Elf:
      result = ReadElfFile(name, kRole, placement, facts);
      break;
    case FirmwareFormat::Binary:
      result = LoadBinary(name, options.base, placement);
      break;
  }
  // Close runs only after a clean read, with the end-record and entry facts the reader gathered.
  if (result.Ok()) result = placement.Close(facts);
  return Shown(std::move(result), sink);
}

}  // namespace tolvane
